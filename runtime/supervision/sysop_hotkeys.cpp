#include "runtime/supervision/sysop_hotkeys.h"

#include <algorithm>
#include <optional>
#include <random>

#include "base/exit_levels.h"
#include "comm/timers.h"
#include "platform/pc/clock.h"
#include "runtime/output/display_files.h"
#include "runtime/output/local_console.h"
#include "runtime/output/output_primitives.h"
#include "runtime/output/print.h"
#include "runtime/session/caller_session.h"
#include "runtime/session/door_lifecycle.h"
#include "runtime/session/ending_report.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/chat.h"
#include "runtime/supervision/file_prompts.h"
#include "runtime/supervision/key_input.h"
#include "runtime/supervision/screen_lines.h"
#include "runtime/supervision/status_bar.h"
#include "runtime/supervision/sysop_shell.h"
#include "runtime/supervision/sysop_tones.h"

namespace {

constexpr const char* BELL = "\x07";
constexpr uint16_t COUNTDOWN_STEP_MS = 200;
constexpr int GARBAGE_SHORTEST = 8;
constexpr int GARBAGE_LONGEST = 22;
constexpr int GARBAGE_FIRST_CHARACTER = 33;
constexpr int GARBAGE_LAST_CHARACTER = 254;

std::optional<std::mt19937> garbageSource;

std::mt19937& GarbageSource() {
    if (!garbageSource) {
        const dos::TimeOfDay now = dos::GetTime();
        SeedGarbage(((now.hour * 60u + now.minute) * 60u + now.second) * 100u + now.hundredths);
    }
    return *garbageSource;
}

// value + delta kept within low..high, but never moved against the
// direction of the step (see the header).
int StepWithin(int value, int delta, int low, int high) {
    const int stepped = std::clamp(value + delta, low, high);
    if (delta > 0 && stepped < value) return value;
    if (delta < 0 && stepped > value) return value;
    return stepped;
}

uint8_t Toggled(uint8_t flag) { return flag != 0 ? 0 : 1; }

void StepLevel(int delta) {
    const uint16_t level = CallerSecurityLevel();
    SetCallerSecurityLevel(static_cast<uint16_t>(StepWithin(level, delta, 0, HIGHEST_HOTKEY_LEVEL)));
    ShowLevelChange();
    HotkeyBeep();
}

void StepMinutes(int delta) {
    Session.MinutesAtStart = static_cast<int16_t>(StepWithin(Session.MinutesAtStart, delta, 0, MOST_MINUTES));
    ShowMinutesChange();
    HotkeyBeep();
}

void RaiseLevel() { StepLevel(LEVEL_STEP); }
void LowerLevel() { StepLevel(-LEVEL_STEP); }
void AddMinute() { StepMinutes(1); }
void TakeMinute() { StepMinutes(-1); }
void AddFiveMinutes() { StepMinutes(5); }
void TakeFiveMinutes() { StepMinutes(-5); }

void ToggleVip() {
    Session.Record.SetByte(drop_file::VIP, Toggled(Session.Record.GetByte(drop_file::VIP)));
    ShowVipChange();
    HotkeyBeep();
}

// The marker is drawn before the two-second sweep so the sysop sees the
// change at once.
void ToggleKillUser() {
    const bool wasSet = Session.Record.GetByte(drop_file::KILL_USER) != 0;
    Session.Record.SetByte(drop_file::KILL_USER, wasSet ? 0 : 1);
    ShowKillUserChange();
    FlagSweep(/*rising=*/wasSet);
}

void RingCallersBell() { Print(BELL); }

void QuitDoor() {
    SetColour(15, 0);
    ClearScreen();
    PrintLine(BELL);
    PrintLine(QUIT_DOOR_MESSAGE);
    PrintLine(Text(QUIT_DOOR_RETURN) + BoardName());
    for (char digit = '5'; digit >= '1'; --digit) {
        Print(Text() + digit + ' ');
        DelayMs(COUNTDOWN_STEP_MS);
    }
    Print("Poff!");
    ReportEnding("the sysop threw the caller out of the door", EXIT_QUIT_DOOR);
    EndDoor(EXIT_QUIT_DOOR);
}

void SendGarbage() {
    std::mt19937& source = GarbageSource();
    std::uniform_int_distribution<int> length(GARBAGE_SHORTEST, GARBAGE_LONGEST);
    std::uniform_int_distribution<int> character(GARBAGE_FIRST_CHARACTER, GARBAGE_LAST_CHARACTER);
    for (int count = length(source); count > 0; --count) Print(Text() + static_cast<char>(character(source)));
}


void LockOut() {
    SetCallerSecurityLevel(0);
    DisplayFile(Session.Host.TextFilePath() + LOCKOUT_FILE, false);
    ReportEnding("the sysop locked the caller out (security level 0) and hung up", 0);
    HangUpAndEnd();
}

void SysopHangUp() {
    ReportEnding("the sysop hung up on the caller", 0);
    HangUpAndEnd();
}

struct Hotkey {
    uint8_t code;
    bool withShift;   // acts only while a Shift key is down
    void (*action)();
};

constexpr Hotkey HOTKEYS[] = {
    {KEY_INSERT, true, ToggleVip},        {KEY_DELETE, true, ToggleKillUser},
    {KEY_HOME, true, RingCallersBell},    {KEY_END, true, ToggleScreenLines},
    {KEY_PAGE_UP, true, RaiseLevel},      {KEY_PAGE_DOWN, true, LowerLevel},
    {KEY_UP, true, AddMinute},            {KEY_DOWN, true, TakeMinute},
    {KEY_RIGHT, true, AddFiveMinutes},    {KEY_LEFT, true, TakeFiveMinutes},
    {KEY_ALT_C, false, RunChat},          {KEY_ALT_Q, false, QuitDoor},
    {KEY_ALT_H, false, SysopHangUp},     {KEY_ALT_G, false, SendGarbage},
    {KEY_ALT_T, false, TypeFilePrompt},   {KEY_ALT_S, false, ClearScreen},
    {KEY_ALT_J, false, DosShell},         {KEY_ALT_Z, false, SendFilePrompt},
    {KEY_ALT_L, false, LockOut},
};

}  // namespace

void SeedGarbage(uint32_t seed) { garbageSource.emplace(seed); }

bool HandleSysopKey(uint8_t& key) {
    if (key >= KEY_F1 && key <= KEY_F10) {
        ShowStatusPage(static_cast<uint8_t>(key - KEY_F1 + 1));
        return true;
    }
    for (const Hotkey& hotkey : HOTKEYS) {
        if (hotkey.code != key) continue;
        if (hotkey.withShift && !ShiftHeld()) return false;
        hotkey.action();
        return true;
    }
    return false;
}
