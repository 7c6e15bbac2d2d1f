// The DOS environment of the program and its way back to Linux.
//
// The DOS environment is the Linux one, in its order, except that a Linux
// variable named DOS_NAME gives the DOS entry NAME in its place: where Linux
// also has NAME, the DOS entry stands at NAME's position with DOS_NAME's
// value; otherwise it stands where DOS_NAME is. The DOS_ variables
// themselves are not DOS entries. A host thus gives DOS names
// (DOS_PATH=C:\BIN;C:\UTIL, DOS_COMSPEC, DOS_TMP, DOS_TEMP) without
// disturbing the Linux PATH or TMP.
//
// A Linux child gets the program's Linux environment back with the changes
// its DOS environment block makes to the DOS environment: an entry set or
// changed there lands on DOS_NAME when the program's Linux environment has
// DOS_NAME, else on NAME (replacing it in place, or appended); an entry the
// block lacks is removed the same way. Names match exactly, else ignoring
// ASCII case (DOS programs write names in upper case).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

inline constexpr std::string_view DOS_NAME_PREFIX = "DOS_";

// NAME=value entries of the DOS environment, in order.
std::vector<std::string> DosEnvironment();

// The DOS entry's value; false (and `value` empty) when there is none.
bool FindDosVariable(std::string_view name, std::string& value);

// The Linux environment (NAME=value entries) for a child whose DOS
// environment block holds `dosEntries`.
std::vector<std::string> LinuxEnvironmentFor(const std::vector<std::string>& dosEntries);

}  // namespace dos
