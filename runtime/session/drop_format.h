// A text drop file format: its name, the file name hosts give it, and its
// line table (runtime/session/drop_line_table.h). Each format is one module
// holding one DropFormat; the list of them is runtime/session/drop_formats.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/session/caller_facts.h"
#include "runtime/session/drop_line_table.h"

struct DropFormat {
    const char* name;              // the --drop-format word
    const char* fileName;          // as hosts write it, for messages
    const char* namePattern;       // lower case; '*' stands for any run of characters
    std::span<const DropLine> lines;   // in line order
    int shortFormLines = 0;        // an older form that ends after this line; 0: none
};

// Whether a file's name (no directory; any case) matches the pattern.
bool FileNameMatches(const char* pattern, std::string_view fileName);

// The facts from lines already read (the short form when the file ends
// exactly where it ends). False with `fault` on the first bad line.
bool DecodeDropFile(const DropFormat& format, const DropFileLines& lines, uint16_t nodeIfNotGiven,
                    CallerFacts& facts, DropFault& fault);

// Reads `path` and decodes it; a file that cannot be read is a fault of
// line 0.
bool ReadTextDropFile(const DropFormat& format, const std::string& path, uint16_t nodeIfNotGiven,
                      CallerFacts& facts, DropFault& fault);
