// Whole-file reads and writes for the tool: a file is read in one piece, and
// a new file is written under a temporary name beside its target and renamed
// over it only when every byte is out, so a failed run never leaves half a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_files {

// False when the file cannot be opened or read; `problem` then says why.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string& problem);

// False when the temporary file cannot be written or renamed; the target is
// then untouched and the temporary file removed.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& problem);

}  // namespace host_files
