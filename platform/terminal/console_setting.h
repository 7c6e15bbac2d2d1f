// Where the local screen and keyboard live: the setting MORVAK_CONSOLE.
//
//   terminal      the process's own terminal (standard input and output),
//                 as long as it is not the caller's line
//   unix:PATH     a listening Unix-domain socket at PATH (mode 0600) that
//                 any number of viewers attach to and detach from
//   off           nowhere: the screen is kept but not shown, no local keys
//
// Several places are joined by ';' ("terminal;unix:/run/bbs/node1.console").
// Unset or empty means "terminal". Blanks around entries are ignored; "off"
// stands alone. MORVAK_LOCAL_TERMINAL=off (the older setting) takes the
// terminal out of whatever MORVAK_CONSOLE names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* CONSOLE_SETTING = "MORVAK_CONSOLE";

// The longest socket path the kernel takes (sun_path less its terminator).
inline constexpr size_t MAX_SOCKET_PATH = 107;

struct ConsolePlaces {
    bool terminal = false;
    std::vector<std::string> socketPaths;
    bool operator==(const ConsolePlaces&) const = default;
};

// False with `error` (one phrase, without the setting's name) when `text`
// cannot be read.
bool ParseConsoleSetting(std::string_view text, ConsolePlaces& places, std::string& error);

// Whether MORVAK_CONSOLE as set now can be read (unset is "terminal"); the
// program runs this with its other setting checks (platform/settings.h).
// Whether its sockets can be opened is only known when StartConsole tries.
bool CheckConsoleSetting(std::string& problem);

}  // namespace platform
