// The FOSSIL driver's side of interrupt 14h, against a stand-in resident
// driver that records every call and answers what the test tells it to:
// the exact functions and arguments each operation uses, and how the
// answers become results and status codes.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "comm/block_writes.h"
#include "comm/fossil_driver.h"
#include "comm/port.h"
#include "comm/port_waits.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"

namespace {

// What the stand-in answers, and what it was asked.
struct StubFossil {
    bool present = true;
    uint16_t inputSize = 1000, inputFree = 1000, outputSize = 1000, outputFree = 1000;
    uint8_t lineSetting = 0x23;     // 38400 8N1
    std::deque<uint8_t> input;
    bool acceptsBytes = true;
    bool receiveTimesOut = false;
    uint8_t modemStatus = 0xB0;
    int refuseSend = -1;            // the send (01h or 0Bh, counted from 0) refused, -1 none
    bool sendStatusCounts = false;  // a send's AL is modemStatus plus the sends so far
    int sends = 0;
    std::vector<pc::Registers> calls;

    std::vector<uint8_t> Functions() const {
        std::vector<uint8_t> functions;
        for (const pc::Registers& call : calls) functions.push_back(call.AH());
        return functions;
    }
    int CountOf(uint8_t function) const {
        int count = 0;
        for (const pc::Registers& call : calls) count += call.AH() == function;
        return count;
    }
    const pc::Registers& Last() const { return calls.back(); }
};

StubFossil stub;

void PutWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void StubService(pc::Registers& r) {
    stub.calls.push_back(r);
    if (!stub.present) return;
    const uint8_t lineStatus = static_cast<uint8_t>((stub.input.empty() ? 0 : 0x01) | 0x60);
    switch (r.AH()) {
        case 0x00: r.SetAH(lineStatus); r.SetAL(stub.modemStatus); break;
        case 0x01:
            r.SetAH(static_cast<uint8_t>(lineStatus | (stub.sends == stub.refuseSend ? 0x80 : 0)));
            r.SetAL(static_cast<uint8_t>(stub.modemStatus + (stub.sendStatusCounts ? stub.sends : 0)));
            ++stub.sends;
            break;
        case 0x02:
            if (stub.receiveTimesOut || stub.input.empty()) {
                r.SetAH(0x87);
            } else {
                r.SetAL(stub.input.front());
                stub.input.pop_front();
                r.SetAH(0x60);
            }
            break;
        case 0x03: r.SetAH(lineStatus); r.SetAL(stub.modemStatus); break;
        case 0x04: r.ax = 0x1954; break;
        case 0x0B: r.ax = stub.acceptsBytes && stub.sends++ != stub.refuseSend ? 1 : 0; break;
        case 0x0C:
            if (stub.input.empty()) {
                r.ax = 0xFFFF;
            } else {
                r.SetAH(0x61);
                r.SetAL(stub.input.front());
            }
            break;
        case 0x1B: {
            uint8_t block[19] = {19, 0, 5, 0};
            PutWord(block + 8, stub.inputSize);
            PutWord(block + 10, stub.inputFree);
            PutWord(block + 12, stub.outputSize);
            PutWord(block + 14, stub.outputFree);
            block[18] = stub.lineSetting;
            pc::WriteMemory(r.es, r.di, block, static_cast<uint16_t>(r.cx < 19 ? r.cx : 19));
            r.ax = 19;
            break;
        }
        default: break;
    }
}

class FossilCalls : public ::testing::Test {
protected:
    void SetUp() override {
        pc::ResetMachine(pc::MachineDescription{});
        previous_ = pc::SoftwareInterruptServiceOf(0x14);
        pc::RegisterSoftwareInterrupt(0x14, StubService);
        stub = StubFossil{};
        OpenPortsTable.fill(nullptr);
        InstallNullDriver();
        InstallFossilDriver();
        PortStatus = 0;
    }
    void TearDown() override {
        CloseOpenPorts();
        pc::RegisterSoftwareInterrupt(0x14, previous_);
    }

