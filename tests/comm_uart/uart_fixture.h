// A freshly built emulated PC for each test, its COM ports wired to
// TestLines, the UART driver installed and its tables at their defaults.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"
#include "tests/comm_uart/test_line.h"

inline pc::ComPortDescription Com(int number, uint16_t base, int irq, pc::UartType type = pc::UartType::Uart16550A,
                                  bool fifoOn = false) {
    pc::ComPortDescription com;
    com.comNumber = number;
    com.baseAddress = base;
    com.irq = irq;
    com.type = type;
    com.line.fifoOn = fifoOn;
    com.lineDescription.clear();
    return com;
}

// Reads the divisor latch the way a program would.
inline uint16_t DivisorAt(uint16_t base) {
    const uint8_t lineControl = pc::InPort(static_cast<uint16_t>(base + 3));
    // Bit 7 of line control puts the divisor latch in place of the registers at base and base + 1,
    // so it must be set before the two reads below. A divisor of 11520 then reads as 00h and 2Dh.
    pc::OutPort(static_cast<uint16_t>(base + 3), lineControl | 0x80);
    const uint16_t divisor =
        static_cast<uint16_t>(pc::InPort(base) | pc::InPort(static_cast<uint16_t>(base + 1)) << 8);
    // Writing the saved value back closes the latch; left open, the next access to base would
    // reach the divisor and not the data register.
    pc::OutPort(static_cast<uint16_t>(base + 3), lineControl);
    return divisor;
}

class UartFixture : public ::testing::Test {
protected:
    void SetUp() override { UseMachine({Com(1, 0x3F8, 4)}); }
    void TearDown() override {
        CloseOpenPorts();
        pc::ResetMachine(pc::MachineDescription{});   // no connection outlives the test
        ComAddresses = DEFAULT_COM_ADDRESSES;          // nor a test's own port addresses
    }

    // Can be called again in the middle of a test. It resets ComAddresses and Com34Mode, so a test
    // must set its own values after this call.
    void UseMachine(const std::vector<pc::ComPortDescription>& ports, uint8_t model = 0xFC, int submodel = -1) {
        CloseOpenPorts();
        pc::MachineDescription machine;
        machine.comPorts = ports;
        machine.modelByte = model;
        machine.hasSubmodel = submodel >= 0;
        // The default of -1 gives a machine with hasSubmodel false; the byte is then just a
        // filler.
        machine.submodelByte = static_cast<uint8_t>(submodel < 0 ? 0 : submodel);
        pc::ResetMachine(machine);
        InstallUartDriver();
        OpenPortsTable.fill(nullptr);
        ComAddresses = DEFAULT_COM_ADDRESSES;
        Com34Mode = COM34_BY_MACHINE;
        PortStatus = 0;
        // The old pointers belong to the previous machine's lines and must not be used once it is
        // replaced.
        lines.clear();
        for (const pc::ComPortDescription& com : ports) {
            auto line = std::make_unique<TestLine>();
            lines[com.comNumber] = line.get();
            pc::ConnectLine(com.comNumber - 1, std::move(line));
        }
    }

    // Lets the machine move bytes and deliver interrupts until `done` or the
    // passes run out; false when they ran out.
    template <typename Done>
    static bool RunUntil(Done done, int passes = 200000) {
        for (int pass = 0; pass < passes; ++pass) {
            if (done()) return true;
            pc::DeliverPendingInterrupts();
        }
        // One more look, so that a condition met by the very last pass still counts.
        return done();
    }
    static void Run(int passes = 64) {
        for (int pass = 0; pass < passes; ++pass) pc::DeliverPendingInterrupts();
    }

    Port OpenCom1(uint16_t inSize = 5000, uint16_t outSize = 5000) {
        Port port = nullptr;
        OpenPortKeepLine(port, 0, inSize, outSize);
        EXPECT_EQ(PortStatus, 0);
        return port;
    }

    // Waits until `count` bytes are in the receive ring.
    bool ReceiveCount(Port port, uint16_t count) {
        return RunUntil([&] { return port->InCount >= count; });
    }

    // Stops at the first moment ByteReady says no, so bytes still on their way are not waited for;
    // use ReceiveCount first when a known number is due.
    std::vector<uint8_t> TakeAll(Port port) {
        std::vector<uint8_t> bytes;
        while (ByteReady(port)) {
            uint8_t byte = 0;
            GetByte(port, byte);
            bytes.push_back(byte);
        }
        return bytes;
    }

    // Throws std::out_of_range for a COM number the current machine was not given.
    TestLine& Line(int comNumber = 1) { return *lines.at(comNumber); }

    std::map<int, TestLine*> lines;
};

// With the default start the values run from 20h to 79h and repeat every 90 bytes, so a lost or
// swapped byte shows up in a comparison.
inline std::vector<uint8_t> Sequence(std::size_t count, uint8_t first = 0x20) {
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i % 90);
    return bytes;
}
