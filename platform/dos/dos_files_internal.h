// Pieces the DOS file services share between their sources (names, handles
// and sharing, directory search); nothing outside platform/ includes this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include "base/ascii_case.h"


namespace dos::internal {

// A DOS name ends at its first NUL, as the ASCIIZ strings DOS takes do.
std::string_view UntilNul(std::string_view name);

// The DOS file services' letter case is the one the whole system uses.
using ::AsciiUpper;
using ::EqualsIgnoringCase;

// The error for a Linux path that does not exist: DOS_FILE_NOT_FOUND when its
// directory exists, DOS_PATH_NOT_FOUND when the directory is missing too.
uint16_t MissingPathError(const std::string& path);

// The DOS error for an errno a file call left; `missingPath` is the path
// whose absence ENOENT reports.
uint16_t ErrorFromErrno(int error, const std::string& missingPath);

// The sharing state of one open: what it may do and what it forbids others.
struct ShareClaim {
    bool reads = false;
    bool writes = false;
    bool deniesRead = false;
    bool deniesWrite = false;
};

// The claim of an open with access bits `access` (0..2) and sharing bits
// `sharing` (00h..40h, already checked).
ShareClaim ClaimForMode(uint8_t access, uint8_t sharing);

// Announces `claim` on the file behind `fd` and checks it against every
// other open of that file. `fdReadable` says whether `fd` can carry the
// announcement (locks need a readable descriptor); without it the open
// still honours the others but is not seen by later opens. Returns DOS_OK
// or DOS_SHARING_VIOLATION (with nothing left announced).
uint16_t ClaimSharing(int fd, bool fdReadable, const ShareClaim& claim);

// The Linux descriptor of a file handle; -1 when it is not one.
int DescriptorOf(int handle);

// What a standard handle (0..4) stands on, for a child about to start: a
// Linux descriptor (0 or more), the console, or nothing.
inline constexpr int STANDARD_CONSOLE = -1;
inline constexpr int STANDARD_CLOSED = -2;
int StandardDescriptor(int handle);

}  // namespace dos::internal
