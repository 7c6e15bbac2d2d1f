// What the driver finds at an address before it opens a port there: the
// presence tests, the type probe and its effect on the FIFO, the COM address
// tables with the COM3/COM4 sets and SetPortAddress, and the limits on how
// many ports can be open.
#include <array>
#include <tuple>
#include <utility>

#include "tests/comm_uart/uart_fixture.h"

namespace {

using Probe = UartFixture;

// One machine is built per chip, always at the same address, so the chip type is all that changes
// between the cases.
TEST_F(Probe, TellsEachChipApart) {
    struct Case {
        pc::UartType chip;
        uint8_t expected;
    };
    const Case cases[] = {
        {pc::UartType::Uart8250B, UART_8250B},
        {pc::UartType::Uart16450, UART_16450},
        {pc::UartType::Uart16550, UART_16550},
        {pc::UartType::Uart16550A, UART_16550A},
    };
    for (const Case& c : cases) {
        UseMachine({Com(1, 0x3F8, 4, c.chip)});
        EXPECT_TRUE(UartPresent(0x3F8));
        EXPECT_EQ(UartType(0x3F8, true), c.expected) << UART_TYPE_NAMES[c.expected];
    }
    EXPECT_FALSE(UartPresent(0x2F8));   // an empty bus reads FFh
    EXPECT_EQ(UartType(0x2F8, true), UART_NONE);
}

// Both starting states are needed: a probe that always left the FIFO off would pass with the first
// alone. The state is checked after a bare probe and again after an open.
TEST_F(Probe, LeavesTheFifoAsItFoundIt) {
    for (const bool fifoOn : {false, true}) {
        UseMachine({Com(1, 0x3F8, 4, pc::UartType::Uart16550A, fifoOn)});
        EXPECT_EQ(UartType(0x3F8, false), UART_16550A);
        EXPECT_EQ(FifoEnabled(0x3F8), fifoOn);
        Port port = OpenCom1();
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(FifoEnabled(0x3F8), fifoOn) << "after open";
        // A 16550A with its FIFO on reads 11b in the top two bits of interrupt identification;
        // SavedState must hold the state from before the open.
        EXPECT_EQ(port->SavedState.FifoStatus & 0xC0, fifoOn ? 0xC0 : 0x00);
        ClosePort(port);
    }
}

// COM2 has a 16450, which has no FIFO: the request must leave FifoEnabled false there, and the
// chip must still be recognised afterwards.
TEST_F(Probe, SetFifoSwitchesAWorkingFifoOnly) {
    UseMachine({Com(1, 0x3F8, 4, pc::UartType::Uart16550A), Com(2, 0x2F8, 3, pc::UartType::Uart16450)});
    SetFifo(0x3F8, true, 14);
    EXPECT_TRUE(FifoEnabled(0x3F8));
    SetFifo(0x3F8, false, 0);
    EXPECT_FALSE(FifoEnabled(0x3F8));
    SetFifo(0x2F8, true, 14);
    EXPECT_FALSE(FifoEnabled(0x2F8));
    EXPECT_EQ(UartType(0x2F8, true), UART_16450);
}

TEST_F(Probe, OpenAtAnEmptyAddressFailsCleanly) {
    Port port = nullptr;
    OpenPortKeepLine(port, 1, 5000, 5000);   // COM2 at 2F8h: nothing there
    EXPECT_EQ(PortStatus, STATUS_NO_UART);
    EXPECT_EQ(port, nullptr);
    // Open ports are held in entries 1 to 8, hence the start at 1.
    for (int entry = 1; entry <= 8; ++entry) EXPECT_EQ(OpenPortsTable[entry], nullptr);
    port = OpenCom1();   // the slot it did not take is still free
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->TableSlot, 1);
}

// In each row one ring has the acceptable size 100, so the refusal is due to the other: 9 is too
// small and 65522 too large, for the receive and the transmit ring alike.
TEST_F(Probe, RejectsRingSizesOutOfRange) {
    for (const auto& [in, out] : {std::pair<uint16_t, uint16_t>{9, 100}, {100, 9}, {65522, 100}, {100, 65522}}) {
        Port port = nullptr;
        OpenPortKeepLine(port, 0, in, out);
        EXPECT_EQ(PortStatus, STATUS_BAD_SIZE) << in << " " << out;
        EXPECT_EQ(port, nullptr);
    }
}

