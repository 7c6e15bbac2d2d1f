// The readable text form of the host's record files: one `Name=value` line
// per field, records separated by a line `--`, blank lines and lines that
// start with `#` ignored. This module owns the line grammar and the two value
// spellings every field uses: CP437 texts shown as UTF-8 with escapes, and
// raw bytes as hexadecimal digits. What the names mean is record_forms' job.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host_files {

// A problem in a text form, with the 1-based line it was found on (0 when it
// concerns the whole text).
struct FormError {
    int line = 0;
    std::string message;
};

struct FormLine {
    int number = 0;      // 1-based line number in the text form
    std::string name;    // before the first '='
    std::string value;   // after it, exactly as written (a trailing CR dropped)
};

// The lines of one record, in the order written.
struct FormBlock {
    int firstLine = 0;
    std::vector<FormLine> lines;
};

// Splits a text form into blocks at `--` lines. Blocks without field lines
// (a leading or doubled `--`) are dropped. A field line without '=' is an
// error. Returns false and fills `error` on the first problem.
bool SplitTextForm(std::string_view text, std::vector<FormBlock>& blocks, FormError& error);

inline constexpr std::string_view BLOCK_SEPARATOR = "--";

// CP437 bytes as the text form shows them: printable bytes as their UTF-8
// glyphs; control bytes, 7Fh, FFh (a no-break space that would be invisible),
// a blank at either end, and the backslash itself as \xNN or \\.
std::string ShowCp437(std::string_view bytes);

// The way back: UTF-8 glyphs of the code page and the two escapes. Returns
// false with a reason in `problem` for an unknown escape, broken UTF-8 or a
// character the code page has no glyph for.
bool ReadCp437(std::string_view shown, std::string& bytes, std::string& problem);

// Bytes as upper-case hexadecimal pairs, no separators.
std::string HexOf(std::span<const uint8_t> bytes);

// Hexadecimal pairs (either case, blanks between pairs allowed) appended to
// `bytes`. Returns false with a reason on an odd digit count or a non-digit.
bool AppendHexBytes(std::string_view hex, std::vector<uint8_t>& bytes, std::string& problem);

}  // namespace host_files
