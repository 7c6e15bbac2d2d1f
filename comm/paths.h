// DOS path names as the transfer code takes them apart and puts them
// together: the trailing backslash, and the directory and file
// parts of a name. A name's parts are divided at its last backslash or colon.
#pragma once

#include "base/text.h"

// s with a backslash appended, unless s is empty or ends in a backslash or a
// colon (a bare drive "C:" means that drive's current directory).
Text AddBackSlash(const Text& s);
// The directory part: C:\DIR\FILE.EXT gives C:\DIR, C:\FILE gives C:\,
// C:FILE gives C:, \FILE gives \, a name without a directory gives "".
Text JustPathname(const Text& s);
// The file name part (the whole text when there is no directory part), at
// most JUST_FILENAME_MAX characters.
inline constexpr std::size_t JUST_FILENAME_MAX = 64;
Text JustFilename(const Text& s);
