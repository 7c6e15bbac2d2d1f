// The sysop's console: every place where the local screen is shown and the
// local keyboard is read, as the setting MORVAK_CONSOLE names them
// (console_setting.h): the process's terminal, console sockets that viewers
// attach to (console_socket.h), or nowhere.
//
// The program starts the console before anything touches a line
// (StartConsole); a setting that cannot be read or a socket that cannot be
// opened stops the program there with one line on standard error and exit
// level CONSOLE_SETTING_EXIT_LEVEL, the level of every setting that cannot be
// used (platform/settings.h).
// Code that uses the screen or keyboard without that start (tests, tools)
// gets the console started on first use, a bad setting reported and the
// terminal alone used.
//
// The process's terminal is a place only while it is not the caller's line:
// when a line is opened on standard input or output (or on another
// descriptor of the same terminal), the terminal is given back and no
// longer drawn on or read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/exit_levels.h"
#include "platform/terminal/console_socket.h"

namespace platform {

inline constexpr uint8_t CONSOLE_SETTING_EXIT_LEVEL = EXIT_BAD_SETTING;

// Reads MORVAK_CONSOLE and opens its sockets, once; later calls report the
// first outcome. False with `error` set to the line to show.
bool StartConsole(ConsoleWaitHooks hooks, std::string& error);
// StartConsole unless it ran: for code that uses the console without the
// program's start.
void EnsureConsole(ConsoleWaitHooks hooks);

// The process's terminal is one of the places and is not the caller's line.
bool ConsoleUsesTerminal();
// A line to a caller is on descriptor `fd`.
void NoteCallerDescriptor(int fd);

// Console sockets are open (keys may come from viewers).
bool ConsoleHasSockets();
std::vector<std::string> ConsoleSocketPaths();
size_t ConsoleViewerCount();

// Takes in viewers and their keys, sends what waits. Keys wait here until
// the keyboard takes them; beyond MAX_CONSOLE_KEYS waiting keys further ones
// are dropped, as a full BIOS keyboard buffer drops them.
inline constexpr size_t MAX_CONSOLE_KEYS = 64;
void ServiceConsole();
// Appends the keys viewers typed, oldest first, and forgets them.
void TakeConsoleKeys(std::vector<PcKey>& keys);
// A viewer waits for its first frame.
bool ConsoleWantsFrame();
// Shows `frame` to every viewer.
void RenderToConsole(const ScreenFrame& frame);

// The door is ending: viewers get what waits (for a moment at most) and a
// farewell line, and the sockets close and their files go. Safe to call
// more than once.
void ShutdownConsole();

}  // namespace platform
