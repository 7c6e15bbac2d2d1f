// --help and --version, as Linux users expect of any program: a usage text
// or the version on standard output and exit status 0, before the door
// takes over the terminal or reads any file. They are not DOS switches (no
// host passes them), so they are recognised only spelt exactly so, anywhere
// on the command line; everything else is left to the door's switches.
#pragma once

#include <optional>

inline constexpr char DOOR_VERSION[] = "1.0";

// The exit status when --help or --version was answered; none otherwise.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv);
