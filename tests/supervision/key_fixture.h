// Shared set-up of the key-input and display-file tests: a fresh session,
// local screen and keyboard, and a caller's line of the tests' own in the
// driver-operation table. The line records every byte sent and every change
// of DTR, reports carrier as told, and delivers scripted bytes, each after a
// given number of ByteReady polls, so sequences can arrive split. A hook run
// on every poll lets a test act in the middle of a wait (push a local key,
// feed a byte once a warning is out). The clock can be set and sped up.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comm/modem.h"
#include "comm/timers.h"
#include "comm/port.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/text_screen.h"
#include "platform/program.h"
#include "runtime/output/local_console.h"
#include "runtime/output/print.h"
#include "runtime/output/shared_files.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"
#include "runtime/runtime_init.h"

struct IncomingByte {
    uint8_t byte;
    int pollsBeforeReady = 0;  // ByteReady answers false this many times first
    bool readError = false;    // GetByte reports an overrun for this one
};

struct FakeCallerLine {
    std::string sent;
    std::deque<IncomingByte> incoming;
    bool carrier = true;
    int byteReadyCalls = 0;
    int inputFlushes = 0;
    std::vector<bool> dtrLevels;   // DTR as set by each SetModemLines call
    std::function<void()> onPoll;  // run at every ByteReady
    std::function<void()> onCarrierLook;   // run at every modem status read
    std::function<bool()> room;    // TransmitReady's answer (always room when empty)
};

inline FakeCallerLine callerLine;

inline void FakePutByte(Port, uint8_t byte) { callerLine.sent += static_cast<char>(byte); }
inline bool FakeTransmitReady(Port) { return !callerLine.room || callerLine.room(); }
inline uint8_t FakeReadModemStatus(Port) {
    if (callerLine.onCarrierLook) callerLine.onCarrierLook();
    return callerLine.carrier ? MODEM_DCD : 0;
}

inline bool FakeByteReady(Port) {
    ++callerLine.byteReadyCalls;
    if (callerLine.onPoll) callerLine.onPoll();
    if (callerLine.incoming.empty()) return false;
    IncomingByte& next = callerLine.incoming.front();
    if (next.pollsBeforeReady > 0) {
        --next.pollsBeforeReady;
        return false;
    }
    return true;
}

inline void FakeGetByte(Port, uint8_t& byte) {
    byte = 0;
    if (callerLine.incoming.empty() || callerLine.incoming.front().pollsBeforeReady > 0) {
        PortStatus = STATUS_BUFFER_EMPTY;
        return;
    }
    const IncomingByte next = callerLine.incoming.front();
    callerLine.incoming.pop_front();
    PortStatus = next.readError ? static_cast<uint16_t>(STATUS_OVERRUN + STATUS_REPORTED_CLASS) : STATUS_SUCCESS;
    byte = next.readError ? 0x5A : next.byte;
}

// Discards what has arrived; bytes still on their way stay.
inline void FakeFlushBuffers(Port, bool flushIn, bool) {
    if (!flushIn) return;
    ++callerLine.inputFlushes;
    while (!callerLine.incoming.empty() && callerLine.incoming.front().pollsBeforeReady == 0) {
        callerLine.incoming.pop_front();
    }
}

inline void FakeSetModemLines(Port port, bool dtr, bool rts) {
    callerLine.dtrLevels.push_back(dtr);
    port->ModemControl = static_cast<uint8_t>((dtr ? MODEM_CONTROL_DTR : 0) | (rts ? MODEM_CONTROL_RTS : 0));
}

// Sets the emulated clock ("YYYY-MM-DD HH:MM:SS*SPEED") for one test.
inline void SetClock(const std::string& setting) {
    setenv("MORVAK_CLOCK", setting.c_str(), 1);
    platform::ResetClock();
}
inline void RealClock() {
    unsetenv("MORVAK_CLOCK");
    platform::ResetClock();
}

// The exit level the call ended with, or nothing when it returned.
template <typename Body>
std::optional<int> EndLevelOf(Body body) {
    try {
        body();
    } catch (const dos::ProgramEnd& end) {
        return end.level;
    }
    return std::nullopt;
}

inline int CountOf(const std::string& haystack, const std::string& needle) {
    int count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

class KeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        callerLine = FakeCallerLine{};
        dos::ResetProgram();
        RemoveRuntimeHooks();
        ResetRuntime();
        pc::ResetScreen();
        SetBeepProcedure([] {});
        while (pc::KeyPressed()) pc::ReadKey();
        DriverOperationTable fake = NullDriverOperations();
        fake.PutByte = FakePutByte;
        fake.TransmitReady = FakeTransmitReady;
        fake.ReadModemStatus = FakeReadModemStatus;
        fake.ByteReady = FakeByteReady;
        fake.GetByte = FakeGetByte;
        fake.FlushBuffers = FakeFlushBuffers;
        fake.SetModemLines = FakeSetModemLines;
        DriverOperations = fake;
        // Five times real speed from a minute's start: no test lasts into
        // the next minute, the hang-up's DTR pause passes quickly, and a
        // wait that a fault leaves without its key ends by inactivity
        // within 36 s instead of hanging the test.
        SetClock("2026-03-02 10:00:00*5");
        Session.TimeLimitCheck = false;
    }
    void TearDown() override {
        InstallNullDriver();
        RemoveRuntimeHooks();
        ResetRuntime();
        dos::ResetProgram();
        RealClock();
    }

    // A remote session on the fake line, with a modem object to hang up.
    void GoRemote(bool ansi = true) {
        Session.LocalMode = false;
        Session.AnsiMode = ansi;
        Session.CarrierCheck = true;
        Session.Port = &port_;
        modem_.ModemPort = &port_;
        Session.Modem = &modem_;
    }
    // The caller's time counted from the clock's current minute.
    static void GiveCallerMinutes(int16_t minutes) {
        const dos::TimeOfDay now = dos::GetTime();
        Session.DropFileLoaded = true;
        Session.TimeLimitCheck = true;
        Session.MinutesAtStart = minutes;
        Session.StartHour = now.hour;
        Session.StartMinute = now.minute;
    }
    static void Receive(std::string_view bytes, int pollsBeforeFirst = 0) {
        for (char c : bytes) {
            callerLine.incoming.push_back({static_cast<uint8_t>(c), pollsBeforeFirst});
            pollsBeforeFirst = 0;
        }
    }
    static void PushLocal(std::string_view characters) {
        for (char c : characters) pc::PushKey(static_cast<uint8_t>(c));
    }
    static std::string RowText(int row, int column, int count) {
        std::string out;
        for (int c = column; c < column + count; ++c) {
            out += static_cast<char>(pc::VideoMemory()[(row - 1) * pc::SCREEN_COLUMNS + (c - 1)].character);
        }
        return out;
    }

    static bool ScreenHolds(const std::string& text) {
        for (int row = 1; row <= pc::ScreenRows(); ++row) {
            if (RowText(row, 1, pc::SCREEN_COLUMNS).find(text) != std::string::npos) return true;
        }
        return false;
    }

    PortRecord port_;
    ModemRecord modem_;
};

// The clock at 200 times real speed (a minute passes in 0.3 s), with the
// emulated seconds counted from the start, for the watches that take minutes.
class FastClockKeyTest : public KeyTest {
protected:
    void SetUp() override {
        KeyTest::SetUp();
        SetClock("2026-03-02 10:00:00*200");
        NewTimerSecs(sinceStart_, 0);
    }
    int32_t SecondsSinceStart() const { return ElapsedSecs(sinceStart_); }

    Timer sinceStart_;
};
