// The FOSSIL driver over the emulated PC's resident driver, whose port is
// wired to a TestLine: bytes both ways, the modem lines, purging, flow
// control and the information block, and a megabyte each way over a real
// socket.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "comm/fossil_driver.h"
#include "comm/port.h"
#include "comm/port_waits.h"
#include "platform/idle.h"
#include "platform/pc/fossil_resident.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_idle.h"
#include "platform/pc/pc_machine.h"
#include "tests/comm_uart/socket_peer.h"
#include "tests/comm_uart/test_line.h"

namespace {

// A machine is built whose first COM port is served by the emulated resident driver, and the port
// calls are then checked by what arrives at the far end of the line. Most tests use the fixture,
// which plugs in a TestLine and keeps a pointer to it; others connect sockets through a line
// description. The machine must be reset before a port is opened, and ports are normally closed
// before it is reset again. Output may stay in the resident driver until a later call or wait
// moves it on, so checks on sent bytes come after such a step.
pc::MachineDescription FossilMachine(const std::string& lineDescription = "") {
    pc::MachineDescription machine = pc::DefaultMachine();
    machine.comPorts.front().lineDescription = lineDescription;
    machine.comPorts.front().line.baud = 9600;
    machine.fossilPorts = {1};
    return machine;
}

// The machine comes first because the resident driver works on its ports. The table is emptied so
// that the first port opened gets entry 9 again.
void UseFossilMachine(const pc::MachineDescription& machine) {
    pc::ResetMachine(machine);
    platform::ResetFossilResident();
    OpenPortsTable.fill(nullptr);
    InstallFossilDriver();
    PortStatus = 0;
}

class FossilResident : public ::testing::Test {
protected:
    void SetUp() override {
        UseFossilMachine(FossilMachine());
        auto line = std::make_unique<TestLine>();
        // The pointer is taken before the ownership moves to the machine, and is valid only until
        // the machine is reset.
        line_ = line.get();
        pc::ConnectLine(0, std::move(line));
        OpenPortKeepLine(port_, 0, 5000, 5000);
        ASSERT_EQ(PortStatus, 0);
    }
    void TearDown() override {
        // Closing still calls the resident driver, so it has to come before the reset.
        CloseOpenPorts();
        pc::ResetMachine(pc::MachineDescription{});   // no connection outlives the test
    }

    // Reads until the driver reports nothing more. ByteReady guards each GetByte, so an empty
    // buffer ends the loop instead of giving an error status.
    std::vector<uint8_t> TakeAll() {
        std::vector<uint8_t> bytes;
        while (ByteReady(port_)) {
            uint8_t byte = 0;
            GetByte(port_, byte);
            EXPECT_EQ(PortStatus, 0);
            bytes.push_back(byte);
        }
        return bytes;
    }

