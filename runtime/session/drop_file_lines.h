// A text drop file's lines as the door keeps them: split as they are read,
// the first `wanted` lines only, each cut to 255 characters (a longer line is
// never trusted whole), and a secret line (DOOR.SYS's password) counted but
// never stored. Lines end in CR LF, LF or CR; a Ctrl-Z ends the text, as in
// the DOS files these formats come from. A last line without an ending
// counts; an ending at the very end starts no further line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"

// The most lines any format reads (DOOR.SYS's long form has 52).
inline constexpr int MOST_DROP_FILE_LINES = 64;

class DropFileLines {
public:
    // Keeps lines 1..wanted (at most MOST_DROP_FILE_LINES); bit n-1 of
    // `secretLines` marks line n as one that is never kept.
    DropFileLines(int wanted, uint64_t secretLines);

    void Feed(const uint8_t* bytes, std::size_t count);
    // The end of the file: a last line without an ending counts.
    void Finish();
    // All wanted lines are in: nothing more needs reading.
    bool Complete() const { return count_ >= wanted_; }

    // Lines seen, at most `wanted`.
    int Count() const { return count_; }
    // Line `number` (from 1) as kept; empty for a secret line or one not seen.
    const Text& Line(int number) const;

private:
    void EndLine();
    bool Secret(int number) const { return number <= 64 && ((secretLines_ >> (number - 1)) & 1u) != 0; }

    int wanted_;
    uint64_t secretLines_;
    std::array<Text, MOST_DROP_FILE_LINES> lines_{};
    Text current_;
    int count_ = 0;
    bool lineOpen_ = false;    // bytes of a line not yet ended
    bool afterCr_ = false;     // a LF now belongs to the CR before it
    bool ended_ = false;       // a Ctrl-Z was met
};

// Reads `path` (a DOS or Linux name) into `lines`: opened for reading only,
// others may read but not write meanwhile, OPEN_ATTEMPTS tries; reading
// stops once every wanted line is in. False with `fault` saying why the file
// cannot be used ("not found", "cannot be opened (DOS error 5)").
bool ReadDropFileLines(const std::string& path, DropFileLines& lines, std::string& fault);
