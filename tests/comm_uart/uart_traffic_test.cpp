// Bytes through the interrupt handler: both rings around their ends, line
// errors and overflow reported by the next GetByte, hardware and XON/XOFF
// flow control seen at the far end of the line, an IRQ on the second
// controller, and what open, close and the passive state do to the line.
#include "tests/comm_uart/uart_fixture.h"

namespace {

using Traffic = UartFixture;

constexpr uint16_t HARD_RTS_CTS = 0x02 | 0x08;

TEST_F(Traffic, ReceiveRingWrapsAndKeepsOrder) {
    Port port = OpenCom1(10, 10);
    const std::vector<uint8_t> bytes = Sequence(47);
    std::vector<uint8_t> received;
    for (std::size_t at = 0; at < bytes.size(); at += 7) {
        const std::size_t count = std::min<std::size_t>(7, bytes.size() - at);
        Line().Queue(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + count));
        ASSERT_TRUE(ReceiveCount(port, static_cast<uint16_t>(count)));
        EXPECT_EQ(port->InCount, count);
        uint8_t second = 0;
        if (count >= 2) {
            PeekByte(port, second, 2);
            EXPECT_EQ(second, bytes[at + 1]) << "peek across the wrap";
        }
        for (uint8_t byte : TakeAll(port)) received.push_back(byte);
        EXPECT_EQ(PortStatus, 0);
    }
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(port->OverflowCount, 0);
}

TEST_F(Traffic, TransmitRingWrapsAndRefusesWhenFull) {
    Port port = OpenCom1(10, 10);
    Line().sendRoom = 0;   // the connection takes nothing for now
    const std::vector<uint8_t> bytes = Sequence(38);
    std::size_t queued = 0;
    while (queued < bytes.size()) {
        PutByte(port, bytes[queued]);
        if (PortStatus == STATUS_BUFFER_FULL + STATUS_REPORTED_CLASS) {
            EXPECT_EQ(port->OutCount, port->OutSize);
            EXPECT_FALSE(TransmitReady(port));
            Line().sendRoom = 4;
            ASSERT_TRUE(RunUntil([&] { return Line().sendRoom == 0 && port->OutCount < port->OutSize; }));
            continue;
        }
        ASSERT_EQ(PortStatus, 0);
        ++queued;
    }
    Line().sendRoom = TestLine::UNLIMITED;
    ASSERT_TRUE(RunUntil([&] { return port->OutCount == 0 && Line().sent.size() == bytes.size(); }));
    EXPECT_EQ(Line().sent, bytes);
}

// A run queued at once, longer than one interrupt's pass limit and across
// the ring's end: every byte leaves once and in order, and the port ends
// idle with the transmit interrupt off.
TEST_F(Traffic, ALongRunCrossesTheRingEndAndThePassLimit) {
    Port port = OpenCom1(10, 5000);
    const std::vector<uint8_t> first = Sequence(3000);
    for (uint8_t byte : first) PutByte(port, byte);
    ASSERT_TRUE(RunUntil([&] { return port->OutCount == 0 && Line().sent.size() == first.size(); }));
    Line().sendRoom = 0;   // the next run waits in the ring until the connection takes it
    std::vector<uint8_t> run(UART_MAX_PASSES_PER_INTERRUPT + 404);
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i * 13 + 5);
    for (uint8_t byte : run) {
        PutByte(port, byte);
        ASSERT_EQ(PortStatus, 0);
    }
    Line().sendRoom = TestLine::UNLIMITED;
    ASSERT_TRUE(RunUntil([&] { return port->OutCount == 0 && Line().sent.size() == first.size() + run.size(); }));
    EXPECT_TRUE(std::equal(run.begin(), run.end(), Line().sent.begin() + static_cast<std::ptrdiff_t>(first.size())));
    Run();
    EXPECT_TRUE(port->TransmitterIdle);
    EXPECT_FALSE(port->TxInterruptOn);
    EXPECT_EQ(port->OutTail, port->OutHead);
}

// The bus keeps its port table in pages of 256 addresses; a UART whose
// eight registers straddle two pages (a base the machine description allows)
// must still send and receive through its handler.
TEST_F(Traffic, AUartWhoseRegistersStraddleTwoPagesOfThePortSpaceWorks) {
    UseMachine({Com(1, 0x2FC, 4)});
    ComAddresses[0].BaseAddress = 0x2FC;   // where the driver looks for COM1
    Port port = OpenCom1(100, 100);
    const std::vector<uint8_t> out = Sequence(60);
    for (uint8_t byte : out) PutByte(port, byte);
    ASSERT_TRUE(RunUntil([&] { return Line().sent.size() == out.size(); }));
    EXPECT_EQ(Line().sent, out);
    Line().Queue({'o', 'k'});
    ASSERT_TRUE(ReceiveCount(port, 2));
    EXPECT_EQ(TakeAll(port), (std::vector<uint8_t>{'o', 'k'}));
}

