// The DOS current drive and directories over the Linux current directory:
// the current drive (19h), a drive's current directory (47h), changing the
// directory (3Bh), a file's attributes (4300h) and deleting a file (41h).
//
// Drives are the letters MORVAK_DRIVES maps (see platform/dos/dos_files.h). The
// current drive is the mapped drive whose directory holds the Linux current
// directory (the deepest one when drives nest); when none does, the current
// drive is the Linux root, which has no letter. There is one current
// directory for the process: a drive that does not hold it has its root as
// its current directory. Directory names come back with "\" between the
// components, each spelt as the Linux directory spells it (DOS programs
// compare names without regard to case).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_files.h"

namespace dos {

// DOS errors of these services beside those of platform/dos/dos_files.h
// (which has DOS_INVALID_DRIVE, also given by every call that takes a name).
// A Linux failure that is neither a missing entry nor a refused access (an
// I/O error, a loop of symbolic links): DOS would have raised a critical
// error for it. Codes 19 to 31 are the critical-error range.
inline constexpr uint16_t DOS_GENERAL_FAILURE = 31;
constexpr bool IsCriticalError(uint16_t error) { return error >= 19 && error <= 31; }

// The current drive's letter (upper case), or 0 for the Linux root.
char CurrentDrive();
// Whether MORVAK_DRIVES maps the letter (either case).
bool DriveMapped(char letter);
// The current directory of `drive` (0: the current drive) without the drive
// and without the leading backslash ("" for the root). DOS_INVALID_DRIVE for
// an unmapped letter; DOS_PATH_NOT_FOUND when the drive's directory or the
// current directory cannot be read.
uint16_t GetCurrentDirectory(char drive, std::string& directory);
// Makes the directory the name denotes the current one.
uint16_t ChangeDirectory(std::string_view name);
// The DOS attributes of a file or directory (read-only, hidden, system,
// directory, archive), as the directory search reports them.
uint16_t GetAttributes(std::string_view name, uint8_t& attributes);
// Deletes a file (not a directory); a read-only file gives DOS_ACCESS_DENIED.
uint16_t DeleteFile(std::string_view name);

}  // namespace dos