    TestLine* line_ = nullptr;
    Port port_ = nullptr;
};

TEST_F(FossilResident, OpensWithTheLineTheHostLeft) {
    EXPECT_EQ(port_->Baud, 9600);
    EXPECT_EQ(port_->TableSlot, 9);
    Port other = nullptr;
    OpenPortKeepLine(other, 1, 10, 10);   // COM2 is not the resident driver's
    EXPECT_EQ(PortStatus, STATUS_NO_FOSSIL);
}

TEST_F(FossilResident, BytesTravelBothWays) {
    // 0xFF and 0x00 are included because they must pass as data, not as an end mark or an empty
    // answer.
    line_->Queue({'h', 'i', 0xFF, 0x00});
    uint8_t peeked = 0;
    PeekByte(port_, peeked, 1);
    EXPECT_EQ(peeked, 'h');
    EXPECT_EQ(TakeAll(), (std::vector<uint8_t>{'h', 'i', 0xFF, 0x00}));
    for (const uint8_t byte : {'o', 'k'}) PutByte(port_, byte);
    ClearPortOptions(port_, OPT_FOSSIL_WAIT_SEND);
    PutByte(port_, '!');
    EXPECT_EQ(PortStatus, 0);
    EXPECT_TRUE(TransmitReady(port_));
    EXPECT_EQ(line_->sent, (std::vector<uint8_t>{'o', 'k', '!'}));
}

TEST_F(FossilResident, AFullOutputBufferRefusesWithoutWaiting) {
    ClearPortOptions(port_, OPT_FOSSIL_WAIT_SEND);
    line_->sendRoom = 0;
    std::size_t accepted = 0;
    // The limit lies ten above the buffer size, so the loop ends even if no byte is refused. The
    // refused byte leaves by the break and is not counted.
    for (; accepted < platform::FOSSIL_OUTPUT_BUFFER_SIZE + 10; ++accepted) {
        PutByte(port_, 'x');
        if (PortStatus != 0) break;
    }
    EXPECT_EQ(accepted, platform::FOSSIL_OUTPUT_BUFFER_SIZE);
    EXPECT_EQ(PortStatus, STATUS_BUFFER_FULL + STATUS_REPORTED_CLASS);
    EXPECT_FALSE(TransmitReady(port_));
    EXPECT_EQ(OutBufferFree(port_), 0);
    line_->sendRoom = TestLine::UNLIMITED;
    // No further byte is put here: asking the driver is enough for the held bytes to go out once
    // the line has room.
    EXPECT_TRUE(TransmitReady(port_));
    EXPECT_EQ(OutBufferFree(port_), 65535);
    EXPECT_EQ(line_->sent.size(), platform::FOSSIL_OUTPUT_BUFFER_SIZE);
}

TEST_F(FossilResident, CarrierAndDtrAreTheLine) {
    EXPECT_TRUE(CarrierDetect(port_));
    line_->carrier = false;
    EXPECT_FALSE(CarrierDetect(port_));
    // Opening may have moved DTR already, and only the changes made below are to be counted.
    line_->dtrChanges.clear();
    SetDTR(port_, false);
    SetDTR(port_, true);
    EXPECT_EQ(line_->dtrChanges, (std::vector<bool>{false, true}));
    ClosePort(port_);
    EXPECT_EQ(line_->dtrChanges.size(), 2u) << "closing leaves DTR alone";
}

TEST_F(FossilResident, PurgeDropsWhatIsBuffered) {
    line_->Queue({'a', 'b', 'c'});
    EXPECT_TRUE(ByteReady(port_));
    FlushInput(port_);
    EXPECT_FALSE(ByteReady(port_));
    // With no room on the line the byte must stay in the output buffer, where the purge can reach
    // it. Room is given back afterwards to show that nothing was left to send.
    line_->sendRoom = 0;
    PutByte(port_, 'z');
    FlushOutput(port_);
    line_->sendRoom = TestLine::UNLIMITED;
    EXPECT_TRUE(ByteReady(port_) == false && line_->sent.empty());
}

TEST_F(FossilResident, RemoteXoffHoldsOutputWhenAskedTo) {
    SetSoftwareFlow(port_, true, 0, 0, 0x02);
    line_->Queue({DEFAULT_XOFF_CHAR, 'a'});
    // This call makes the driver take in the XOFF before the byte is put; only the 'a' behind it
    // counts as input.
    EXPECT_TRUE(ByteReady(port_));
    ClearPortOptions(port_, OPT_FOSSIL_WAIT_SEND);
    PutByte(port_, 'q');
    EXPECT_TRUE(line_->sent.empty());
    line_->Queue(DEFAULT_XON_CHAR);
    // Neither flow character is delivered as data, and taking in the XON releases the held 'q'.
    EXPECT_EQ(TakeAll(), std::vector<uint8_t>{'a'});
    EXPECT_EQ(line_->sent, std::vector<uint8_t>{'q'});
}

TEST_F(FossilResident, RtsFollowsTheInputBufferWithHardwareFlow) {
    EnableHardwareFlow(port_, 4000, 500, 0x0A);
    // Exactly one buffer full, so RTS must drop without a byte being lost; reading it empty raises
    // RTS again.
    line_->Queue(std::vector<uint8_t>(platform::FOSSIL_INPUT_BUFFER_SIZE, 'r'));
    EXPECT_TRUE(ByteReady(port_));
    EXPECT_FALSE(line_->rts);
    EXPECT_EQ(InBufferUsed(port_), platform::FOSSIL_INPUT_BUFFER_SIZE);
    EXPECT_EQ(TakeAll().size(), platform::FOSSIL_INPUT_BUFFER_SIZE);
    EXPECT_TRUE(line_->rts);
}

TEST_F(FossilResident, InformationBlockDescribesTheBuffersAndLine) {
    SetLine(port_, 2400, 2, 7, 1);
    ASSERT_EQ(PortStatus, 0);
    EXPECT_EQ(line_->baud, 2400);
    int32_t baud = 0;
    uint8_t parity = 9, dataBits = 0, stopBits = 0;
    GetLine(port_, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(baud, 2400);
    uint8_t block[19];
    pc::ReadMemory(platform::FOSSIL_RESIDENT_SEGMENT, 0, block, sizeof block);
    EXPECT_EQ(block[0], 19);
    EXPECT_EQ(block[8] | block[9] << 8, platform::FOSSIL_INPUT_BUFFER_SIZE);
    // 2400 is code 5 in the top bits (0xA0), even parity 0x18 and 7 data bits 0x02, together 0xBA.
    EXPECT_EQ(block[18], 0xA0 | 0x18 | 0x02);
    char identification[8] = {};
    // Bytes 4-5 hold the offset and 6-7 the segment of the identification text. Seven characters
    // are read into eight zeroed bytes, which leaves the terminator for the string comparison.
    pc::ReadMemory(static_cast<uint16_t>(block[6] | block[7] << 8), static_cast<uint16_t>(block[4] | block[5] << 8),
                   identification, 7);
    EXPECT_STREQ(identification, "Emulate");
}

// Bytes sent without waiting (function 0Bh) gather into a run for the line;
// a wait, a DTR change and the machine's end each hand the run over first.
TEST_F(FossilResident, BytesSentWithoutWaitingReachTheLineAtTheNextWait) {
    ClearPortOptions(port_, OPT_FOSSIL_WAIT_SEND);
    PutByte(port_, 'a');
    PutByte(port_, 'b');
    // Only the wait stands between the puts and the check, with no further call to the driver.
    platform::YieldTimeSlice();
    EXPECT_EQ(line_->sent, (std::vector<uint8_t>{'a', 'b'}));
}

// Waiting sends (01h) take their quick road between full calls; the
// buffer must count every byte they took, across its end, and the line must
// get them all in order.
TEST_F(FossilResident, WaitingSendsAreCountedAndKeepTheirOrderAcrossTheBuffersEnd) {
    SetPortOptions(port_, OPT_FOSSIL_RAW_FREE);   // OutBufferFree gives the driver's free count
    std::vector<uint8_t> sent;
    const auto send = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // A period prime to the buffer's size: a byte left over from an
            // earlier round never looks like the one expected in its place.
            const auto byte = static_cast<uint8_t>(sent.size() % 251);
            PutByte(port_, byte);
            ASSERT_EQ(PortStatus, 0) << sent.size();
            sent.push_back(byte);
        }
    };
    line_->sendRoom = 0;   // the line takes nothing for now
    send(3000);
    EXPECT_EQ(OutBufferFree(port_), platform::FOSSIL_OUTPUT_BUFFER_SIZE - 3000);
    line_->sendRoom = 2000;
    EXPECT_EQ(OutBufferFree(port_), platform::FOSSIL_OUTPUT_BUFFER_SIZE - 1000);   // the call hands over first
    line_->sendRoom = 0;
    send(2500);   // runs past the buffer's end
    EXPECT_EQ(OutBufferFree(port_), platform::FOSSIL_OUTPUT_BUFFER_SIZE - 3500);
    line_->sendRoom = TestLine::UNLIMITED;
    // A line that takes every run: the buffer's positions go round it
    // several times, and each look finds it empty once the run is handed
    // over. A byte sent without waiting between rounds moves where the
    // quick stretches start, so some of them meet the buffer's end.
    for (int round = 0; round < 12; ++round) {
        send(1000);
        ClearPortOptions(port_, OPT_FOSSIL_WAIT_SEND);
        send(round + 1);
        SetPortOptions(port_, OPT_FOSSIL_WAIT_SEND);
        EXPECT_EQ(OutBufferFree(port_), platform::FOSSIL_OUTPUT_BUFFER_SIZE) << round;
    }
    platform::YieldTimeSlice();
    EXPECT_TRUE(line_->sent == sent) << line_->sent.size() << " of " << sent.size() << " bytes";
}