TEST_F(Probe, EightPortsOpenAndTheNinthFails) {
    std::vector<pc::ComPortDescription> coms;
    for (int i = 0; i < 8; ++i) {
        coms.push_back(Com(i + 1, DEFAULT_COM_ADDRESSES[i].BaseAddress, DEFAULT_COM_ADDRESSES[i].Irq));
    }
    UseMachine(coms);
    // Has to follow UseMachine, which puts the mode back to COM34_BY_MACHINE. It fixes which
    // addresses an open uses for COM3 and COM4, so that they match the UARTs built above.
    Com34Mode = COM34_STANDARD_SET;
    std::array<Port, 8> ports{};
    for (uint8_t i = 0; i < 8; ++i) {
        OpenPortKeepLine(ports[i], i, 100, 100);
        ASSERT_EQ(PortStatus, 0) << "COM" << i + 1;
        // Slots are handed out in order from 1, so in an empty table COM1 to COM8 get slots 1 to
        // 8.
        EXPECT_EQ(ports[i]->TableSlot, i + 1);
        EXPECT_EQ(ports[i]->IsrSlot, i + 1);
    }
    Port ninth = nullptr;
    // COM1 is open already, but with the table full the status expected is the missing slot.
    OpenPortKeepLine(ninth, 0, 100, 100);
    EXPECT_EQ(PortStatus, STATUS_NO_FREE_SLOT);
    EXPECT_EQ(ninth, nullptr);
    // The failed open must not have disturbed any of the eight entries.
    for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(OpenPortsTable[i + 1u], ports[i]);
    ClosePort(ports[4]);
    // Index 4 had slot 5, the only one free now.
    OpenPortKeepLine(ninth, 4, 100, 100);   // a closed port's slot is taken again
    EXPECT_EQ(PortStatus, 0);
    ASSERT_NE(ninth, nullptr);
    EXPECT_EQ(ninth->TableSlot, 5);
}

TEST_F(Probe, RecognisesAPs2FromTheBios) {
    struct Case {
        uint8_t model;
        int submodel;   // -1: no configuration table
        bool ps2;
    };
    // Neither byte decides alone: FCh is a PS/2 with submodel 04h but not with 02h, and F8h is one
    // with 00h but not with 80h.
    const Case cases[] = {
        {0xFC, -1, false},    // AT: the configuration call fails
        {0xFE, -1, false},    // XT: the model byte alone says no
        {0xF8, 0x00, true},   // model 80
        {0xFC, 0x04, true},   // models 50 and 60
        {0xFC, 0x02, false},  // an XT-286 class AT
        {0xF8, 0x80, false},  // submodel bit 7
    };
    for (const Case& c : cases) {
        UseMachine({Com(1, 0x3F8, 4)}, c.model, c.submodel);
        EXPECT_EQ(IsPs2Machine(), c.ps2) << std::hex << int{c.model} << " " << c.submodel;
    }
}

// An open may rewrite the COM3 and COM4 entries (indexes 2 and 3) before it looks for a UART. By
// machine, an AT gets 3E8h and a PS/2 3220h for COM3. The two fixed modes go against the machine
// in their rows, which shows that the mode wins. In the rows, the vector is the IRQ plus 8.
TEST_F(Probe, OpenCopiesTheCom34SetItIsToldTo) {
    struct Case {
        uint8_t mode;
        uint8_t model;
        int submodel;
        uint8_t comIndex;
        ComAddress expected;
    };
    const Case cases[] = {
        {COM34_BY_MACHINE, 0xFC, -1, 2, {0x3E8, 4, 0x0C}},
        {COM34_BY_MACHINE, 0xF8, 0, 2, {0x3220, 3, 0x0B}},
        {COM34_BY_MACHINE, 0xF8, 0, 3, {0x3228, 3, 0x0B}},
        {COM34_PS2_SET, 0xFC, -1, 3, {0x3228, 3, 0x0B}},
        {COM34_STANDARD_SET, 0xF8, 0, 3, {0x2E8, 3, 0x0B}},
        {COM34_LEAVE_TABLES, 0xF8, 0, 2, {0x1234, 7, 0x0F}},
    };
    for (const Case& c : cases) {
        UseMachine({Com(1, 0x3F8, 4)}, c.model, c.submodel);
        // A marker that is in neither set: it must survive COM34_LEAVE_TABLES and be replaced in
        // the other modes. Both this and the mode are set after UseMachine, which would overwrite
        // them.
        ComAddresses[c.comIndex] = {0x1234, 7, 0x0F};
        Com34Mode = c.mode;
        Port port = nullptr;
        // The open fails and port stays null; the table entry must have been updated all the same.
        OpenPortKeepLine(port, c.comIndex, 100, 100);   // no UART there: only the tables matter
        const ComAddress& entry = ComAddresses[c.comIndex];
        EXPECT_EQ(entry.BaseAddress, c.expected.BaseAddress) << "mode " << int{c.mode} << " COM" << c.comIndex + 1;
        EXPECT_EQ(entry.Irq, c.expected.Irq);
        EXPECT_EQ(entry.Vector, c.expected.Vector);
    }
}

