#include "runtime/supervision/key_input.h"

#include "base/exit_levels.h"
#include "comm/port.h"
#include "comm/timers.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/program.h"
#include "runtime/output/display_files.h"
#include "runtime/output/local_console.h"
#include "runtime/output/output_primitives.h"
#include "runtime/output/print.h"
#include "runtime/output/text_builders.h"
#include "runtime/session/door_lifecycle.h"
#include "runtime/session/ending_report.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/sysop_hotkeys.h"

bool KeyFromCaller = false;
bool InactivityWarned = false;
bool TimeWarningGiven = false;

namespace {

constexpr const char* CURSOR_UP = "\x1b[1A";
constexpr const char* CURSOR_DOWN = "\x1b[1B";
constexpr const char* TWO_BELLS = "\x07\x07";

SysopKeyHandler sysopKeyHandler = nullptr;

// The inactivity count of the WaitKey call under way (nullptr outside one):
// a send that stalls inside a wait (a warning printed to a caller who stopped
// reading) goes on counting the wait's time, not a fresh count of its own.
const Timer* activeWaitTimer = nullptr;
// Set once the watches end the call from inside a stalled send: the ending's
// own texts go out only as far as the line takes them.
bool endingFromStalledSend = false;

struct ActiveWait {
    explicit ActiveWait(const Timer& timer) : previous(activeWaitTimer) { activeWaitTimer = &timer; }
    ~ActiveWait() { activeWaitTimer = previous; }
    ActiveWait(const ActiveWait&) = delete;
    ActiveWait& operator=(const ActiveWait&) = delete;
    const Timer* previous;
};

// Scan-code ranges whose code is the scan code plus 128; the range 128..140
// moves down by 122 instead (plus 6 in byte arithmetic). Every other scan
// code is its own code.
struct ScanRange {
    uint8_t first;
    uint8_t last;
};
constexpr ScanRange HIGH_HALF_RANGES[] = {
    {15, 25},    // Shift-Tab, Alt-Q .. Alt-P
    {30, 38},    // Alt-A .. Alt-L
    {44, 50},    // Alt-Z .. Alt-M
    {59, 68},    // F1 .. F10
    {71, 73},    // Home, Up, PgUp
    {75, 75},    // Left
    {77, 77},    // Right
    {79, 127},   // End .. Alt-8
};
constexpr ScanRange LOW_WRAP_RANGE = {128, 140};   // Alt-9 .. Alt-F12
constexpr uint8_t HIGH_HALF_OFFSET = 128;
constexpr uint8_t LOW_WRAP_OFFSET = 6;

bool InRange(uint8_t scanCode, ScanRange range) { return scanCode >= range.first && scanCode <= range.last; }

bool OfferToSysop(uint8_t& key) {
    return sysopKeyHandler != nullptr ? sysopKeyHandler(key) : HandleSysopKey(key);
}

bool PortOpenForKeys() { return !Session.LocalMode && Session.Port != nullptr; }

// Without an open port there is no carrier to lose.
bool CarrierLost() {
    return Session.CarrierCheck && Session.Port != nullptr && !CarrierDetect(Session.Port);
}

void EndIfCarrierLost() {
    if (!CarrierLost()) return;
    LocalWrite(Text(NO_CARRIER_MESSAGE) + "\r\n");
    ReportEnding("the caller's carrier was lost while the door waited for a key: No carrier...", EXIT_NO_CARRIER);
    EndDoor(EXIT_NO_CARRIER);
}

// Writes the text on the line above the cursor, from the cursor's column,
// with two bells, and puts the cursor back where it was.
void ShowWarningAbove(const Text& text) {
    Print(CURSOR_UP);
    Print(TWO_BELLS);
    Print(text + CURSOR_DOWN + "\x1b[" + DecimalText(static_cast<long long>(text.Length())) + 'D');
}

void WarnOfInactivity(const Timer& inactivity) {
    if (InactivityWarned || ElapsedSecs(inactivity) < INACTIVITY_WARNING) return;
    InactivityWarned = true;
    ShowWarningAbove(Text("Warning: Inactivity timeout in ") + DecimalText(INACTIVITY_TIMEOUT - INACTIVITY_WARNING) +
                     " sec.");
}

// The caller's time is watched only when the drop file gave an allowance and
// a start time: without one (a local run with no drop file) the count rests
// on nothing, and at 00:00 it would read exactly 0 and end the sysop's run.
bool TimeLimitWatched() { return Session.TimeLimitCheck && Session.DropFileLoaded; }

// True when the warning was shown in this pass.
bool WarnOfTimeRunningOut() {
    if (!TimeLimitWatched() || TimeWarningGiven || MinutesLeft() != 2) return false;
    TimeWarningGiven = true;
    ShowWarningAbove(TIME_WARNING_MESSAGE);
    return true;
}

// A count of 0 ends the call. So does a count below 0 that rests on the
// drop file's start time and a non-negative allowance: the count can pass 0
// with no pass to see it (a long sysop action, the sysop lowering the
// minutes), and a caller whose time is used up must not stay on. Without a
// drop file there is no start time to count from, and a negative allowance
// is left as the host gave it.
bool TimeUsedUp(int16_t minutesLeft) {
    if (minutesLeft == 0) return true;
    return minutesLeft < 0 && Session.DropFileLoaded && Session.MinutesAtStart >= 0;
}

void EndIfTimeUsedUp() {
    if (!TimeLimitWatched() || !TimeUsedUp(MinutesLeft())) return;
    SetColour(7, 0);
    NewLine();
    Print(TIME_EXPIRED_MESSAGE);
    ReportEnding("the caller's time limit expired; the call was hung up", 0);
    HangUpAndEnd();
}

void EndIfInactive(const Timer& inactivity) {
    if (ElapsedSecs(inactivity) < INACTIVITY_TIMEOUT) return;
    DisplayFile(Session.Host.TextFilePath() + "TIMEOUT", false);
    NewLine();
    PipeCodesOn = true;
    Print(Text("|07MORVAK: Inactivity occured at ") + TimeText('E'));
    Print(Text(" on ") + DateText('L') + ".");
    ReportEnding("inactivity time-out: no key for " + DecimalText(INACTIVITY_TIMEOUT) + " s; the call was hung up", 0);
    HangUpAndEnd();
}

// The watches that run after every pass, in their order.
void RunWatches(const Timer& inactivity) {
    WarnOfInactivity(inactivity);
    if (!WarnOfTimeRunningOut()) EndIfTimeUsedUp();
    EndIfInactive(inactivity);
}

enum class PassResult { Waiting, Key, HotkeyTaken };

// One pass of the wait: carrier, one key from whichever side has one, the
// time slice given away, then the watches (which run in the pass that got a
// key too, so a key typed as the time runs out is not returned).
PassResult WaitPass(const Timer& inactivity, uint8_t& key) {
    EndIfCarrierLost();
    if (pc::KeyPressed()) {
        key = ReadLocalKey();
        KeyFromCaller = false;
        if (OfferToSysop(key)) return PassResult::HotkeyTaken;
    } else if (PortOpenForKeys() && ByteReady(Session.Port)) {
        ReadRemoteKey(key);
        KeyFromCaller = true;
    }
    // The processor is given up only by a pass that found nothing: the yield
    // waits in the kernel for the next event, which would hold a key that is
    // already here for up to a timer tick.
    if (key == 0) GiveUpTimeSlice();
    RunWatches(inactivity);
    return key != 0 ? PassResult::Key : PassResult::Waiting;
}

bool KeyFollowsSoon() {
    for (int check = 0; check < ESCAPE_FOLLOW_CHECKS; ++check) {
        if (KeyAvailable()) return true;
    }
    return false;
}

}  // namespace

