// Shared set-up of the output tests: a fresh local screen and interpreter,
// a fresh session, and a fake port driver of the tests' own installed in the
// driver-operation table. The fake records every byte handed to PutByte,
// reports carrier as told, and can refuse TransmitReady a given number of
// times before it accepts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "comm/port.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/text_screen.h"
#include "runtime/output/local_console.h"
#include "runtime/output/print.h"
#include "runtime/session/session_state.h"
#include "runtime/runtime_init.h"

struct FakeLine {
    std::string sent;            // bytes handed to PutByte, in order
    bool carrier = true;
    int refusalsLeft = 0;        // TransmitReady answers false this many more times
    int transmitReadyCalls = 0;
    int inputFlushes = 0;
    int beeps = 0;
};

inline FakeLine fakeLine;

inline void FakePutByte(Port, uint8_t byte) { fakeLine.sent += static_cast<char>(byte); }
inline bool FakeTransmitReady(Port) {
    ++fakeLine.transmitReadyCalls;
    if (fakeLine.refusalsLeft > 0) {
        --fakeLine.refusalsLeft;
        return false;
    }
    return true;
}
inline uint8_t FakeReadModemStatus(Port port) {
    return static_cast<uint8_t>((port->ModemStatus & 0x0F) | (fakeLine.carrier ? MODEM_DCD : 0));
}
inline void FakeFlushBuffers(Port, bool flushIn, bool) {
    if (flushIn) ++fakeLine.inputFlushes;
}
inline void CountBeep() { ++fakeLine.beeps; }

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeLine = FakeLine{};
        RemoveRuntimeHooks();
        ResetRuntime();
        pc::ResetScreen();
        SetBeepProcedure(CountBeep);
        while (pc::KeyPressed()) pc::ReadKey();
        DriverOperationTable fake = NullDriverOperations();
        fake.PutByte = FakePutByte;
        fake.TransmitReady = FakeTransmitReady;
        fake.ReadModemStatus = FakeReadModemStatus;
        fake.FlushBuffers = FakeFlushBuffers;
        DriverOperations = fake;
    }
    void TearDown() override {
        InstallNullDriver();
        RemoveRuntimeHooks();
        ResetRuntime();
    }

    // A remote session on the fake port.
    void GoRemote(bool ansi = true) {
        Session.LocalMode = false;
        Session.AnsiMode = ansi;
        Session.CarrierCheck = true;
        Session.Port = &port_;
    }

    static pc::Cell CellAt(int column, int row) {
        return pc::VideoMemory()[(row - 1) * pc::SCREEN_COLUMNS + (column - 1)];
    }
    // Characters of one screen row from `column`, `count` cells.
    static std::string RowText(int row, int column = 1, int count = pc::SCREEN_COLUMNS) {
        std::string out;
        for (int c = column; c < column + count; ++c) out += static_cast<char>(CellAt(c, row).character);
        return out;
    }
    static void Feed(std::string_view bytes) {
        for (char c : bytes) LocalWriteChar(static_cast<uint8_t>(c));
    }

    PortRecord port_;
};
