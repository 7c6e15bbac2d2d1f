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

// Appends `bytes` (whole records of `recordSize`) to `name`, creating the
// file when it does not exist. The file is opened read-write, deny-write, as
// a host appending to its log would, and stays open so until the append is
// done. The old file's whole records and the new ones are written into a new
// file that takes the log's place in one rename, so however the tool is
// ended (SIGKILL too) the log is the old file or the old file plus all the
// new records. A part-record at the old end (left by a writer of another
// kind that died mid-append) is left out, so the new records start on a
// record boundary. On any failure the log is left as it was.
AppendOutcome AppendToFile(const std::string& name, std::span<const uint8_t> bytes, std::size_t recordSize);

// Opens `name` with `mode`, writes "holding" and a line end to stdout once
// the file is open, keeps it open for `seconds`, then closes it. Returns the
// open's DOS error (DOS_OK after a hold).
uint16_t HoldFile(const std::string& name, uint8_t mode, double seconds);

}  // namespace host_files
