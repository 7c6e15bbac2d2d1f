// Code page 437, the PC's character set, against Unicode: the glyph each of
// the 256 byte values shows on a PC text screen (the control range 1..31 and
// 127 included, since the screen shows them as symbols), its UTF-8 form, and
// the way back for keys typed on a UTF-8 terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cp437 {

// The Unicode character a PC text screen shows for `byte`. Byte 0 shows as a
// blank and is given as U+0020.
char32_t Cp437ToUnicode(uint8_t byte);

// Appends `codePoint` to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// Appends the glyph of `byte` to `out` as UTF-8.
void AppendCp437Glyph(std::string& out, uint8_t byte);

// The byte whose glyph is `codePoint`; none when the code page has no such
// glyph. Printable ASCII maps to itself; U+0020 gives 20h, not 00h.
std::optional<uint8_t> UnicodeToCp437(char32_t codePoint);

}  // namespace cp437
