// The UART models as a serial driver sees them through the port space, with
// a fake connection behind COM1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pc_test_support.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_idle.h"
#include "platform/pc/pc_machine.h"

namespace {

using pc_test::EmulatedPc;
using pc_test::FakeLine;

constexpr uint16_t RBR = 0, IER = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7;
constexpr uint16_t MASTER_COMMAND = 0x20, MASTER_MASK = 0x21;

std::vector<uint8_t> Pattern(std::size_t count) {
    std::vector<uint8_t> bytes(count);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// ---- Type probe and presence -----------------------------------------------------------------

// The probe a driver makes: a scratch register that keeps F0h, then what the
// identification register's bits 7..6 read after FIFO control C1h.
int ProbeType(uint16_t base) {
    const auto in = [base](uint16_t offset) { return pc::InPort(static_cast<uint16_t>(base + offset)); };
    const auto out = [base](uint16_t offset, uint8_t value) { pc::OutPort(static_cast<uint16_t>(base + offset), value); };
    const uint8_t scratch = in(SCR);
    out(SCR, 0xF0);
    if (in(SCR) != 0xF0) return 1;
    out(SCR, scratch);
    const uint8_t before = in(IIR);
    out(FCR, 0xC1);
    const uint8_t after = in(IIR);
    if ((before & 0xC0) != 0xC0) {
        out(FCR, 0x01);
        out(FCR, 0x00);
    }
    switch (after >> 6) {
    case 0: return 2;
    case 2: return 3;
    case 3: return 4;
    default: return -1;
    }
}

TEST_F(EmulatedPc, EachChipAnswersThePresenceTestsAndTheTypeProbe) {
    struct Case {
        const char* setting;
        int type;
        uint8_t fifoBitsAfterProbe;   // IIR bits 7..6 once the probe is done
    };
    const Case cases[] = {
        {"COM1=3F8,4,8250B", 1, 0x00},
        {"COM1=3F8,4,8250A", 2, 0x00},
        {"COM1=3F8,4,16450", 2, 0x00},      // FIFO control writes have no effect
        {"COM1=3F8,4,16550", 3, 0x00},
        {"COM1=3F8,4,16550A", 4, 0x00},     // FIFO found off, left off
        {"COM1=3F8,4,16550A,fifo=4", 4, 0xC0},   // found on, left on
        {"COM1=3F8,4,16550,fifo=on", 3, 0x00},   // not both bits: the probe turns it off
    };
    for (const Case& c : cases) {
        Build(c.setting);
        Out(IER, 0x0F);
        EXPECT_EQ(In(IER) & 0xF0, 0) << c.setting;
        EXPECT_EQ(In(IIR) & 0x30, 0) << c.setting;
        EXPECT_EQ(In(MCR) & 0xE0, 0) << c.setting;
        Out(IER, 0);
        EXPECT_EQ(In(IER), 0) << c.setting;
        EXPECT_EQ(ProbeType(COM1), c.type) << c.setting;
        EXPECT_EQ(In(IIR) & 0xC0, c.fifoBitsAfterProbe) << c.setting;
    }
}

TEST_F(EmulatedPc, AFifoFoundOnIsLeftAtTheFourteenByteTrigger) {
    Build("COM1=3F8,4,16550A,fifo=1");
    ASSERT_EQ(ProbeType(COM1), 4);
    Out(IER, 0x01);
    line->Offer(Pattern(13));
    pc::DeliverPendingInterrupts();
    line->Offer({1});
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(In(IIR), 0xC4);   // 14 waiting: the trigger, not a time-out
}

// ---- Divisor latch and line format ----------------------------------------------------------

uint16_t ReadDivisor() {
    const uint16_t base = 0x3F8;
    const uint8_t lcr = pc::InPort(base + LCR);
    pc::OutPort(base + LCR, static_cast<uint8_t>(lcr | 0x80));
    const uint16_t divisor = static_cast<uint16_t>(pc::InPort(base + 0) | (pc::InPort(base + 1) << 8));
    pc::OutPort(base + LCR, lcr);
    return divisor;
}

TEST_F(EmulatedPc, TheLineStartsAsTheHostLeftIt) {
    Build("COM1=3F8,4,16550A,baud=2400,format=7E1,dtr=on,rts=off");
    EXPECT_EQ(ReadDivisor(), 48);
    EXPECT_EQ(In(LCR), 0x1A);
    EXPECT_EQ(In(MCR), 0x01);
    ASSERT_FALSE(line->formats.empty());
    EXPECT_EQ(line->formats.back(), (FakeLine::Format{2400, 7, 2, 1}));
    EXPECT_TRUE(line->dtr);
    EXPECT_FALSE(line->rts);
}

TEST_F(EmulatedPc, TheDivisorLatchHidesDataAndInterruptEnableWhileDlabIsSet) {
    Out(IER, 0x05);
    Out(LCR, 0x83);
    Out(0, 0x0C);
    Out(1, 0x00);
    EXPECT_EQ(In(0), 0x0C);
    EXPECT_EQ(In(1), 0x00);
    Out(LCR, 0x03);
    EXPECT_EQ(In(IER), 0x05);
    EXPECT_TRUE(line->sent.empty());   // the divisor write sent nothing
    EXPECT_EQ(pc::ProgrammedBaud(COM1), 9600);
}

TEST_F(EmulatedPc, TheConnectionIsToldEachNewSpeedAndFormatOnceDlabIsCleared) {
    struct Case {
        uint16_t divisor;
        uint8_t lineControl;
        FakeLine::Format told;
    };
    const Case cases[] = {
        {1, 0x03, {115200, 8, 0, 1}}, {2, 0x0B, {57600, 8, 1, 1}}, {48, 0x1A, {2400, 7, 2, 1}},
        {384, 0x2F, {300, 8, 3, 2}},  {0, 0x38, {115200, 5, 4, 1}}, {8, 0x07, {14400, 8, 0, 2}},
    };
    for (const Case& c : cases) {
        (void)In(LSR);
        const std::size_t before = line->formats.size();
        Out(LCR, 0x80);
        Out(0, static_cast<uint8_t>(c.divisor & 0xFF));
        Out(1, static_cast<uint8_t>(c.divisor >> 8));
        EXPECT_EQ(line->formats.size(), before) << "told while DLAB was still set";
        Out(LCR, c.lineControl);
        ASSERT_EQ(line->formats.size(), before + 1) << c.divisor;
        EXPECT_EQ(line->formats.back(), c.told) << c.divisor;
    }
    Out(LCR, 0x80);
    Out(LCR, 0x07);   // nothing changed
    EXPECT_EQ(line->formats.size(), std::size(cases) + 1);
}

TEST_F(EmulatedPc, TheBreakBitSendsABreakAndModemControlReachesTheConnection) {
    Out(LCR, 0x43);
    Out(LCR, 0x03);
    EXPECT_EQ(line->breaks, 1);

    ASSERT_TRUE(line->dtr);
    Out(MCR, 0x02);
    EXPECT_FALSE(line->dtr);
    EXPECT_TRUE(line->rts);
    Out(MCR, 0x09);
    EXPECT_TRUE(line->dtr);
    EXPECT_FALSE(line->rts);
}

// ---- Interrupt identification ---------------------------------------------------------------

TEST_F(EmulatedPc, InterruptSourcesAreReportedInPriorityOrderAndClearedByTheirOwnRead) {
    (void)In(MSR);
    Out(IER, 0x0F);   // transmit empty pending at once: the holding register is empty
    line->dcd = false;
    pc::InjectLineErrors(COM1, 0x04);
    line->Offer({0x41});
    pc::DeliverPendingInterrupts();

    EXPECT_EQ(In(IIR), 0x06);
    EXPECT_EQ(In(LSR) & 0x05, 0x05);   // parity error, data ready
    EXPECT_EQ(In(IIR), 0x04);
    EXPECT_EQ(In(RBR), 0x41);
    EXPECT_EQ(In(IIR), 0x02);           // this read clears it
    EXPECT_EQ(In(IIR), 0x00);
    EXPECT_EQ(In(MSR) & 0x08, 0x08);
    EXPECT_EQ(In(IIR), 0x01);
}

TEST_F(EmulatedPc, TransmitEmptyComesBackWhenTheConnectionTakesTheByte) {
    Out(IER, 0x02);
    EXPECT_EQ(In(IIR), 0x02);
    Out(RBR, 'a');   // taken at once: empty again
    EXPECT_EQ(In(IIR), 0x02);

    line->sendRoom = 0;
    Out(RBR, 'b');
    EXPECT_EQ(In(IIR), 0x01);
    EXPECT_EQ(In(LSR) & 0x60, 0x00);
    line->sendRoom = 10;
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(In(LSR) & 0x60, 0x60);
    EXPECT_EQ(In(IIR), 0x02);
    EXPECT_EQ(line->sent, (std::vector<uint8_t>{'a', 'b'}));
}

// A run that a send loop ends ("nothing pending") is handed to the
// connection at once, but pushed on to the peer only every so often while
// the program keeps sending; until then the transmitter does not count as
// empty, so whoever waits for it to empty has the run pushed.
void SendRun(uint8_t byte) {
    (void)pc::InPort(0x3F8 + 2);   // transmit empty
    pc::OutPort(0x3F8, byte);
    (void)pc::InPort(0x3F8 + 2);   // the byte leaves: transmit empty again
    (void)pc::InPort(0x3F8 + 2);   // nothing pending: the run ends
}

TEST_F(EmulatedPc, RunsOfASteadySenderArePushedTogether) {
    line->promisesRoom = true;
    Out(MCR, 0x0B);   // DTR, RTS and OUT2: the interrupt reaches the controller
    Out(IER, 0x02);
    for (int run = 0; run < 50; ++run) SendRun(static_cast<uint8_t>('a' + run % 26));
    EXPECT_EQ(line->sent.size(), 50u);
    EXPECT_LE(line->pushes, 5) << "a push for each run";
    EXPECT_EQ(In(LSR) & 0x60, 0x20) << "holding register empty, transmitter not";
}

TEST_F(EmulatedPc, AWaitingProgramHasTheLastRunPushed) {
    const std::vector<std::pair<const char*, void (*)()>> waits = {
        {"polling the transmitter", [] {
             for (int poll = 0; poll < 10 && (pc::InPort(0x3F8 + 5) & 0x40) == 0; ++poll) {}
         }},
        {"a wait for an event", [] { pc::WaitForEvent(); }},
        {"before a child program", [] { pc::LetHeldOutputGo(); }},
    };
    for (const auto& [how, wait] : waits) {
        Build("COM1=3F8,4,16550A");
        line->promisesRoom = true;
        Out(MCR, 0x0B);
        Out(IER, 0x02);
        SendRun('x');   // the run's wait has just begun: nothing can have pushed it yet
        const int pushesBefore = line->pushes;
        wait();
        EXPECT_GT(line->pushes, pushesBefore) << how;
        EXPECT_EQ(In(LSR) & 0x60, 0x60) << how;
        EXPECT_EQ(line->sent, (std::vector<uint8_t>{'x'})) << how;
    }
}

TEST_F(EmulatedPc, EnablingTheTransmitInterruptAgainRaisesItAgain) {
    Out(IER, 0x02);
    EXPECT_EQ(In(IIR), 0x02);
    EXPECT_EQ(In(IIR), 0x01);
    Out(IER, 0x00);
    Out(IER, 0x02);
    EXPECT_EQ(In(IIR), 0x02);
}

// ---- Line status ------------------------------------------------------------------------------

TEST_F(EmulatedPc, InjectedLineErrorsShowWithTheirByteAndClearWhenLineStatusIsRead) {
    const uint8_t errorCases[] = {0x02, 0x04, 0x08, 0x10, 0x0C};
    (void)In(LSR);   // the connection is read once the program has touched the UART
    for (uint8_t errors : errorCases) {
        ASSERT_TRUE(pc::InjectLineErrors(COM1, errors));
        line->Offer({0x5A});
        pc::DeliverPendingInterrupts();
        EXPECT_EQ(In(LSR) & 0x1F, errors | 0x01) << int(errors);
        EXPECT_EQ(In(LSR) & 0x1F, 0x01) << int(errors);
        EXPECT_EQ(In(RBR), 0x5A);   // the byte is delivered all the same
        EXPECT_EQ(In(LSR) & 0x1F, 0x00);
    }
}

TEST_F(EmulatedPc, InAFifoAnErrorShowsWhenItsByteReachesTheTop) {
    Out(FCR, 0x07);
    line->Offer({1});
    pc::DeliverPendingInterrupts();
    pc::InjectLineErrors(COM1, 0x08);
    line->Offer({2});
    pc::DeliverPendingInterrupts();

    EXPECT_EQ(In(LSR) & 0x9F, 0x81);   // FIFO error flag, not yet the framing error
    EXPECT_EQ(In(RBR), 1);
    EXPECT_EQ(In(LSR) & 0x9F, 0x89);
    EXPECT_EQ(In(LSR) & 0x9F, 0x01);
    EXPECT_EQ(In(RBR), 2);
}

TEST_F(EmulatedPc, AByteForcedIntoAFullReceiverOverrunsIt) {
    Build("COM1=3F8,4,16450");
    pc::ForceReceive(COM1, 0x31);
    pc::ForceReceive(COM1, 0x32);
    EXPECT_EQ(In(LSR) & 0x03, 0x03);
    EXPECT_EQ(In(RBR), 0x32);   // the single buffer is overwritten

    Build("COM1=3F8,4,16550A,fifo=14");
    for (int i = 0; i < 17; ++i) pc::ForceReceive(COM1, static_cast<uint8_t>(i));
    EXPECT_EQ(In(LSR) & 0x03, 0x03);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(In(RBR), i);   // the FIFO keeps its 16, loses the 17th
    EXPECT_EQ(In(LSR) & 0x01, 0x00);
}

// ---- Modem status ---------------------------------------------------------------------------

TEST_F(EmulatedPc, ModemStatusFollowsTheConnectionWithChangeBitsUntilRead) {
    struct Case {
        const char* change;
        void (*apply)(FakeLine&);
        uint8_t status;
    };
    const Case cases[] = {
        {"carrier lost", [](FakeLine& l) { l.dcd = false; }, 0x30 | 0x08},
        {"CTS falls", [](FakeLine& l) { l.cts = false; }, 0xA0 | 0x01},
        {"DSR falls", [](FakeLine& l) { l.dsr = false; }, 0x90 | 0x02},
        {"ring starts", [](FakeLine& l) { l.ri = true; }, 0xF0},   // only the trailing edge counts
    };
    for (const Case& c : cases) {
        Build("COM1=3F8,4,16550A");
        EXPECT_EQ(In(MSR), 0xB0) << c.change;   // DCD, DSR, CTS; no change bits at start
        c.apply(*line);
        pc::DeliverPendingInterrupts();
        EXPECT_EQ(In(MSR), c.status) << c.change;
        EXPECT_EQ(In(MSR) & 0x0F, 0) << c.change;
    }
    line->ri = false;
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(In(MSR), 0xB4);
}

// ---- Interrupt output gate ---------------------------------------------------------------------

int receiveInterrupts = 0;
void CountAndDrain() {
    ++receiveInterrupts;
    while ((pc::InPort(0x3FA) & 1) == 0) (void)pc::InPort(0x3F8);
    pc::OutPort(MASTER_COMMAND, 0x20);
}

TEST_F(EmulatedPc, TheInterruptReachesTheControllerOnlyWithOut2Set) {
    receiveInterrupts = 0;
    pc::SetVector(0x0C, &CountAndDrain);
    pc::OutPort(MASTER_MASK, static_cast<uint8_t>(pc::InPort(MASTER_MASK) & ~0x10));
    Out(IER, 0x01);
    Out(MCR, 0x03);
    line->Offer({7});
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(receiveInterrupts, 0);
    pc::OutPort(MASTER_COMMAND, 0x0A);
    EXPECT_EQ(pc::InPort(MASTER_COMMAND) & 0x10, 0);   // nothing requested at the controller

    Out(MCR, 0x0B);
    EXPECT_EQ(receiveInterrupts, 1);
    EXPECT_EQ(In(LSR) & 0x01, 0);
}

// ---- Loopback --------------------------------------------------------------------------------

TEST_F(EmulatedPc, LoopbackWiresTransmitToReceiveAndModemControlToModemStatus) {
    (void)In(MCR);
    const int dtrChanges = line->dtrChanges;
    Out(MCR, 0x10);
    EXPECT_EQ(In(MSR) & 0xF0, 0x00);
    Out(MCR, 0x10 | 0x01);
    EXPECT_EQ(In(MSR), 0x20 | 0x02);   // DTR to DSR
    Out(MCR, 0x10 | 0x0E);
    EXPECT_EQ(In(MSR) & 0xF0, 0xD0);   // RTS to CTS, OUT1 to RI, OUT2 to DCD
    EXPECT_EQ(line->dtrChanges, dtrChanges);   // the caller is not hung up

    line->Offer({0x99});
    Out(RBR, 0x55);
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(In(LSR) & 0x01, 0x01);
    EXPECT_EQ(In(RBR), 0x55);
    EXPECT_EQ(In(LSR) & 0x01, 0x00);   // the connection's byte waits
    EXPECT_TRUE(line->sent.empty());

    Out(MCR, 0x0B);
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(In(RBR), 0x99);
    EXPECT_EQ(In(MSR) & 0xF0, 0xB0);
}

// ---- FIFO ---------------------------------------------------------------------------------------

TEST_F(EmulatedPc, TheReceiveFifoInterruptsAtItsTriggerLevelOrOnTimeOut) {
    struct Case {
        uint8_t control;
        std::size_t level;
    };
    const Case cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
    for (const Case& c : cases) {
        Build("COM1=3F8,4,16550A");
        Out(IER, 0x01);
        Out(FCR, static_cast<uint8_t>(c.control | 0x06));
        if (c.level > 1) {
            line->Offer(Pattern(c.level - 1));
            pc::DeliverPendingInterrupts();
            EXPECT_EQ(In(IIR), 0xCC) << c.level;   // below the trigger, nothing more coming
        }
        line->Offer({0xEE});
        pc::DeliverPendingInterrupts();
        EXPECT_EQ(In(IIR), 0xC4) << c.level;
    }
}

TEST_F(EmulatedPc, ClearingTheReceiveFifoDropsWhatItHolds) {
    Out(FCR, 0x01);
    line->Offer(Pattern(5));
    pc::DeliverPendingInterrupts();
    Out(FCR, 0x03);
    EXPECT_EQ(In(LSR) & 0x01, 0);
}

// ---- Lossless reception -------------------------------------------------------------------------

TEST_F(EmulatedPc, APollingReaderGetsEveryByteWhenTheConnectionHoldsMoreThanTheUart) {
    const char* settings[] = {"COM1=3F8,4,8250B", "COM1=3F8,4,16450", "COM1=3F8,4,16550A,fifo=14"};
    for (const char* setting : settings) {
        Build(setting);
        const std::vector<uint8_t> expected = Pattern(3000);
        line->Offer(expected);
        std::vector<uint8_t> got;
        for (int polls = 0; got.size() < expected.size() && polls < 100000; ++polls)
            if (In(LSR) & 0x01) got.push_back(In(RBR));
        EXPECT_EQ(got, expected) << setting;
        EXPECT_EQ(In(LSR) & 0x02, 0) << setting;
    }
}

std::vector<uint8_t> handled;
bool toggleInterruptEnable = true;

// Serves every pending source, then ends the interrupt and rewrites the
// interrupt enable register so a source still pending raises a new edge.
void ReceiveHandler() {
    for (uint8_t id = pc::InPort(0x3FA); (id & 1) == 0; id = pc::InPort(0x3FA)) {
        switch (id & 0x06) {
        case 0x04:
            do handled.push_back(pc::InPort(0x3F8));
            while (pc::InPort(0x3FD) & 0x01);
            break;
        case 0x06: (void)pc::InPort(0x3FD); break;
        case 0x00: (void)pc::InPort(0x3FE); break;
        default: break;
        }
    }
    pc::OutPort(MASTER_COMMAND, 0x20);
    if (toggleInterruptEnable) {
        const uint8_t enabled = pc::InPort(0x3F9);
        pc::OutPort(0x3F9, 0);
        pc::OutPort(0x3F9, enabled);
    }
}

TEST_F(EmulatedPc, AnInterruptDrivenReaderGetsEveryByte) {
    struct Case {
        const char* setting;
        bool toggle;
    };
    const Case cases[] = {
        {"COM1=3F8,4,8250B", false},
        {"COM1=3F8,4,16450", true},
        {"COM1=3F8,4,16550A,fifo=14", true},
        {"COM1=3F8,4,16550A,fifo=8", false},
    };
    for (const Case& c : cases) {
        Build(c.setting);
        handled.clear();
        toggleInterruptEnable = c.toggle;
        pc::SetVector(0x0C, &ReceiveHandler);
        pc::OutPort(MASTER_MASK, static_cast<uint8_t>(pc::InPort(MASTER_MASK) & ~0x10));
        Out(IER, 0x0D);
        Out(MCR, 0x0B);
        const std::vector<uint8_t> expected = Pattern(5000);
        line->Offer(expected);
        for (int points = 0; handled.size() < expected.size() && points < 100000; ++points)
            pc::DeliverPendingInterrupts();
        EXPECT_EQ(handled, expected) << c.setting;
    }
}

TEST_F(EmulatedPc, WithRtsDownTheConnectionIsNotRead) {
    Out(MCR, 0x09);
    line->Offer(Pattern(10));
    const int calls = line->receiveCalls;
    for (int i = 0; i < 50; ++i) pc::DeliverPendingInterrupts();
    EXPECT_EQ(line->receiveCalls, calls);
    EXPECT_EQ(In(LSR) & 0x01, 0);
    EXPECT_EQ(line->incoming.size(), 10u);

    Out(MCR, 0x0B);
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(In(LSR) & 0x01, 0x01);
}

// The program stopped while a Linux child ran: the UART has meanwhile taken
// in what its connection delivered, with nobody reading it, and shifted its
// transmitter out.
TEST_F(EmulatedPc, AfterTheProgramWasStoppedTheUartHasReceivedWhatCameWithNobodyReading) {
    struct Case {
        const char* setting;
        uint8_t modemControl;
        std::size_t kept;          // bytes the receiver holds afterwards, the first ones that came
        bool lastOneKept;          // a single buffer holds the last byte instead
        std::size_t leftOnLine;
        bool onDescriptor;         // the bytes still on the line's descriptor, not yet read in
    };
    const std::vector<uint8_t> sent = Pattern(6000);
    const Case cases[] = {
        {"COM1=3F8,4,16550A,fifo=14", 0x0B, 16, false, 0, false},
        {"COM1=3F8,4,16550A,fifo=14", 0x0B, 16, false, 0, true},
        {"COM1=3F8,4,16450", 0x0B, 1, true, 0, false},
        {"COM1=3F8,4,16550A,fifo=14", 0x09, 0, false, sent.size(), false},   // RTS down: the connection keeps them
    };
    for (const Case& c : cases) {
        Build(c.setting);
        Out(MCR, c.modemControl);
        line->sendRoom = 0;
        Out(RBR, 0x55);                 // waits in the transmitter: the connection takes nothing now
        line->sendRoom = std::numeric_limits<std::size_t>::max();
        if (c.onDescriptor)
            line->unread.assign(sent.begin(), sent.end());
        else
            line->Offer(sent);
        ASSERT_TRUE(line->sent.empty()) << c.setting;
        pc::CatchUpDevices();
        EXPECT_EQ(line->sent, std::vector<uint8_t>{0x55}) << c.setting;
        EXPECT_EQ(line->incoming.size() + line->unread.size(), c.leftOnLine) << c.setting;
        EXPECT_EQ(In(LSR) & 0x02, c.kept > 0 ? 0x02 : 0) << c.setting;   // the overrun
        std::vector<uint8_t> held;
        while (In(LSR) & 0x01) held.push_back(In(RBR));
        const std::vector<uint8_t> expected =
            c.lastOneKept ? std::vector<uint8_t>(sent.end() - 1, sent.end())
                          : std::vector<uint8_t>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(c.kept));
        EXPECT_EQ(held, expected) << c.setting;
    }
}

}  // namespace
