// A hang-up comes right after the runtime's last words to the caller (the
// time-out and goodbye texts): what is still in the transmit ring when
// ModemHangup is called must reach the line before DTR falls.
#include <cstdlib>

#include "comm/modem.h"
#include "platform/pc/clock.h"
#include "tests/comm_uart/uart_fixture.h"

namespace {

// Records how much had been sent each time DTR changed.
class WatchedLine : public TestLine {
public:
    void SetDataTerminalReady(bool on) override {
        TestLine::SetDataTerminalReady(on);
        sentAtDtrChange.push_back(sent.size());
    }
    std::vector<std::size_t> sentAtDtrChange;
};

class HangUp : public UartFixture {
protected:
    void SetUp() override {
        UseMachine({});
        pc::MachineDescription machine;
        machine.comPorts = {Com(1, 0x3F8, 4)};
        pc::ResetMachine(machine);
        auto line = std::make_unique<WatchedLine>();
        watched = line.get();
        pc::ConnectLine(0, std::move(line));
    }
    WatchedLine* watched = nullptr;
};

TEST_F(HangUp, QueuedOutputGoesBeforeDtrFalls) {
    Port port = OpenCom1();
    const std::vector<uint8_t> goodbye = Sequence(600);
    for (uint8_t byte : goodbye) PutByte(port, byte);
    ASSERT_GT(port->OutCount, 0) << "the ring holds the text when the hang-up starts";
    Modem modem = nullptr;
    CreateModem(modem, port);
    watched->sentAtDtrChange.clear();
    ModemHangup(modem);
    ASSERT_FALSE(watched->sentAtDtrChange.empty());
    EXPECT_EQ(watched->sentAtDtrChange.front(), goodbye.size());
    EXPECT_EQ(watched->sent, goodbye);
    EXPECT_TRUE(watched->dtr) << "DTR is up again afterwards";
    FreeModem(modem);
}

TEST_F(HangUp, AStuckLineDoesNotHoldTheHangUpForEver) {
    setenv("MORVAK_CLOCK", "2024-03-01 12:00:00*20", 1);   // the five-second limit in a quarter of a second
    platform::ResetClock();
    Port port = OpenCom1();
    watched->sendRoom = 0;   // the connection takes nothing
    for (uint8_t byte : Sequence(100)) PutByte(port, byte);
    Modem modem = nullptr;
    CreateModem(modem, port);
    watched->sentAtDtrChange.clear();
    ModemHangup(modem);
    EXPECT_FALSE(watched->sentAtDtrChange.empty()) << "DTR fell once the wait ran out";
    FreeModem(modem);
    unsetenv("MORVAK_CLOCK");
    platform::ResetClock();
}

}  // namespace
