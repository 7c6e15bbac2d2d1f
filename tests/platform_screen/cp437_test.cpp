/*
 * Checks the conversions between code page 437 bytes, Unicode code points and UTF-8 text, first
 * with chosen glyphs, then with a round trip over the bytes from 1 to 255.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/cp437.h"

namespace {

TEST(Cp437, GlyphSpotChecks) {
    const struct {
        uint8_t byte;
        const char* utf8;
    } cases[] = {
        {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x0A, "◙"}, {0x1F, "▼"}, {0x7F, "⌂"},
        {0x41, "A"}, {0x80, "Ç"}, {0x9E, "₧"}, {0xB0, "░"}, {0xB3, "│"}, {0xC4, "─"},
        {0xC9, "╔"}, {0xDB, "█"}, {0xE1, "ß"}, {0xE6, "µ"}, {0xFA, "·"}, {0xFE, "■"},
        {0xFF, "\u00A0"}, {0x00, " "},
    };
    for (const auto& c : cases) {
        std::string glyph;
        cp437::AppendCp437Glyph(glyph, c.byte);
        EXPECT_EQ(glyph, c.utf8) << "byte " << int(c.byte);
    }
}

TEST(Cp437, EveryByteHasItsOwnGlyphAndComesBack) {
    std::set<char32_t> seen;
    // Byte 0 is left out because it is drawn as a space, the glyph that 0x20 already has.
    for (int byte = 1; byte < 256; ++byte) {
        const char32_t glyph = cp437::Cp437ToUnicode(static_cast<uint8_t>(byte));
        EXPECT_TRUE(seen.insert(glyph).second) << "byte " << byte << " repeats a glyph";
        EXPECT_EQ(cp437::UnicodeToCp437(glyph), byte);
    }
    // A character outside the code page gives no byte, not a substitute.
    EXPECT_EQ(cp437::UnicodeToCp437(U'€'), std::nullopt);
}

TEST(Cp437, Utf8EncodingLengths) {
    std::string out;
    cp437::AppendUtf8(out, U'A');
    cp437::AppendUtf8(out, U'é');
    cp437::AppendUtf8(out, U'─');
    // Completes the four UTF-8 lengths: 1 + 2 + 3 + 4 = 10 bytes in all.
    cp437::AppendUtf8(out, U'\U0001F600');
    EXPECT_EQ(out, "Aé─\xF0\x9F\x98\x80");
}

}  // namespace
