// The sysop console (platform/terminal/sysop_console.h) wired into the
// emulated PC: its sockets wait in the kernel wait with the lines, so a door
// with viewers attached still sleeps until something happens, and the
// screen and keyboard find out here whether the process's terminal is one
// of the console's places.
#pragma once

#include <string>

namespace pc {

// Opens the console as MORVAK_CONSOLE names it (see sysop_console.h).
bool StartConsole(std::string& error);
// The console as the screen and keyboard use it, started on first use.
void EnsureConsole();
// The process's terminal shows the screen and gives keys.
bool ConsoleOnTerminal();

}  // namespace pc
