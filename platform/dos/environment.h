// The environment as the emulated DOS hands it to programs, made from the
// Linux environment: the same NAME=value strings in the same order, except
// that a Linux variable named DOS_NAME gives the DOS entry NAME in place of
// the Linux NAME (DOS_PATH=C:\BIN;C:\UTIL, DOS_COMSPEC=C:\COMMAND.COM). A
// host can so give DOS names without disturbing the Linux PATH. The entry
// stands where DOS_NAME stands in the Linux environment, and the Linux NAME
// it shadows is left out.
//
// Going back, for a Linux program started with a DOS environment: every DOS
// entry whose name the Linux environment maps (DOS_NAME exists there) goes
// back under its DOS_ name, every other entry under its own name, and the
// Linux variables the mapping shadowed are kept as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

inline constexpr std::string_view DOS_NAME_PREFIX = "DOS_";

// The DOS view of the current Linux environment, entry by entry.
std::vector<std::string> DosEnvironment();
// One value of the DOS view (empty when unset); names match exactly.
std::string DosEnvironmentValue(std::string_view name);
// The Linux environment for a program handed `dosEntries` (NAME=value each).
std::vector<std::string> LinuxEnvironmentFor(const std::vector<std::string>& dosEntries);

}  // namespace dos