// A waiting send answers with the modem lines of the last look: one after
// every wait, and one with every run a steady sender makes.
TEST_F(FossilResident, ASendsModemLinesAreFreshAfterAWaitAndAtMostARunOld) {
    PutByte(port_, 'a');
    EXPECT_NE(port_->ModemStatus & MODEM_DCD, 0);
    line_->carrier = false;
    platform::YieldTimeSlice();
    PutByte(port_, 'b');
    EXPECT_EQ(port_->ModemStatus & MODEM_DCD, 0) << "the first send after a wait looks";
    line_->carrier = true;
    int sends = 0;
    while ((port_->ModemStatus & MODEM_DCD) == 0 && sends < 5000) {
        PutByte(port_, 'c');
        ASSERT_EQ(PortStatus, 0);
        ++sends;
    }
    EXPECT_GT(sends, 1) << "a send in a stretch answers from the last look";
    EXPECT_LE(sends, 1024) << "a run's send looks";
}

// A call that is not about input (the buffer query pumps both ways) may
// bring the answer the program waits for: the wait after it is only a look,
// or the program would sleep a whole tick with its answer in the buffer.
// Only once: a program that leaves its input unread still sleeps.
TEST_F(FossilResident, BytesBroughtInByAnyCallMakeTheNextWaitOnlyALook) {
    EXPECT_FALSE(pc::LetHeldOutputGo()) << "nothing held and nothing came in";
    line_->Queue({'*', '*'});
    uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    BufferStatus(port_, inFree, outFree, inUsed, outUsed);
    ASSERT_EQ(inUsed, 2);
    EXPECT_TRUE(pc::LetHeldOutputGo());
    EXPECT_FALSE(pc::LetHeldOutputGo()) << "the bytes are no longer new";
}

