// Speed and format: the divisor latch as SetLine programs it and GetLine
// reads it back, out-of-range speeds, and an open whose speed is refused.
#include "tests/comm_uart/uart_fixture.h"

namespace {

using LineSettings = UartFixture;

// The divisor is 115200 / baud: 38400 gives 3, and 10, the slowest speed accepted, gives 11520,
// which needs both latch bytes.
TEST_F(LineSettings, SpeedsProgramTheDivisor) {
    struct Case {
        int32_t baud;
        uint16_t divisor;
    };
    const Case cases[] = {{115200, 1}, {57600, 2}, {38400, 3}, {14400, 8}, {2400, 48}, {300, 384}, {10, 11520}};
    Port port = OpenCom1();
    for (const Case& c : cases) {
        SetLine(port, c.baud, 0, 8, 1);
        EXPECT_EQ(PortStatus, 0);
        EXPECT_EQ(DivisorAt(0x3F8), c.divisor) << c.baud;
        EXPECT_EQ(port->Baud, c.baud);
        // Each divisor in the table divides 115200 exactly, so this equals the speed asked for.
        EXPECT_EQ(Line().baud, 115200 / c.divisor) << "the connection is told";
    }
}

TEST_F(LineSettings, OutOfRangeSpeedsChangeNothing) {
    Port port = OpenCom1();
    // The starting format (parity 2, 7 data bits, 1 stop bit) differs from the refused one in
    // every part, so a format written before the speed was checked would show in line control.
    SetLine(port, 2400, 2, 7, 1);
    const uint8_t lineControl = pc::InPort(0x3FB);
    // The values just outside both ends of the range 10 to 115200, and a negative one.
    for (const int32_t baud : {9, 115201, -1}) {
        SetLine(port, baud, 0, 8, 2);
        EXPECT_EQ(PortStatus, STATUS_BAD_SPEED + STATUS_REPORTED_CLASS) << baud;
        EXPECT_EQ(DivisorAt(0x3F8), 48);
        EXPECT_EQ(pc::InPort(0x3FB), lineControl);
        EXPECT_EQ(port->Baud, 2400);
    }
    // With this flag set the same failure is reported as the bare status, without
    // STATUS_REPORTED_CLASS added.
    port->ErrorsWithoutClass = true;
    SetLine(port, 9, 0, 8, 1);
    EXPECT_EQ(PortStatus, STATUS_BAD_SPEED);
}

// Zero is not a refused speed like 9: it means "keep the speed". The divisor stays at 12 (115200 /
// 9600) while line control takes the new format.
TEST_F(LineSettings, SpeedZeroChangesOnlyTheFormat) {
    Port port = OpenCom1();
    SetLine(port, 9600, 0, 8, 1);
    SetLine(port, 0, 2, 7, 2);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(DivisorAt(0x3F8), 12);
    EXPECT_EQ(port->Baud, 9600);
    EXPECT_EQ(pc::InPort(0x3FB), 0x18 | 0x02 | 0x04);   // even, 7 data bits, 2 stop bits
}

// Each row has a single value out of range: parity 5, 4 or 9 data bits, 3 stop bits. The speed in
// the call is valid and would give divisor 48, so finding 12 proves the format is checked before
// the speed is written.
TEST_F(LineSettings, AFormatOutsideTheTablesIsRefused) {
    Port port = OpenCom1();
    SetLine(port, 9600, 0, 8, 1);
    for (const auto& [parity, dataBits, stopBits] :
         {std::tuple<uint8_t, uint8_t, uint8_t>{5, 8, 1}, {0, 4, 1}, {0, 9, 1}, {0, 8, 3}}) {
        SetLine(port, 2400, parity, dataBits, stopBits);
        EXPECT_EQ(BaseStatus(PortStatus), STATUS_BAD_ARGUMENT);
        EXPECT_EQ(DivisorAt(0x3F8), 12);
    }
}

TEST_F(LineSettings, GetLineReadsWhatTheHardwareHolds) {
    struct Case {
        uint16_t divisor;
        uint8_t lineControl;
        int32_t baud;
        uint8_t parity, dataBits, stopBits;
    };
    // Line control holds the data bits less 5 in bits 0-1, the second stop bit in bit 2 and parity
    // in bits 3-5. 1Ah is 011 0 10: parity 2 (even), 1 stop bit, 7 data bits. A divisor of 0 must
    // read as 115200, the same as 1, and not cause a division by zero.
    const Case cases[] = {
        {3, 0x03, 38400, 0, 8, 1},   {0, 0x03, 115200, 0, 8, 1}, {12, 0x1A, 9600, 2, 7, 1},
        {96, 0x0E, 1200, 1, 7, 2},   {1, 0x2B, 115200, 3, 8, 1}, {384, 0x38, 300, 4, 5, 1},
        {48, 0x10, 2400, 0, 5, 1},   // parity bits 010b: no parity
    };
    Port port = OpenCom1();
    for (const Case& c : cases) {
        // The latch must be open before the divisor bytes are written, as otherwise they would go
        // to the data and interrupt-enable registers. The last write closes it and sets the format
        // in one go.
        pc::OutPort(0x3FB, 0x80);
        pc::OutPort(0x3F8, static_cast<uint8_t>(c.divisor & 0xFF));
        pc::OutPort(0x3F9, static_cast<uint8_t>(c.divisor >> 8));
        pc::OutPort(0x3FB, c.lineControl);
        int32_t baud = 0;
        // Parity starts at 9, which is no valid result, so an expected 0 can only come from
        // GetLine.
        uint8_t parity = 9, dataBits = 0, stopBits = 0;
        GetLine(port, baud, parity, dataBits, stopBits, true);
        EXPECT_EQ(baud, c.baud) << "divisor " << c.divisor;
        EXPECT_EQ(parity, c.parity) << std::hex << int{c.lineControl};
        EXPECT_EQ(dataBits, c.dataBits);
        EXPECT_EQ(stopBits, c.stopBits);
        EXPECT_EQ(port->Baud, c.baud) << "stored as well";
    }
}

// The settings are in the machine before the port exists, and the open must read them from the
// UART. Stop bits are not set here, so the 1 below is the description's default.
TEST_F(LineSettings, OpenKeepsTheLineTheHostLeft) {
    pc::ComPortDescription com = Com(1, 0x3F8, 4);
    com.line.baud = 19200;
    com.line.parity = 2;
    com.line.dataBits = 7;
    UseMachine({com});
    Port port = OpenCom1();
    EXPECT_EQ(port->Baud, 19200);
    EXPECT_EQ(port->Parity, 2);
    EXPECT_EQ(port->DataBits, 7);
    EXPECT_EQ(port->StopBits, 1);
    EXPECT_EQ(port->Options, DEFAULT_UART_OPTIONS);
}

// The refusal comes after resources have been claimed, so the table entry and the interrupt vector
// must both be given back. IRQ 4 uses vector 0Ch (8 + 4). The second open then gets slot 1 again,
// which shows that nothing was left behind.
TEST_F(LineSettings, OpenWithARefusedSpeedFreesEverything) {
    Port port = nullptr;
    OpenPort(port, 0, 200000, 0, 8, 1, 5000, 5000, DEFAULT_UART_OPTIONS);
    EXPECT_EQ(PortStatus, STATUS_BAD_SPEED + STATUS_REPORTED_CLASS);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(OpenPortsTable[1], nullptr);
    EXPECT_EQ(pc::GetVector(0x0C), nullptr) << "the vector is put back";
    OpenPort(port, 0, 57600, 1, 7, 2, 5000, 5000, DEFAULT_UART_OPTIONS);
    EXPECT_EQ(PortStatus, 0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->TableSlot, 1);
    EXPECT_EQ(DivisorAt(0x3F8), 2);
    EXPECT_EQ(pc::InPort(0x3FB), 0x08 | 0x02 | 0x04);
}

TEST_F(LineSettings, OpenPortSetsDtrAndRtsByTheOption) {
    for (const bool raise : {true, false}) {
        // A new TestLine has dtr and rts true, so the false expected in the second pass has to
        // come from a call that lowers them.
        UseMachine({Com(1, 0x3F8, 4)});
        Port port = nullptr;
        const uint16_t options = raise ? DEFAULT_UART_OPTIONS : DEFAULT_UART_OPTIONS & ~OPT_RAISE_DTR_AT_OPEN;
        // OPT_INTERNAL is passed in with the caller's options, and the open must have removed it
        // from port->Options for a port on IRQ 4.
        OpenPort(port, 0, 9600, 0, 8, 1, 100, 100, static_cast<uint16_t>(options | OPT_INTERNAL));
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(Line().dtr, raise);
        EXPECT_EQ(Line().rts, raise);
        // The mask keeps DTR (bit 0), RTS (bit 1) and OUT2 (bit 3). OUT2 lets the UART's interrupt
        // through to the controller on a PC, so a port opened with DTR and RTS down must still
        // have it set: 08h.
        EXPECT_EQ(pc::InPort(0x3FC) & 0x0B, raise ? 0x0B : 0x08) << "OUT2 stays up";
        EXPECT_EQ(port->Options & OPT_INTERNAL, 0) << "IRQ 4 is on the first controller";
        ClosePort(port);
    }
}

}  // namespace
