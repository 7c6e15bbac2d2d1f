// The sysop's terminal: taking it over for the local screen and keyboard, and
// giving it back exactly as it was found.
//
// Taking over happens once, on first use of the screen's output or the
// keyboard. When standard output is a terminal it is switched to its
// alternate screen with auto-wrap off; when standard input is a terminal its
// termios modes are saved and input made raw (no echo, no line editing, no
// signals from ^C or ^\, no XON/XOFF, CR kept as CR), so every key reaches
// the program. Output post-processing is left alone. The setting
// MORVAK_LOCAL_TERMINAL=off leaves the terminal untouched (no drawing, no
// local keys but pushed ones).
//
// Giving back (RestoreTerminal) puts the saved modes back and leaves the
// alternate screen. It runs at ShutdownScreen, from std::atexit, and from the
// handlers of the fatal signals SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
// SIGABRT, SIGBUS, SIGFPE and SIGILL, which then end the process with the
// signal's default action. A handler is only installed where the signal still
// has its default action, so a handler the program set up first is kept; a
// program that installs its own later must call RestoreTerminal itself.
#pragma once

#include <string_view>

namespace platform {

struct SysopTerminal {
    bool output = false;       // standard output is the sysop's terminal
    bool input = false;        // standard input is, and is in raw mode
};

// Takes the terminal over on the first call; later calls report the same.
SysopTerminal AttachSysopTerminal();

// Before the first attach: leaves standard output on the terminal's normal
// screen, never drawn on, so only the keys are taken (a tool whose output is
// a child program's own, which must stay on the screen after it ends).
void KeepNormalScreen();

// Gives the terminal back: the saved termios modes, the normal screen, the
// cursor shown, colours reset. Async-signal-safe; does nothing the second time.
void RestoreTerminal();

// Writes `bytes` to the terminal's normal screen once it has been given back,
// when it had been taken over for the local screen; nothing otherwise.
void WriteToNormalScreen(std::string_view bytes);

// True while standard input is the sysop's terminal in raw mode (taken over
// and not yet given back).
bool TerminalInputRaw();

// Writes all of `bytes` to the terminal; gives up quietly once it has gone.
void WriteTerminal(std::string_view bytes);

// The terminal's size in character cells; false when it cannot be told.
bool TerminalSize(int& columns, int& rows);

// True once after each change of the terminal's size (SIGWINCH).
bool TakeTerminalResized();

}  // namespace platform