TEST_F(Traffic, StartTransmitWithNothingQueuedSendsNothing) {
    Port port = OpenCom1(10, 10);
    StartTransmit(port);
    Run();
    EXPECT_TRUE(Line().sent.empty());
    EXPECT_EQ(port->OutCount, 0);
}

TEST_F(Traffic, LineErrorsAreReportedByTheNextGetByte) {
    struct Case {
        uint8_t injected;
        uint16_t status;
    };
    const Case cases[] = {
        {0x02, STATUS_OVERRUN}, {0x04, STATUS_PARITY_ERROR}, {0x08, STATUS_FRAMING_ERROR},
        {0x0E, STATUS_OVERRUN}, {0x0C, STATUS_PARITY_ERROR},
    };
    for (const bool fifo : {false, true}) {
        for (const Case& c : cases) {
            UseMachine({Com(1, 0x3F8, 4, pc::UartType::Uart16550A, fifo)});
            Port port = OpenCom1();
            ASSERT_TRUE(pc::InjectLineErrors(0x3F8, c.injected));
            Line().Queue({'a', 'b'});
            ASSERT_TRUE(ReceiveCount(port, 2));
            uint8_t byte = 0;
            GetByte(port, byte);
            EXPECT_EQ(PortStatus, c.status + STATUS_REPORTED_CLASS) << std::hex << int{c.injected} << " fifo " << fifo;
            EXPECT_EQ(byte, 'a') << "the byte is delivered all the same";
            GetByte(port, byte);
            EXPECT_EQ(PortStatus, 0) << "reported once";
            EXPECT_EQ(byte, 'b');
        }
    }
}

TEST_F(Traffic, BreakIsRecorded) {
    Port port = OpenCom1();
    pc::InjectLineErrors(0x3F8, 0x10);
    Line().Queue(0);
    ASSERT_TRUE(ReceiveCount(port, 1));
    EXPECT_TRUE(port->BreakReceived);
    EXPECT_NE(port->LineStatus & LINE_BREAK, 0);
}

TEST_F(Traffic, OverflowIsCountedAndReportedOnce) {
    Port port = OpenCom1(10, 10);
    Line().Queue(Sequence(15));
    ASSERT_TRUE(RunUntil([&] { return Line().incoming.empty(); }));
    Run();
    EXPECT_EQ(port->InCount, 10);
    EXPECT_EQ(port->OverflowCount, 5);
    uint8_t byte = 0;
    GetByte(port, byte);
    EXPECT_EQ(PortStatus, STATUS_BUFFER_FULL + STATUS_REPORTED_CLASS);
    EXPECT_EQ(byte, 0x20);
    GetByte(port, byte);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(port->OverflowCount, 0);
}

TEST_F(Traffic, EmptyRingAnswersBufferEmpty) {
    Port port = OpenCom1();
    uint16_t hookCode = 0;
    port->ErrorHookData = &hookCode;
    port->ErrorHook = [](void* data, uint16_t& code) { *static_cast<uint16_t*>(data) = code; };
    uint8_t byte = 0;
    GetByte(port, byte);
    EXPECT_EQ(byte, 255);
    EXPECT_EQ(PortStatus, STATUS_BUFFER_EMPTY);
    EXPECT_EQ(hookCode, STATUS_BUFFER_EMPTY + STATUS_REPORTED_CLASS);
    Line().Queue('x');
    ASSERT_TRUE(ReceiveCount(port, 1));
    for (const uint16_t n : {2, 0}) {
        PeekByte(port, byte, n);
        EXPECT_EQ(byte, 255) << n;
        EXPECT_NE(PortStatus, 0);
    }
    PeekByte(port, byte, 1);
    EXPECT_EQ(byte, 'x');
}