    Port Open(uint8_t comIndex = 0) {
        Port port = nullptr;
        OpenPortKeepLine(port, comIndex, 5000, 5000);
        EXPECT_EQ(PortStatus, 0);
        stub.calls.clear();
        return port;
    }

    pc::SoftwareInterruptService previous_ = nullptr;
};

TEST_F(FossilCalls, OpenInitialisesAndReadsTheLine) {
    Port port = nullptr;
    OpenPortKeepLine(port, 1, 10, 10);
    ASSERT_EQ(PortStatus, 0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(stub.Functions(), (std::vector<uint8_t>{0x04, 0x1B}));
    EXPECT_EQ(stub.calls[0].bx, 0);
    EXPECT_EQ(stub.calls[0].dx, 1);
    EXPECT_EQ(stub.calls[1].cx, 21);
    EXPECT_EQ(port->Baud, 38400);
    EXPECT_EQ(port->TableSlot, 9);
    EXPECT_EQ(OpenPortsTable[9], port);
    EXPECT_EQ(port->InSize, 65535);
    EXPECT_EQ(port->OutSize, 65535);
    EXPECT_EQ(port->Options, 0x0077 | 0xA000);
    EXPECT_FALSE(port->OwnRings);
    EXPECT_FALSE(port->BufferedTransmit);
}

TEST_F(FossilCalls, NoResidentDriverMeans2950) {
    stub.present = false;
    Port port = nullptr;
    OpenPortKeepLine(port, 0, 10, 10);
    EXPECT_EQ(PortStatus, STATUS_NO_FOSSIL);
    EXPECT_EQ(port, nullptr);
}

TEST_F(FossilCalls, PortsTakeEntriesNineToThirtySix) {
    std::vector<Port> ports(28, nullptr);
    for (Port& port : ports) {
        OpenPortKeepLine(port, 0, 10, 10);
        ASSERT_EQ(PortStatus, 0);
    }
    EXPECT_EQ(ports.back()->TableSlot, 36);
    Port extra = nullptr;
    OpenPortKeepLine(extra, 0, 10, 10);
    EXPECT_EQ(PortStatus, STATUS_NO_FREE_SLOT);
    EXPECT_EQ(extra, nullptr);
    ClosePort(ports[3]);
    EXPECT_EQ(ports[3], nullptr);
    EXPECT_EQ(OpenPortsTable[12], nullptr);
}

TEST_F(FossilCalls, SetLineBuildsTheSettingOrRefusesIt) {
    struct Case {
        int32_t baud;
        uint8_t parity, dataBits, stopBits;
        uint16_t status;
        uint8_t setting;   // AL of function 00h when it is called
    };
    const Case cases[] = {
        {2400, 0, 8, 1, 0, 0xA3},  {38400, 2, 7, 1, 0, 0x3A}, {19200, 1, 8, 2, 0, 0x0F},
        {300, 0, 5, 1, 0, 0x40},   {57600, 0, 8, 1, STATUS_BAD_SPEED, 0}, {14400, 0, 8, 1, STATUS_BAD_SPEED, 0},
        {9600, 3, 8, 1, STATUS_BAD_PARITY, 0}, {9600, 4, 8, 1, STATUS_BAD_PARITY, 0},
    };
    Port port = Open();
    for (const Case& c : cases) {
        stub.calls.clear();
        SetLine(port, c.baud, c.parity, c.dataBits, c.stopBits);
        EXPECT_EQ(PortStatus, c.status) << c.baud << " parity " << int{c.parity};
        if (c.status != 0) {
            EXPECT_TRUE(stub.calls.empty());
            continue;
        }
        ASSERT_EQ(stub.Functions(), std::vector<uint8_t>{0x00});
        EXPECT_EQ(stub.Last().AL(), c.setting) << c.baud;
        EXPECT_EQ(port->Baud, c.baud);
    }
}

TEST_F(FossilCalls, SpeedZeroUsesTheStoredSpeed) {
    Port port = Open();
    port->Baud = 14400;   // a speed without a code of its own
    SetLine(port, 0, 0, 8, 1);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(stub.Last().AL() >> 5, 0) << "code 0, 19200";
    EXPECT_EQ(port->Baud, 14400);
    port->Baud = 2400;
    SetLine(port, 0, 0, 8, 1);
    EXPECT_EQ(stub.Last().AL() >> 5, 5);
}

TEST_F(FossilCalls, ALineSettingNobodyTakesIs8900) {
    Port port = Open();
    stub.present = false;
    SetLine(port, 9600, 0, 8, 1);
    EXPECT_EQ(PortStatus, STATUS_LINE_NOT_TAKEN);
    Port second = nullptr;
    stub.present = true;
    OpenPort(second, 0, 57600, 0, 8, 1, 10, 10, DEFAULT_FOSSIL_OPTIONS);
    EXPECT_EQ(PortStatus, STATUS_BAD_SPEED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(OpenPortsTable[10], nullptr);
}

TEST_F(FossilCalls, OutBufferFreeIsAllOrNothingAtNinetyPercent) {
    struct Case {
        uint16_t size, freeBytes;
        uint16_t outFree, outUsed;
    };
    const Case cases[] = {
        {1000, 900, 0, 100}, {1000, 901, 65535, 99}, {1000, 1000, 65535, 0},
        {1000, 999, 65535, 0},   // one short of empty counts as empty
        {0, 0, 0, 0},
    };
    Port port = Open();
    for (const Case& c : cases) {
        stub.outputSize = c.size;
        stub.outputFree = c.freeBytes;
        EXPECT_EQ(OutBufferFree(port), c.outFree) << c.freeBytes << " of " << c.size;
        EXPECT_EQ(OutBufferUsed(port), c.outUsed) << c.freeBytes << " of " << c.size;
    }
    SetPortOptions(port, OPT_FOSSIL_RAW_FREE);
    stub.outputSize = 1000;
    stub.outputFree = 999;
    EXPECT_EQ(OutBufferFree(port), 1000);
    stub.outputFree = 500;
    EXPECT_EQ(OutBufferFree(port), 500);
    stub.inputSize = 1000;
    stub.inputFree = 300;
    EXPECT_EQ(InBufferUsed(port), 700);
}

TEST_F(FossilCalls, GetByteNeverWaitsForAByte) {
    Port port = Open();
    uint8_t byte = 42;
    GetByte(port, byte);
    EXPECT_EQ(PortStatus, STATUS_BUFFER_EMPTY + STATUS_REPORTED_CLASS);
    EXPECT_EQ(byte, 42) << "unchanged";
    EXPECT_EQ(stub.CountOf(0x02), 0);
    stub.input = {'k'};
    GetByte(port, byte);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(byte, 'k');
    EXPECT_EQ(stub.Functions(), (std::vector<uint8_t>{0x03, 0x03, 0x02}));
    stub.input = {'t'};
    stub.receiveTimesOut = true;
    GetByte(port, byte);
    EXPECT_EQ(PortStatus, STATUS_TIMED_OUT + STATUS_REPORTED_CLASS);
    EXPECT_EQ(byte, 255);
}

TEST_F(FossilCalls, PeekSeesOnlyTheNextByte) {
    Port port = Open();
    uint8_t byte = 0;
    PeekByte(port, byte, 1);
    EXPECT_EQ(PortStatus, STATUS_BUFFER_EMPTY + STATUS_REPORTED_CLASS);
    stub.input = {'a', 'b'};
    PeekByte(port, byte, 2);
    EXPECT_EQ(PortStatus, STATUS_BAD_ARGUMENT + STATUS_REPORTED_CLASS);
    EXPECT_EQ(byte, 255);
    PeekByte(port, byte, 1);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(port->LineStatus, 0x61);
    EXPECT_EQ(stub.CountOf(0x0C), 2) << "N = 2 asks nothing";
}

TEST_F(FossilCalls, PutByteWaitsOrNotByTheOption) {
    Port port = Open();
    PutByte(port, 'w');
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(stub.Last().AH(), 0x01);
    EXPECT_EQ(stub.Last().AL(), 'w');
    EXPECT_EQ(port->ModemStatus, 0xB0);
    ClearPortOptions(port, OPT_FOSSIL_WAIT_SEND);
    PutByte(port, 'n');
    EXPECT_EQ(stub.Last().AH(), 0x0B);
    EXPECT_EQ(PortStatus, 0);
    stub.acceptsBytes = false;
    PutByte(port, 'n');
    EXPECT_EQ(PortStatus, STATUS_BUFFER_FULL + STATUS_REPORTED_CLASS);
}

TEST_F(FossilCalls, StatusComesFromTheDriverEveryTime) {
    Port port = Open();
    EXPECT_TRUE(CarrierDetect(port));
    stub.modemStatus = 0x30;
    EXPECT_FALSE(CarrierDetect(port));
    EXPECT_TRUE(TransmitReady(port));
    EXPECT_EQ(ReadLineStatus(port), 0x60);
    EXPECT_EQ(stub.CountOf(0x03), 4);
}

TEST_F(FossilCalls, FlowControlCallsCombineBothKinds) {
    Port port = Open();
    SetHardwareFlow(port, true, 4000, 500, 0x02);
    EXPECT_EQ(PortStatus, STATUS_BAD_ARGUMENT) << "RTS without CTS";
    EXPECT_TRUE(stub.calls.empty());
    SetHardwareFlow(port, true, 4000, 500, 0x0A);
    EXPECT_EQ(stub.Last().AL(), 0x02);
    EXPECT_EQ(HardwareFlowState(port), 1);
    SetSoftwareFlow(port, true, 0, 0, 0x03);
    EXPECT_EQ(stub.Last().AL(), 0x0B);
    EXPECT_EQ(SoftwareFlowState(port), 1);
    SetHardwareFlow(port, false, 0, 0, 0);
    EXPECT_EQ(stub.Last().AL(), 0x09) << "the XON/XOFF bits stay";
    SetSoftwareFlow(port, false, 0, 0, 0x03);
    EXPECT_EQ(stub.Last().AL(), 0x00);
    EXPECT_EQ(SoftwareFlowState(port), 0);
    EXPECT_EQ(HardwareFlowState(port), 0);
    EXPECT_EQ(stub.CountOf(0x0F), 4);
}

TEST_F(FossilCalls, DtrPurgeAndClose) {
    Port port = Open(2);
    SetDTR(port, false);
    EXPECT_EQ(stub.Last().AH(), 0x06);
    EXPECT_EQ(stub.Last().AL(), 0);
    EXPECT_EQ(stub.Last().dx, 2);
    EXPECT_EQ(port->ModemControl & MODEM_CONTROL_DTR, 0);
    FlushBuffers(port, true, true);
    EXPECT_EQ(stub.Functions(), (std::vector<uint8_t>{0x06, 0x0A, 0x09}));
    DrainOutput(port, 1000);   // returns at once: nothing is counted here
    EXPECT_EQ(PortStatus, 0);
    stub.calls.clear();
    ClosePort(port);
    EXPECT_EQ(stub.Functions(), std::vector<uint8_t>{0x05}) << "no DTR call on close";
    EXPECT_EQ(port, nullptr);
}

TEST_F(FossilCalls, WhatAFossilCannotDoIs18911) {
    Port port = Open();
    SendBreak(port);
    EXPECT_EQ(PortStatus, 18911);
    SetFlowChars(port, 1, 2, true);
    EXPECT_EQ(PortStatus, 18911);
    bool dtr = false, rts = false;
    GetModemLines(port, dtr, rts);
    EXPECT_EQ(PortStatus, 18911);
    EXPECT_TRUE(dtr && rts);
    SetPortAddress(0, 0x3F8, 4, 0);
    EXPECT_EQ(PortStatus, 18911);
    PortState state;
    SavePortState(port, state);
    DeactivatePort(port, true);
    RestorePortState(port, state);
    ActivatePort(port, true);
    EXPECT_TRUE(stub.calls.empty()) << "the shell needs nothing from the driver";
}

TEST_F(FossilCalls, InstallLeavesStartTransmitAlone) {
    const auto before = DriverOperations.StartTransmit;
    InstallFossilDriver();
    EXPECT_EQ(DriverOperations.StartTransmit, before);
    EXPECT_EQ(before, NullDriverOperations().StartTransmit);
}

// Block writes take the driver's own loop of sends; a PutByte wrapped in the
// slot takes the byte-by-byte road. Both must make the same calls and end
// alike: bytes sent, status, status words, what the error hook saw.
struct BlockCase {
    const char* what;
    bool waits;
    int refuseSend;      // -1: every byte taken
    bool hookClears;     // the error hook sets PortStatus back to success
};

struct BlockOutcome {
    std::vector<std::pair<uint16_t, uint16_t>> calls;   // AX and DX of every call
    uint16_t sent = 0, status = 0;
    uint8_t modemStatus = 0, lineStatus = 0;
    std::vector<std::pair<uint8_t, uint8_t>> hookSaw;   // the status words at each report
};

Port hookedPort = nullptr;
bool hookClears = false;
std::vector<std::pair<uint8_t, uint8_t>> hookSaw;

void Hook(void*, uint16_t&) {
    hookSaw.emplace_back(hookedPort->ModemStatus, hookedPort->LineStatus);
    if (hookClears) PortStatus = 0;
}

void FossilPutByteWrapped(Port port, uint8_t byte);
void (*wrappedPutByte)(Port, uint8_t) = nullptr;
void FossilPutByteWrapped(Port port, uint8_t byte) { wrappedPutByte(port, byte); }

class FossilBlocks : public FossilCalls, public ::testing::WithParamInterface<BlockCase> {
protected:
    BlockOutcome Write(bool byteByByte) {
        const BlockCase& c = GetParam();
        stub = StubFossil{};
        Port port = Open(2);
        if (!c.waits) ClearPortOptions(port, OPT_FOSSIL_WAIT_SEND);
        stub.refuseSend = c.refuseSend;
        stub.sendStatusCounts = true;
        port->ModemStatus = port->LineStatus = 0x5A;
        hookedPort = port;
        hookClears = c.hookClears;
        hookSaw.clear();
        port->ErrorHook = Hook;
        wrappedPutByte = DriverOperations.PutByte;
        if (byteByByte) DriverOperations.PutByte = FossilPutByteWrapped;
        const uint8_t bytes[] = "ten bytes!";
        BlockOutcome outcome;
        PutBlock(port, bytes, 10, outcome.sent);
        DriverOperations.PutByte = wrappedPutByte;
        outcome.status = PortStatus;
        for (const pc::Registers& call : stub.calls) outcome.calls.emplace_back(call.ax, call.dx);
        outcome.modemStatus = port->ModemStatus;
        outcome.lineStatus = port->LineStatus;
        outcome.hookSaw = hookSaw;
        ClosePort(port);
        return outcome;
    }
};

TEST_P(FossilBlocks, TheDriversLoopDoesWhatPutByteForEachByteDoes) {
    const BlockOutcome loop = Write(false);
    const BlockOutcome each = Write(true);
    EXPECT_EQ(loop.calls, each.calls);
    EXPECT_EQ(loop.sent, each.sent);
    EXPECT_EQ(loop.status, each.status);
    EXPECT_EQ(loop.modemStatus, each.modemStatus);
    EXPECT_EQ(loop.lineStatus, each.lineStatus);
    EXPECT_EQ(loop.hookSaw, each.hookSaw);
    // The cases reach what they are about.
    const BlockCase& c = GetParam();
    EXPECT_EQ(each.calls.size(), c.refuseSend >= 0 && !c.hookClears ? c.refuseSend + 1u : 10u);
    EXPECT_EQ(each.hookSaw.size(), c.refuseSend >= 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FossilBlocks,
    ::testing::Values(BlockCase{"waiting_all_taken", true, -1, false}, BlockCase{"waiting_refused_first", true, 0, false},
                      BlockCase{"waiting_refused_fourth", true, 3, false},
                      BlockCase{"waiting_refused_last", true, 9, false},
                      BlockCase{"waiting_refused_hook_clears", true, 3, true},
                      BlockCase{"no_wait_all_taken", false, -1, false},
                      BlockCase{"no_wait_refused_fourth", false, 3, false},
                      BlockCase{"no_wait_refused_hook_clears", false, 3, true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