TEST_F(Probe, SetPortAddressDerivesTheMissingHalf) {
    struct Case {
        uint8_t comIndex;
        uint16_t base;
        uint8_t irq, vector;
        ComAddress expected;
    };
    // A zero means "not given". IRQs 0-7 map to vectors 08h-0Fh and 8-15 to 70h-77h, so IRQ 5
    // gives 0Dh, IRQ 11 gives 73h, and vector 72h gives IRQ 10. A base of 0 keeps the table's
    // address, and with both IRQ and vector 0 the entry keeps its own pair, as in the last row.
    const Case cases[] = {
        {1, 0x2F8, 5, 0, {0x2F8, 5, 0x0D}},
        {0, 0, 0, 0x72, {0x3F8, 10, 0x72}},
        {0, 0, 11, 0, {0x3F8, 11, 0x73}},
        {1, 0, 0, 0x0F, {0x2F8, 7, 0x0F}},
        {4, 0x4000, 0, 0, {0x4000, 3, 0x0B}},
    };
    for (const Case& c : cases) {
        // Restored for each row, because a zero argument falls back on what the table holds.
        ComAddresses = DEFAULT_COM_ADDRESSES;
        SetPortAddress(c.comIndex, c.base, c.irq, c.vector);
        EXPECT_EQ(PortStatus, 0);
        const ComAddress& entry = ComAddresses[c.comIndex];
        EXPECT_EQ(entry.BaseAddress, c.expected.BaseAddress);
        EXPECT_EQ(entry.Irq, c.expected.Irq) << "vector " << int{c.vector};
        EXPECT_EQ(entry.Vector, c.expected.Vector) << "irq " << int{c.irq};
    }
    // The rows above touched only COM1, COM2 and COM5, so the mode has not moved. Setting COM4
    // must switch it to COM34_LEAVE_TABLES, or the next open could replace the address just given
    // with one from a set.
    EXPECT_EQ(Com34Mode, COM34_BY_MACHINE);
    SetPortAddress(3, 0x2E8, 0, 0);
    EXPECT_EQ(Com34Mode, COM34_LEAVE_TABLES);
}

TEST_F(Probe, SetPortAddressRefusesWhatNoIrqServes) {
    ComAddresses = DEFAULT_COM_ADDRESSES;
    // IRQ 16 is past the last one, vectors 30h and 05h lie outside both ranges (08h-0Fh and
    // 70h-77h), and index 8 is past COM8 although its IRQ 4 is valid.
    for (const auto& [comIndex, irq, vector] :
         {std::tuple<uint8_t, uint8_t, uint8_t>{0, 16, 0}, {0, 0, 0x30}, {0, 0, 0x05}, {8, 4, 0}}) {
        SetPortAddress(comIndex, 0x1000, irq, vector);
        EXPECT_EQ(PortStatus, STATUS_BAD_ARGUMENT) << int{irq} << " " << int{vector};
    }
    // The base 1000h was given each time, so a call that stored it before checking the rest would
    // show up here.
    EXPECT_EQ(ComAddresses, DEFAULT_COM_ADDRESSES);
}

}  // namespace