void ResetKeyInput() {
    KeyFromCaller = false;
    InactivityWarned = false;
    TimeWarningGiven = false;
    activeWaitTimer = nullptr;
    endingFromStalledSend = false;
}

bool OutputMayWaitForRoom() { return !endingFromStalledSend; }

// The warnings are left out here: written into the middle of the stalled
// text (perhaps inside an escape sequence) they would garble the caller's
// screen, and they could not leave anyway. The endings run as in a key wait,
// except while the exit procedures already end the run: ending again would
// cut them short (the port left open, the screen not restored), so they go
// on and the rest of their output to this caller is dropped.
void WatchStalledOutput(const Timer& stall) {
    const Timer& inactivity = activeWaitTimer != nullptr ? *activeWaitTimer : stall;
    const bool carrierLost = CarrierLost();
    const bool timeUsedUp = TimeLimitWatched() && TimeUsedUp(MinutesLeft());
    if (!carrierLost && !timeUsedUp && ElapsedSecs(inactivity) < INACTIVITY_TIMEOUT) return;
    endingFromStalledSend = true;
    if (dos::ExitChainRunning()) return;
    EndIfCarrierLost();
    EndIfTimeUsedUp();
    EndIfInactive(inactivity);
}

void SetSysopKeyHandler(SysopKeyHandler handler) { sysopKeyHandler = handler; }

