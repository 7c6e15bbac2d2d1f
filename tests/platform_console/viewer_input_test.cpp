// The console viewer's input: xterm keys with their Shift state, and the
// size report that never becomes a key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/viewer_input.h"

namespace {

using platform::PcKey;
using platform::ViewerSize;
constexpr uint8_t SHIFT = platform::KEY_FLAG_LEFT_SHIFT;
constexpr uint8_t ALT = platform::KEY_FLAG_ALT;

struct Decoded {
    std::vector<PcKey> keys;
    std::vector<ViewerSize> sizes;
};

// Feeds the input one byte at a time; '|' stands for a pause (the escape
// timeout), as does the end.
Decoded Decode(const std::string& input) {
    platform::ViewerInputDecoder decoder;
    Decoded out;
    for (char c : input) {
        if (c == '|') {
            decoder.Flush(out.keys);
        } else {
            const auto byte = static_cast<uint8_t>(c);
            decoder.Feed(&byte, 1, out.keys);
        }
        ViewerSize size;
        if (decoder.TakeSize(size)) out.sizes.push_back(size);
    }
    decoder.Flush(out.keys);
    EXPECT_FALSE(decoder.Pending());
    return out;
}

TEST(ViewerInput, XtermKeysGiveExtendedKeysWithShiftHeld) {
    const struct {
        const char* input;
        PcKey key;
    } cases[] = {
        {"\x1bOP", {0, 0x3B, 0}},              // F1
        {"\x1b[21~", {0, 0x44, 0}},            // F10
        {"\x1b" "c", {0, 0x2E, ALT}},          // Alt-C
        {"\x1bQ", {0, 0x10, ALT}},             // Alt-Q, typed with Shift
        {"\x1b[1;2A", {0, 0x48, SHIFT}},       // Shift-Up
        {"\x1b[1;2B", {0, 0x50, SHIFT}},
        {"\x1b[1;2C", {0, 0x4D, SHIFT}},
        {"\x1b[1;2D", {0, 0x4B, SHIFT}},
        {"\x1b[1;2H", {0, 0x47, SHIFT}},       // Shift-Home
        {"\x1b[1;2F", {0, 0x4F, SHIFT}},       // Shift-End
        {"\x1b[2;2~", {0, 0x52, SHIFT}},       // Shift-Insert
        {"\x1b[3;2~", {0, 0x53, SHIFT}},       // Shift-Delete
        {"\x1b[5;2~", {0, 0x49, SHIFT}},       // Shift-PgUp
        {"\x1b[6;2~", {0, 0x51, SHIFT}},       // Shift-PgDn
        {"\x1b[A", {0, 0x48, 0}},              // Up alone: no Shift
        {"\x1b[8~", {0, 0x4F, 0}},             // rxvt End: starts like a size report
    };
    for (const auto& test : cases) {
        const Decoded decoded = Decode(test.input);
        ASSERT_EQ(decoded.keys.size(), 1u) << test.input + 1;
        EXPECT_EQ(decoded.keys[0], test.key) << test.input + 1;
        EXPECT_TRUE(decoded.sizes.empty());
    }
}

TEST(ViewerInput, SizeReportIsTakenBetweenKeysAndNeverTyped) {
    const Decoded decoded = Decode("a\x1b[8;24;80tb\x1b[8;50;132t");
    ASSERT_EQ(decoded.keys.size(), 2u);
    EXPECT_EQ(decoded.keys[0].character, 'a');
    EXPECT_EQ(decoded.keys[1].character, 'b');
    ASSERT_EQ(decoded.sizes.size(), 2u);
    EXPECT_EQ(decoded.sizes[0], (ViewerSize{80, 24}));
    EXPECT_EQ(decoded.sizes[1], (ViewerSize{132, 50}));
}

TEST(ViewerInput, WhatOnlyStartsLikeAReportStaysKeys) {
    // Cut by a pause: ESC then "[8;2" as typed keys would be; the decoder
    // below decides, the report is not taken.
    EXPECT_TRUE(Decode("\x1b[8;24|;80t").sizes.empty());
    // Five digits are no report; nor is a missing number.
    EXPECT_TRUE(Decode("\x1b[8;12345;80t").sizes.empty());
    EXPECT_TRUE(Decode("\x1b[8;;80t").sizes.empty());
    // A lone ESC before the pause is the Esc key; one after a report too.
    const Decoded esc = Decode("\x1b[8;24;80t\x1b|x");
    ASSERT_EQ(esc.keys.size(), 2u);
    EXPECT_EQ(esc.keys[0].character, 27);
    EXPECT_EQ(esc.keys[1].character, 'x');
    ASSERT_EQ(esc.sizes.size(), 1u);
}

}  // namespace
