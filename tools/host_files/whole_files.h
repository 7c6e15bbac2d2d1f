// Whole-file reads and writes for the tool: a file is read in one piece, and
// a new file is written under a temporary name beside its target and renamed
// over it only when every byte is out, so a failed run never leaves half a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host_files {

// False when the file cannot be opened or read; `problem` then says why.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string& problem);

// False when the temporary file cannot be written or renamed; the target is
// then untouched and the temporary file removed.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& problem);

// A new version of an existing file, written beside it (under its name plus
// ".replacing") and put in its place by one rename once its bytes are on
// disk. Whoever opens the name, whenever the writer is stopped - even by
// SIGKILL, which can cut a single large write short at a page boundary -
// finds the old file or the whole new one. The new file gets the old one's
// permission bits, and its owner and group where the system lets this
// process give them. The caller must keep other writers of the file out
// (its sharing mode does) while a replacement is under way: the temporary
// name is one per file, and one a killed writer left is simply written over.
// Each step returns 0 or the errno of the failure; a replacement not finished
// is removed when the object ends.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // `path` must exist; a symbolic link is followed, so the file it names is
    // replaced and the link kept.
    int Begin(const std::string& path);
    int Append(std::span<const uint8_t> bytes);
    int Finish();

private:
    void Abandon();

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

}  // namespace host_files