// Notes how many bytes had been sent at the moment DTR changed. The final contents of sent alone
// could not show whether the bytes went out before or after the change.
class DtrWatchingLine : public TestLine {
public:
    void SetDataTerminalReady(bool on) override {
        TestLine::SetDataTerminalReady(on);
        sentAtDtrChange.push_back(sent.size());
    }
    std::vector<std::size_t> sentAtDtrChange;
};

TEST(FossilRuns, DroppingDtrHandsTheRunOverFirst) {
    UseFossilMachine(FossilMachine());
    auto owned = std::make_unique<DtrWatchingLine>();
    DtrWatchingLine* line = owned.get();
    pc::ConnectLine(0, std::move(owned));
    Port port = nullptr;
    OpenPortKeepLine(port, 0, 5000, 5000);
    ClearPortOptions(port, OPT_FOSSIL_WAIT_SEND);
    // Drops the entries that opening may have added, so that the single 3 below belongs to SetDTR.
    line->sentAtDtrChange.clear();
    for (const uint8_t byte : {'b', 'y', 'e'}) PutByte(port, byte);
    SetDTR(port, false);
    EXPECT_EQ(line->sentAtDtrChange, std::vector<std::size_t>{3});
    ClosePort(port);
    pc::ResetMachine(pc::MachineDescription{});
}

TEST(FossilRuns, TheMachinesEndHandsTheRunOver) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // One end of the socket pair serves the emulated port for both directions; the test reads the
    // other end.
    UseFossilMachine(FossilMachine("fd:" + std::to_string(fds[1]) + "," + std::to_string(fds[1])));
    Port port = nullptr;
    OpenPortKeepLine(port, 0, 5000, 5000);
    ClearPortOptions(port, OPT_FOSSIL_WAIT_SEND);
    for (const uint8_t byte : {'e', 'n', 'd'}) PutByte(port, byte);
    pc::ResetMachine(pc::MachineDescription{});   // the program ends with the port open
    OpenPortsTable.fill(nullptr);
    char received[8] = {};
    // MSG_DONTWAIT makes the read fail at once if the bytes were not handed over, where a blocking
    // read would hang the test.
    EXPECT_EQ(recv(fds[0], received, sizeof received, MSG_DONTWAIT), 3);
    EXPECT_STREQ(received, "end");
    ClosePort(port);   // the record only; the machine it was open on is gone
    close(fds[0]);
    close(fds[1]);
}

// The port's line learns the speed the host left, not the nearest speed
// code of function 00h: 115200 and 57600 have no code at all.
TEST(FossilLineSpeed, TheLineTakesTheSpeedTheHostLeft) {
    for (const long baud : {300L, 9600L, 57600L, 115200L}) {
        pc::MachineDescription machine = FossilMachine();
        machine.comPorts.front().line.baud = baud;
        UseFossilMachine(machine);
        auto owned = std::make_unique<TestLine>();
        TestLine* line = owned.get();
        pc::ConnectLine(0, std::move(owned));
        Port port = nullptr;
        OpenPortKeepLine(port, 0, 5000, 5000);
        PutByte(port, 'x');
        EXPECT_EQ(line->baud, baud);
        ClosePort(port);
        pc::ResetMachine(pc::MachineDescription{});
    }
}