TEST_F(Traffic, RtsDropsAtTheStopLevelAndRisesBelowTheResumeLevel) {
    Port port = OpenCom1(5000, 5000);
    SetHardwareFlow(port, true, 4000, 500, HARD_RTS_CTS);
    ASSERT_EQ(PortStatus, 0);
    Line().rtsChanges.clear();
    Line().Queue(Sequence(4000));
    ASSERT_TRUE(ReceiveCount(port, 4000));
    Run();
    EXPECT_TRUE(Line().rts) << "4000 waiting, none arrived on top yet";
    Line().Queue(Sequence(10));
    ASSERT_TRUE(ReceiveCount(port, 4001));
    EXPECT_FALSE(Line().rts);
    EXPECT_EQ(Line().rtsChanges, std::vector<bool>{false});
    EXPECT_EQ(HardwareFlowState(port), 3);
    Run();
    EXPECT_EQ(port->InCount, 4001) << "the held line brings nothing more";
    uint8_t byte = 0;
    while (port->InCount > 500) GetByte(port, byte);
    EXPECT_FALSE(Line().rts) << "500 waiting";
    GetByte(port, byte);
    EXPECT_TRUE(Line().rts) << "499 waiting";
    EXPECT_EQ(HardwareFlowState(port), 1);
    ASSERT_TRUE(ReceiveCount(port, 499 + 9));
    EXPECT_EQ(port->OverflowCount, 0);
}

