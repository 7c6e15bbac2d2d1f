// The program's environment settings, checked before it starts. Each room
// that reads a setting offers a check that reads it as the room will and
// says what is wrong; RunProgram runs every check before the program's main
// block, so a setting that cannot be read stops the program before it
// touches the line or the screen: one line on standard error naming the
// setting and the fault, and exit level SETTING_ERROR_EXIT_LEVEL. Nothing
// falls back silently to a default.
//
// A new setting joins by adding its check to the table in settings.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/exit_levels.h"

namespace platform {

// Not an exit level of the door's own (0, 1, 2, 99, 255, the port errors).
inline constexpr uint8_t SETTING_ERROR_EXIT_LEVEL = EXIT_BAD_SETTING;

struct SettingCheck {
    const char* name;                        // the environment variable
    bool (*check)(std::string& problem);     // true when unset or readable
};

// The first setting that cannot be read, as the line to report
// ("MORVAK_CLOCK: ..."); nothing when every one can.
std::optional<std::string> FirstSettingFault();

}  // namespace platform