int16_t MinutesLeft() {
    const dos::TimeOfDay now = dos::GetTime();
    int hour = now.hour;
    if (Session.StartHour == 23 && hour == 0) hour = 24;
    const int minutes = Session.MinutesAtStart + Session.StartMinute - now.minute - (hour - Session.StartHour) * 60;
    return static_cast<int16_t>(static_cast<uint16_t>(minutes));
}

long CallTimeLeftMs() {
    if (!TimeLimitWatched()) return -1;
    const int16_t minutes = MinutesLeft();
    if (TimeUsedUp(minutes)) return 0;
    if (minutes < 0) return -1;   // a negative allowance the host gave: not counted down
    const dos::TimeOfDay now = dos::GetTime();
    return (static_cast<long>(minutes) * 60 - now.second) * 1000 - now.hundredths * 10;
}

bool CallerTimeUsedUp() { return CallTimeLeftMs() == 0; }

uint8_t ExtendedKeyCode(uint8_t scanCode) {
    for (const ScanRange& range : HIGH_HALF_RANGES) {
        if (InRange(scanCode, range)) return static_cast<uint8_t>(scanCode + HIGH_HALF_OFFSET);
    }
    if (InRange(scanCode, LOW_WRAP_RANGE)) return static_cast<uint8_t>(scanCode + LOW_WRAP_OFFSET);
    return scanCode;
}

uint8_t CursorSequenceCode(uint8_t letter) {
    switch (letter) {
        case 'A': case 'a': return KEY_UP;
        case 'B': case 'b': return KEY_DOWN;
        case 'C': case 'c': return KEY_RIGHT;
        case 'D': case 'd': return KEY_LEFT;
        case 'H': case 'h': return KEY_HOME;
        case 'K': case 'k': return KEY_END;
        default: return letter;
    }
}

uint8_t ReadLocalKey() {
    const uint8_t character = pc::ReadKey();
    if (character != 0) return character;
    return ExtendedKeyCode(pc::ReadKey());
}

void ReadRemoteKey(uint8_t& key) {
    const Port port = Session.Port;
    if (port == nullptr) return;  // nothing could ever arrive
    while (!ByteReady(port)) GiveUpTimeSlice();
    uint8_t byte = 0;
    GetByte(port, byte);
    if (PortStatus != STATUS_SUCCESS) {
        FlushInput(port);
        return;
    }
    key = byte;
}

bool KeyAvailable() {
    if (pc::KeyPressed()) return true;
    return PortOpenForKeys() && ByteReady(Session.Port);
}

uint8_t WaitKey() {
    for (;;) {
        uint8_t key = 0;
        KeyFromCaller = true;
        Timer inactivity;
        NewTimerSecs(inactivity, INACTIVITY_TIMEOUT);
        InactivityWarned = false;
        const ActiveWait wait(inactivity);
        PassResult result = PassResult::Waiting;
        while (result == PassResult::Waiting) result = WaitPass(inactivity, key);
        if (result == PassResult::Key) return key;
        // A hotkey was taken: the wait starts afresh, inactivity count too.
    }
}

uint8_t GetKey() {
    const uint8_t first = WaitKey();
    if (first != KEY_ESC) return first;
    if (!KeyFollowsSoon()) return KEY_ESC;
    const uint8_t second = WaitKey();
    if (second != '[') return second;
    return CursorSequenceCode(WaitKey());
}