TEST_F(Traffic, CtsLowHoldsSending) {
    Port port = OpenCom1();
    SetHardwareFlow(port, true, 4000, 500, HARD_RTS_CTS);
    Line().clearToSend = false;
    Run();
    PutByte(port, 'a');
    PutByte(port, 'b');
    Run();
    EXPECT_TRUE(Line().sent.empty());
    EXPECT_EQ(HardwareFlowState(port), 2);
    Line().clearToSend = true;
    ASSERT_TRUE(RunUntil([&] { return Line().sent.size() == 2; }));
    EXPECT_EQ(Line().sent, (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_EQ(HardwareFlowState(port), 1);
}

TEST_F(Traffic, DisablingHardwareFlowReleasesAHeldLine) {
    Port port = OpenCom1(100, 100);
    SetHardwareFlow(port, true, 20, 10, HARD_RTS_CTS);
    Line().Queue(Sequence(21));
    ASSERT_TRUE(ReceiveCount(port, 21));
    EXPECT_FALSE(Line().rts);
    SetHardwareFlow(port, false, 0, 0, 0);
    EXPECT_TRUE(Line().rts);
    EXPECT_EQ(HardwareFlowState(port), 0);
}

TEST_F(Traffic, FlowSetUpChecksItsArguments) {
    Port port = OpenCom1(100, 100);
    struct Case {
        uint16_t stopAt, resumeAt, options;
        uint16_t status;
    };
    const Case cases[] = {
        {50, 20, 0, STATUS_BAD_ARGUMENT}, {101, 20, 0x02, STATUS_BAD_SIZE}, {50, 9, 0x02, STATUS_BAD_SIZE},
        {50, 51, 0x01, STATUS_BAD_SIZE},  {500, 9, 0x08, 0},                {100, 10, 0x02, 0},
    };
    for (const Case& c : cases) {
        SetHardwareFlow(port, true, c.stopAt, c.resumeAt, c.options);
        EXPECT_EQ(BaseStatus(PortStatus), c.status) << c.stopAt << " " << c.resumeAt << " " << c.options;
    }
    SetSoftwareFlow(port, true, 101, 10, 0x01);
    EXPECT_EQ(PortStatus, STATUS_BAD_SIZE + STATUS_REPORTED_CLASS);
    EXPECT_EQ(SoftwareFlowState(port), 0) << "nothing changed";
    SetSoftwareFlow(port, true, 101, 10, 0x02);   // obeying only: the levels do not matter
    EXPECT_EQ(PortStatus, 0);
}

TEST_F(Traffic, RemoteXoffHoldsSendingUntilXon) {
    Port port = OpenCom1(100, 100);
    SetSoftwareFlow(port, true, 0, 0, 0x02);
    Line().Queue({'a', DEFAULT_XOFF_CHAR, 'b'});
    ASSERT_TRUE(ReceiveCount(port, 2));
    EXPECT_EQ(SoftwareFlowState(port), 2);
    for (const uint8_t byte : {'1', '2', '3'}) PutByte(port, byte);
    Run();
    EXPECT_TRUE(Line().sent.empty());
    Line().Queue(DEFAULT_XON_CHAR);
    ASSERT_TRUE(RunUntil([&] { return Line().sent.size() == 3; }));
    EXPECT_EQ(Line().sent, (std::vector<uint8_t>{'1', '2', '3'}));
    EXPECT_EQ(TakeAll(port), (std::vector<uint8_t>{'a', 'b'})) << "XON and XOFF are not data";
    EXPECT_EQ(SoftwareFlowState(port), 1);
}

TEST_F(Traffic, SetFlowCharsResumesAHeldTransmitter) {
    Port port = OpenCom1(100, 100);
    SetSoftwareFlow(port, true, 0, 0, 0x02);
    Line().Queue(DEFAULT_XOFF_CHAR);
    Run();
    PutByte(port, 'z');
    Run();
    EXPECT_TRUE(Line().sent.empty());
    SetFlowChars(port, 'Q', 'S', true);
    ASSERT_TRUE(RunUntil([&] { return Line().sent.size() == 1; }));
    Line().Queue({DEFAULT_XOFF_CHAR, 'S', 'Q'});   // the new characters count, the old ones are data
    ASSERT_TRUE(ReceiveCount(port, 1));
    EXPECT_FALSE(port->XoffReceived);
    EXPECT_EQ(TakeAll(port), std::vector<uint8_t>{DEFAULT_XOFF_CHAR});
    SetFlowChars(port, 'A', 'A', false);   // equal characters are ignored
    EXPECT_EQ(port->XonChar, 'Q');
}

TEST_F(Traffic, XoffIsSentAtTheStopLevelAndXonBelowTheResumeLevel) {
    Port port = OpenCom1(100, 100);
    SetSoftwareFlow(port, true, 20, 10, 0x01);
    Line().Queue(Sequence(20));
    ASSERT_TRUE(ReceiveCount(port, 20));
    Run();
    EXPECT_TRUE(Line().sent.empty());
    Line().Queue('!');
    ASSERT_TRUE(ReceiveCount(port, 21));
    EXPECT_EQ(Line().sent, std::vector<uint8_t>{DEFAULT_XOFF_CHAR});
    EXPECT_EQ(SoftwareFlowState(port), 3);
    Line().sendRoom = 0;   // 'q' waits in the UART, 'r' in the transmit ring
    PutByte(port, 'q');
    PutByte(port, 'r');
    Run();
    uint8_t byte = 0;
    while (port->InCount > 10) GetByte(port, byte);
    Run();
    EXPECT_EQ(Line().sent.size(), 1u) << "10 waiting: no XON yet";
    EXPECT_EQ(port->OutCount, 1);
    Line().sendRoom = TestLine::UNLIMITED;
    GetByte(port, byte);
    ASSERT_TRUE(RunUntil([&] { return Line().sent.size() == 4; }));
    EXPECT_EQ(Line().sent, (std::vector<uint8_t>{DEFAULT_XOFF_CHAR, 'q', DEFAULT_XON_CHAR, 'r'}))
        << "the XON goes ahead of what is queued";
    EXPECT_EQ(SoftwareFlowState(port), 1);
}

TEST_F(Traffic, FlushInputSendsXonAndReleasesRts) {
    Port port = OpenCom1(100, 100);
    SetSoftwareFlow(port, true, 20, 10, 0x01);
    SetHardwareFlow(port, true, 20, 10, HARD_RTS_CTS);
    Line().Queue(Sequence(21));
    ASSERT_TRUE(ReceiveCount(port, 21));
    EXPECT_FALSE(Line().rts);
    FlushInput(port);
    ASSERT_TRUE(RunUntil([&] { return Line().sent.size() == 2; }));
    EXPECT_EQ(Line().sent, (std::vector<uint8_t>{DEFAULT_XOFF_CHAR, DEFAULT_XON_CHAR}));
    EXPECT_TRUE(Line().rts);
    EXPECT_EQ(port->InCount, 0);
    EXPECT_FALSE(ByteReady(port));
}

TEST_F(Traffic, AnIrqOnTheSecondControllerIsServed) {
    UseMachine({Com(1, 0x3F8, 10)});
    SetPortAddress(0, 0, 10, 0);
    Port port = OpenCom1();
    EXPECT_NE(port->Options & OPT_INTERNAL, 0);
    EXPECT_EQ(pc::GetVector(0x72), UartInterruptEntry(1));
    EXPECT_EQ(pc::InPort(0xA1) & 0x04, 0) << "IRQ 10 unmasked";
    EXPECT_EQ(pc::InPort(0x21) & 0x04, 0) << "cascade unmasked";
    for (const uint8_t byte : {'x', 'y', 'z'}) {   // each needs the last one ended at both controllers
        Line().Queue(byte);
        ASSERT_TRUE(RunUntil([&] { return port->InCount == 1; }, 1000)) << byte;
        uint8_t got = 0;
        GetByte(port, got);
        EXPECT_EQ(got, byte);
    }
    ClosePort(port);
    EXPECT_NE(pc::InPort(0xA1) & 0x04, 0) << "masked again";
}

TEST_F(Traffic, ActivationPointsTheVectorAndUnmasksTheIrq) {
    pc::InterruptHandler before = [] {};
    pc::SetVector(0x0C, before);
    Port port = OpenCom1();
    EXPECT_EQ(pc::GetVector(0x0C), UartInterruptEntry(1));
    EXPECT_EQ(port->SavedState.InterruptVector, before);
    EXPECT_EQ(pc::InPort(0x21) & 0x10, 0);
    EXPECT_EQ(pc::InPort(0x3F9), 0x0D);
    EXPECT_NE(pc::InPort(0x3FC) & MODEM_CONTROL_OUT2, 0);
    DeactivatePort(port, true);
    EXPECT_EQ(pc::GetVector(0x0C), before);
    EXPECT_NE(pc::InPort(0x21) & 0x10, 0);
    EXPECT_EQ(pc::InPort(0x3F9), 0);
    EXPECT_EQ(pc::InPort(0x3FC) & MODEM_CONTROL_OUT2, 0);
    ActivatePort(port, true);
    EXPECT_EQ(pc::GetVector(0x0C), UartInterruptEntry(1));
    ClosePort(port);
    EXPECT_EQ(pc::GetVector(0x0C), before);
    EXPECT_EQ(port, nullptr);
    ClosePort(port);   // a second close does nothing
}

TEST_F(Traffic, BytesQueuedWhilePassiveGoOutOnActivation) {
    Port port = OpenCom1();
    PortState state;
    SavePortState(port, state);
    DeactivatePort(port, true);
    PutByte(port, 'p');
    EXPECT_EQ(PortStatus, 0);
    RestorePortState(port, state);
    ActivatePort(port, true);
    ASSERT_TRUE(RunUntil([&] { return Line().sent.size() >= 1; }, 1000));
    EXPECT_EQ(Line().sent.back(), 'p');
    Line().Queue('r');
    ASSERT_TRUE(ReceiveCount(port, 1));
}

TEST_F(Traffic, CloseKeepsOrDropsDtrByTheOptions) {
    struct Case {
        uint16_t options;
        bool dtrAfter;
        uint8_t modemControlAfter;
    };
    const Case cases[] = {
        {DEFAULT_UART_OPTIONS, false, 0x00},
        {DEFAULT_UART_OPTIONS & ~OPT_DROP_DTR_AT_CLOSE, true, 0x03},            // as found at open
        {DEFAULT_UART_OPTIONS & ~(OPT_DROP_DTR_AT_CLOSE | OPT_RESTORE_UART), true, 0x03},
    };
    for (const Case& c : cases) {
        UseMachine({Com(1, 0x3F8, 4)});
        Port port = OpenCom1();
        SetLine(port, 2400, 0, 8, 1);
        port->Options = c.options;
        Line().dtrChanges.clear();
        ClosePort(port);
        EXPECT_EQ(Line().dtr, c.dtrAfter) << std::hex << c.options;
        EXPECT_EQ(pc::InPort(0x3FC), c.modemControlAfter);
        EXPECT_EQ(DivisorAt(0x3F8), (c.options & OPT_RESTORE_UART) != 0 ? 3 : 48) << "restored to 38400";
        EXPECT_EQ(OpenPortsTable[1], nullptr);
    }
}

TEST_F(Traffic, CarrierAndItsChangeBitFollowTheLine) {
    Port port = OpenCom1();
    EXPECT_TRUE(CarrierDetect(port));
    Line().carrier = false;
    Run();
    EXPECT_FALSE(CarrierDetect(port));
    EXPECT_NE(port->ModemStatus & MODEM_DCD_CHANGED, 0) << "CarrierDetect clears nothing";
    CheckModemStatus(port, static_cast<uint8_t>(~MODEM_DCD_CHANGED));
    EXPECT_EQ(port->ModemStatus & MODEM_DCD_CHANGED, 0);
}

TEST_F(Traffic, SendBreakReachesTheLine) {
    struct BreakLine : TestLine {
        void SendBreak() override { ++breaks; }
        int breaks = 0;
    };
    auto line = std::make_unique<BreakLine>();
    BreakLine* breakLine = line.get();
    pc::MachineDescription machine;
    machine.comPorts = {Com(1, 0x3F8, 4)};
    pc::ResetMachine(machine);
    InstallUartDriver();
    pc::ConnectLine(0, std::move(line));
    Port port = OpenCom1();
    const uint8_t lineControl = pc::InPort(0x3FB);
    SendBreak(port);
    Run();
    EXPECT_EQ(breakLine->breaks, 1);
    EXPECT_EQ(pc::InPort(0x3FB), lineControl);
    ClosePort(port);
}

}  // namespace
