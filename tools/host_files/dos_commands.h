// The commands that act on host files the way a node of the host would:
// through the DOS file services, so their sharing modes meet those of the
// doors and hosts running beside them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos/dos_files.h"

namespace host_files {

// The words the command line uses for an access and a sharing mode.
std::optional<dos::OpenAccess> AccessNamed(std::string_view word);
std::optional<dos::ShareMode> ShareModeNamed(std::string_view word);

// A short description of a DOS error code ("sharing violation").
std::string DosErrorText(uint16_t error);

struct AppendOutcome {
    uint16_t dosError = dos::DOS_OK;
    uint64_t sizeBefore = 0;  // the file's length before the append
    uint64_t tornBytes = 0;   // a part-record that ended the file and was cut off
};

// Appends `bytes` (whole records of `recordSize`) at the end of `name` in one
// write, creating the file when it does not exist. The file is opened
// read-write, deny-write, as a host appending to its log would. A part-record
// at the end (left by a writer that died mid-append) is cut off first, so the
// new records start on a record boundary. A short write (full disk) is undone
// by cutting the file back and reported as DOS_WRITE_FAULT. Ctrl-C, kill and
// hang-up signals wait until the append is done, so they never leave a
// part-record; only an ending nothing can hold off (SIGKILL, power loss) can,
// and readers count whole records only, and the next append cuts it off.
AppendOutcome AppendToFile(const std::string& name, std::span<const uint8_t> bytes, std::size_t recordSize);

// Opens `name` with `mode`, writes "holding" and a line end to stdout once
// the file is open, keeps it open for `seconds`, then closes it. Returns the
// open's DOS error (DOS_OK after a hold).
uint16_t HoldFile(const std::string& name, uint8_t mode, double seconds);

}  // namespace host_files
