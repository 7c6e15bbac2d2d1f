// The last bytes of a run reach the caller. The driver's ring is empty once
// its last byte is in the UART's transmitter, so a drain that waits for the
// ring (DrainOutput, the hang-up's wait) ends while that byte is still being
// shifted out. It must still reach the line when the program then closes the
// port and ends, or drops DTR.
//
// The line is paced far below the rate of the writes (1 bps: one character
// in ten seconds, after the line's 32-character burst), so the last of 33
// bytes is in the transmitter every time the ring runs empty: no timing
// decides the outcome.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comm/modem.h"
#include "comm/port.h"
#include "comm/port_waits.h"
#include "comm/uart_driver.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"

namespace {

constexpr std::size_t BURST = 32;          // what the paced line lets through at once
constexpr std::size_t RUN = BURST + 1;     // so the last byte waits in the transmitter
constexpr uint16_t DRAIN_TICKS = 18 * 10;

class LastBytes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        pc::MachineDescription machine;
        pc::ComPortDescription com;
        com.line.baud = 1;   // the slowest divisor: about 1 bps
        com.lineDescription = "fd:" + std::to_string(fds_[1]) + "," + std::to_string(fds_[1]) + ",paced";
        machine.comPorts = {com};
        pc::ResetMachine(machine);
        InstallUartDriver();
        OpenPortKeepLine(port_, 0, 5000, 5000);
        ASSERT_EQ(PortStatus, 0);
    }
    void TearDown() override {
        if (port_ != nullptr) ClosePort(port_);
        pc::ResetMachine(pc::MachineDescription{});
        close(fds_[0]);
        close(fds_[1]);
    }

    void WriteRunAndDrainRing() {
        for (std::size_t i = 0; i < RUN; ++i) PutByte(port_, static_cast<uint8_t>('a' + i % 26));
        DrainOutput(port_, DRAIN_TICKS);
        ASSERT_EQ(PortStatus, 0) << "the ring empties at once: only the last byte waits, in the UART";
        ASSERT_EQ(port_->OutCount, 0);
    }

    // What the peer has been given so far (nothing more is on its way: every
    // write to the socket happened before the call that ended the line).
    std::size_t BytesAtPeer() {
        std::size_t total = 0;
        uint8_t buffer[256];
        pollfd ready{fds_[0], POLLIN, 0};
        while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
            const ssize_t got = recv(fds_[0], buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) break;
            total += static_cast<std::size_t>(got);
        }
        return total;
    }

    int fds_[2] = {-1, -1};
    Port port_ = nullptr;
};

TEST_F(LastBytes, ClosingThePortAndEndingTheProgramSendsTheTransmittersByte) {
    ClearPortOptions(port_, OPT_DROP_DTR_AT_CLOSE);   // as the door closes it: the caller stays on the line
    WriteRunAndDrainRing();
    ClosePort(port_);
    pc::ResetMachine(pc::MachineDescription{});   // the program's end takes the machine down
    EXPECT_EQ(BytesAtPeer(), RUN);
}

TEST_F(LastBytes, DroppingDtrSendsTheTransmittersByteFirst) {
    WriteRunAndDrainRing();
    Modem modem = nullptr;
    CreateModem(modem, port_);
    ModemHangup(modem);   // DTR falls: the line finishes what it holds and closes
    FreeModem(modem);
    EXPECT_EQ(BytesAtPeer(), RUN);
}

}  // namespace