// A paced line sends at the port's speed: the peer times the bytes as they
// arrive. After the line's burst of 32 characters, 1,200 more at 9600 8N1
// take 1.25 s; arriving in less than 80 % of that means the pace was not
// the port's. Load can only make the transfer slower, never faster.
TEST(FossilLineSpeed, APacedLineKeepsThePortsSpeedToTheLastByte) {
    constexpr long BAUD = 9600;
    constexpr std::size_t BURST = 32;
    constexpr std::size_t COUNT = BURST + 1200;
    const std::vector<uint8_t> bytes = RandomBytes(COUNT, 7);
    int fds[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);

    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> received;
    Clock::time_point firstArrival;
    Clock::time_point lastArrival;
    std::thread peer([&] {
        uint8_t buffer[512];
        pollfd ready{fds[0], POLLIN, 0};
        while (received.size() < COUNT && poll(&ready, 1, 30000) > 0) {
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0) return;
            if (received.empty()) firstArrival = Clock::now();
            received.insert(received.end(), buffer, buffer + got);
            lastArrival = Clock::now();
        }
    });

    pc::MachineDescription machine = FossilMachine("fd:" + std::to_string(fds[1]) + "," + std::to_string(fds[1]) + ",paced");
    machine.comPorts.front().line.baud = BAUD;
    UseFossilMachine(machine);
    Port port = nullptr;
    OpenPortKeepLine(port, 0, 5000, 5000);
    ASSERT_EQ(PortStatus, 0);
    for (const uint8_t byte : bytes) PutByte(port, byte);
    DrainOutput(port, 18 * 30);
    EXPECT_EQ(PortStatus, 0);
    ClosePort(port);
    pc::ResetMachine(pc::MachineDescription{});   // hands over anything still held
    peer.join();
    close(fds[0]);
    close(fds[1]);

    ASSERT_EQ(received.size(), COUNT);
    EXPECT_EQ(received.back(), bytes.back());
    EXPECT_TRUE(received == bytes);
    const double lineSeconds = static_cast<double>(COUNT - BURST) * 10.0 / BAUD;
    const double tookSeconds = std::chrono::duration<double>(lastArrival - firstArrival).count();
    EXPECT_GE(tookSeconds, 0.8 * lineSeconds) << "the line ran faster than " << BAUD << " bps";
}

TEST(FossilEndToEnd, AMegabyteEachWayArrivesUnchanged) {
    constexpr std::size_t MEGABYTE = 1 << 20;
    // Different seeds for the two directions, so bytes that came back to their sender would not
    // pass for the expected ones.
    const std::vector<uint8_t> fromPeer = RandomBytes(MEGABYTE, 3);
    const std::vector<uint8_t> fromDoor = RandomBytes(MEGABYTE, 4);
    SocketPeer peer(fromPeer, fromDoor.size());
    ASSERT_TRUE(peer.Ready());
    UseFossilMachine(FossilMachine(peer.LineDescription()));
    Port port = nullptr;
    OpenPortKeepLine(port, 0, 5000, 5000);
    ASSERT_EQ(PortStatus, 0);
    EnableHardwareFlow(port, 4000, 500, 0x0A);
    peer.Start();

    std::vector<uint8_t> received;
    received.reserve(fromPeer.size());
    std::size_t sent = 0;
    // A lost byte would keep the loop waiting for good; the deadline turns that into a failed size
    // check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The sending side is judged by what the peer has received, since bytes already put may still
    // be in a buffer.
    while ((received.size() < fromPeer.size() || peer.ReceivedCount() < fromDoor.size()) &&
           std::chrono::steady_clock::now() < deadline) {
        const std::size_t before = sent + received.size();
        // At most 512 bytes go out before the input is read again, so neither direction starves
        // the other. Room is asked for before each byte, because PutByte waits by default when the
        // buffer is full.
        for (int burst = 0; burst < 512 && sent < fromDoor.size() && OutBufferFree(port) != 0; ++burst) {
            PutByte(port, fromDoor[sent++]);
            ASSERT_EQ(PortStatus, 0);
        }
        while (ByteReady(port)) {
            uint8_t byte = 0;
            GetByte(port, byte);
            ASSERT_EQ(PortStatus, 0) << "at byte " << received.size();
            received.push_back(byte);
        }
        // Time is given up only after a round that moved nothing in either direction.
        if (sent + received.size() == before) platform::YieldTimeSlice();
    }
    ClosePort(port);
    pc::ResetMachine(pc::MachineDescription{});
    // The peer is finished before its received bytes are compared.
    peer.Finish();
    ASSERT_EQ(received.size(), fromPeer.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print the contents of both vectors.
    EXPECT_TRUE(received == fromPeer) << "the door received what the peer sent";
    ASSERT_EQ(peer.Received().size(), fromDoor.size());
    EXPECT_TRUE(peer.Received() == fromDoor) << "the peer received what the door sent";
}

}  // namespace
