// The exit levels the program hands back to the host BBS: one name for each
// cause, the one place their values are written. Levels share a value where
// the host treats the causes alike. A port that cannot be opened ends with
// its status code modulo 256 instead, so those levels have no names here.
#pragma once

#include <cstdint>

// The door finished after its key, the help screen was shown, the caller was
// hung up (time used up, inactivity, the sysop's hang-up or lock-out key),
// or a run-time error was reported.
inline constexpr uint8_t EXIT_DONE = 0;
// A door file or the caller log is missing.
inline constexpr uint8_t EXIT_FILE_NOT_FOUND = 1;
// The sysop threw the caller out of the door.
inline constexpr uint8_t EXIT_QUIT_DOOR = 1;
// A malformed command-line switch or option.
inline constexpr uint8_t EXIT_BAD_OPTION = 2;
// A setting in the environment (MORVAK_...) that cannot be used.
inline constexpr uint8_t EXIT_BAD_SETTING = 3;
// A drop file named by --drop-file that is missing, unreadable, short or
// garbled, or names a descriptor the door was not handed.
inline constexpr uint8_t EXIT_BAD_DROP_FILE = 4;
// No carrier when the port was opened, or carrier lost while sending or
// waiting for a key.
inline constexpr uint8_t EXIT_NO_CARRIER = 99;
// Ctrl-Break at the local keyboard, or a stop signal from outside.
inline constexpr uint8_t EXIT_STOPPED = 255;
// After a shell the door's memory could not be taken back.
inline constexpr uint8_t EXIT_MEMORY_LOST = 255;
