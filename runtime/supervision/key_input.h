// Key input and the watches of the call. Every wait for a key goes through
// GetKey: it takes a key from whichever side types first, the local keyboard
// or the caller's line, and while it waits it ends the door when carrier is
// lost, warns and then ends the door when nobody types for three minutes,
// warns when two minutes of the caller's time are left and ends the door
// when the time is used up. Local keys are offered to the sysop's hotkeys
// before the door sees them; the caller's bytes never are.
//
// The module turns keys into the extended key codes (key_codes.h): the local
// keyboard's function, cursor and Alt keys (0 then a scan code) and the
// caller's ANSI cursor sequences (ESC [ letter) become one byte each, from
// 128 up, so every reader sees one code per key whatever its source.
#pragma once

#include <cstdint>

#include "runtime/supervision/key_codes.h"

inline constexpr uint16_t INACTIVITY_TIMEOUT = 180;   // seconds in one wait that end the door
inline constexpr uint16_t INACTIVITY_WARNING = 120;   // seconds in one wait that warn once

// How many times in a row GetKey looks for the rest of a cursor sequence
// after an ESC, without any pause, before it takes the ESC as a key.
inline constexpr int ESCAPE_FOLLOW_CHECKS = 2000;

inline constexpr const char* TIME_EXPIRED_MESSAGE = "Your time limit has expired, please call back tomorrow.";
inline constexpr const char* TIME_WARNING_MESSAGE = "Warning: Less then 2 minutes remaining for this call.";

// Source of the key WaitKey returned last: true for the caller's line.
extern bool KeyFromCaller;
// The inactivity warning has been shown in the current WaitKey call.
extern bool InactivityWarned;
// The two-minute warning has been shown in this run.
extern bool TimeWarningGiven;

// Start state of the run: neither warning given.
void ResetKeyInput();

// The caller's minutes left from MinutesAtStart and the time of day when the
// drop file was read; seconds are ignored, and only the wrap from hour 23 to
// hour 0 is corrected. May be negative.
int16_t MinutesLeft();
// Milliseconds until the caller's time is used up as the watches count it
// (the minute count reaching 0), 0 when it is, -1 when it is not watched:
// how long a program the sysop runs may go on while the caller waits.
long CallTimeLeftMs();
// The caller's time is watched and used up: the next key wait ends the call.
bool CallerTimeUsedUp();

// The code of a local extended key from its scan code.
uint8_t ExtendedKeyCode(uint8_t scanCode);
// The code of the letter that ends a caller's cursor sequence (either
// case); any other byte is given back as it is.
uint8_t CursorSequenceCode(uint8_t letter);

// One local key, mapped to its extended code; waits when none is pending.
uint8_t ReadLocalKey();
// Waits, yielding, for a byte from the caller's port and stores it in key.
// A read error empties the receive buffer and leaves key as it was; with no
// port open it returns at once.
void ReadRemoteKey(uint8_t& key);
// A local key is pending, or (not in LocalMode) a byte waits on the port.
bool KeyAvailable();

// One raw key from either side with every watch of the call; never returns
// when the call ends (carrier lost: level 99; time used up or inactivity:
// hang-up and level 0).
uint8_t WaitKey();
// One key code: WaitKey with the caller's cursor sequences decoded.
uint8_t GetKey();

// The watches while output cannot leave. SendByte runs WatchStalledOutput on
// every pass of its wait for room, with a timer started when the wait began:
// carrier loss, the time limit and the inactivity time-out end the call as
// they do in a key wait (inside a WaitKey call its own inactivity count is
// used), so a caller who stops reading cannot hold the node. Once such an
// ending has begun OutputMayWaitForRoom is false: the ending's texts are
// dropped where the port has no room, instead of waiting again.
struct Timer;
void WatchStalledOutput(const Timer& stall);
bool OutputMayWaitForRoom();

// Where local keys go before the door sees them: HandleSysopKey unless a
// test puts its own handler in (nullptr puts HandleSysopKey back).
using SysopKeyHandler = bool (*)(uint8_t& key);
void SetSysopKeyHandler(SysopKeyHandler handler);
