// The terminal key decoder and the keyboard queue above it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/keyboard.h"
#include "platform/terminal/terminal_keys.h"

namespace {

using platform::PcKey;
constexpr uint8_t SHIFT = platform::KEY_FLAG_LEFT_SHIFT;
constexpr uint8_t CTRL = platform::KEY_FLAG_CTRL;
constexpr uint8_t ALT = platform::KEY_FLAG_ALT;

PcKey Extended(uint8_t scan, uint8_t flags = 0) {
    return {0, scan, flags};
}
PcKey Char(uint8_t character) {
    return {character, 0, 0};
}
const PcKey ESC_KEY{27, 0x01, 0};

// Feeds the bytes; a '|' in the input stands for a pause long enough for
// the escape timeout, as does the end of the input.
std::vector<PcKey> Decode(const std::string& input) {
    platform::TerminalKeyDecoder decoder;
    std::vector<PcKey> keys;
    for (char c : input) {
        if (c == '|') {
            decoder.Flush(keys);
        } else {
            decoder.Feed(static_cast<uint8_t>(c), keys);
        }
    }
    decoder.Flush(keys);
    return keys;
}

std::string Show(const std::vector<PcKey>& keys) {
    std::string text;
    for (const PcKey& key : keys) {
        text += "{" + std::to_string(key.character) + "," + std::to_string(key.scanCode) + "," +
                std::to_string(key.flags) + "}";
    }
    return text;
}

TEST(TerminalKeys, SequencesGiveThePcKeys) {
    const struct {
        const char* input;
        std::vector<PcKey> keys;
    } cases[] = {
        {"a", {Char('a')}},
        {"Q", {Char('Q')}},                            // no Shift flag for capitals
        {"\r", {Char(13)}},
        {"\x7f", {{8, 0x0E, 0}}},                      // Backspace key
        {"\x03", {Char(3)}},                           // ^C is a key
        {"\x1bOP", {Extended(0x3B)}},                  // F1
        {"\x1bOS", {Extended(0x3E)}},                  // F4
        {"\x1b[11~", {Extended(0x3B)}},
        {"\x1b[15~", {Extended(0x3F)}},                // F5
        {"\x1b[21~", {Extended(0x44)}},                // F10
        {"\x1b[23~", {Extended(0x85)}},                // F11
        {"\x1b[24~", {Extended(0x86)}},                // F12
        {"\x1b[[A", {Extended(0x3B)}},                 // Linux console F1
        {"\x1b[1;2P", {Extended(0x54, SHIFT)}},        // Shift-F1
        {"\x1b[21;2~", {Extended(0x5D, SHIFT)}},       // Shift-F10
        {"\x1b[15;5~", {Extended(0x62, CTRL)}},        // Ctrl-F5
        {"\x1bO5P", {Extended(0x5E, CTRL)}},           // Ctrl-F1, modifier alone
        {"\x1b[1;3Q", {Extended(0x69, ALT)}},          // Alt-F2
        {"\x1b[24;2~", {Extended(0x88, SHIFT)}},       // Shift-F12
        {"\x1b[23;5~", {Extended(0x89, CTRL)}},        // Ctrl-F11
        {"\x1b[24;3~", {Extended(0x8C, ALT)}},         // Alt-F12
        {"\x1b[A", {Extended(0x48)}},
        {"\x1bOB", {Extended(0x50)}},                  // application-mode Down
        {"\x1b[C", {Extended(0x4D)}},
        {"\x1b[D", {Extended(0x4B)}},
        {"\x1b[H", {Extended(0x47)}},
        {"\x1b[F", {Extended(0x4F)}},
        {"\x1b[4~", {Extended(0x4F)}},                 // End, VT220 style
        {"\x1b[2~", {Extended(0x52)}},
        {"\x1b[3~", {Extended(0x53)}},
        {"\x1b[5~", {Extended(0x49)}},
        {"\x1b[6~", {Extended(0x51)}},
        {"\x1b[1;2A", {Extended(0x48, SHIFT)}},        // Shift-Up: Up with Shift held
        {"\x1b[1;2F", {Extended(0x4F, SHIFT)}},        // Shift-End
        {"\x1b[1;5D", {Extended(0x73, CTRL)}},         // Ctrl-Left
        {"\x1b[1;5C", {Extended(0x74, CTRL)}},
        {"\x1b[1;5H", {Extended(0x77, CTRL)}},
        {"\x1b[1;5F", {Extended(0x75, CTRL)}},
        {"\x1b[5;5~", {Extended(0x84, CTRL)}},         // Ctrl-PgUp
        {"\x1b[6;5~", {Extended(0x76, CTRL)}},
        {"\x1b[1;5A", {Extended(0x8D, CTRL)}},
        {"\x1b[1;3B", {Extended(0xA0, ALT)}},          // Alt-Down
        {"\x1b[1;7A", {Extended(0x98, CTRL | ALT)}},   // Alt wins over Ctrl
        {"\x1b[3;2~", {Extended(0x53, SHIFT)}},        // Shift-Delete
        {"\x1b[2^", {Extended(0x92, CTRL)}},           // rxvt Ctrl-Insert
        {"\x1b[8$", {Extended(0x4F, SHIFT)}},          // rxvt Shift-End
        {"\x1b[a", {Extended(0x48, SHIFT)}},           // rxvt Shift-Up
        {"\x1bOd", {Extended(0x73, CTRL)}},            // rxvt Ctrl-Left
        {"\x1b[Z", {Extended(0x0F, SHIFT)}},           // Shift-Tab
        {"\x1bx", {Extended(0x2D, ALT)}},              // Alt-X
        {"\x1bX", {Extended(0x2D, ALT)}},
        {"\x1bq", {Extended(0x10, ALT)}},
        {"\x1bm", {Extended(0x32, ALT)}},
        {"\x1b" "1", {Extended(0x78, ALT)}},
        {"\x1b" "9", {Extended(0x80, ALT)}},
        {"\x1b" "0", {Extended(0x81, ALT)}},
        {"\x1b-", {Extended(0x82, ALT)}},
        {"\x1b=", {Extended(0x83, ALT)}},
        {"\x1b!", {ESC_KEY, Char('!')}},               // no Alt code: Esc, then the key
        {"\x1b", {ESC_KEY}},                           // lone Esc after the pause
        {"\x1b|\x1b|", {ESC_KEY, ESC_KEY}},
        {"\x1b\x1b[A", {ESC_KEY, Extended(0x48)}},
        {"\x1b[", {Extended(0x1A, ALT)}},              // Alt-[ : nothing followed
        {"\x1bO", {Extended(0x18, ALT)}},              // Alt-O
        {"\x1b[1;", {}},                               // cut short: dropped
        {"\x1b[99~x", {Char('x')}},                    // unknown: dropped whole
        {"\x1b[?1;2cx", {Char('x')}},                  // a terminal report: dropped
        {"\x1b[12345678901234567890Ax", {Char('x')}},  // over-long: dropped
        {"\x1b[1\rx", {Char(13), Char('x')}},          // broken by a control byte
        {"\xc3\xa9", {Char(0x82)}},                    // é typed on a UTF-8 terminal
        {"\xe2\x96\x91", {Char(0xB0)}},                // ░
        {"\xe2\x82\xac", {}},                          // € has no CP437 byte
        {"\xc3z", {Char('z')}},                        // broken UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Show(Decode(c.input)), Show(c.keys)) << "input " << ::testing::PrintToString(std::string(c.input));
    }
    // NUL (Ctrl-Space) is the PC's Ctrl-2.
    EXPECT_EQ(Show(Decode(std::string("\0", 1))), Show({Extended(0x03, CTRL)}));
}

TEST(TerminalKeys, SequenceSplitAcrossReadsStillDecodes) {
    platform::TerminalKeyDecoder decoder;
    std::vector<PcKey> keys;
    for (uint8_t byte : std::string("\x1b[15;")) {
        decoder.Feed(byte, keys);
    }
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.Pending());
    for (uint8_t byte : std::string("2~")) {
        decoder.Feed(byte, keys);
    }
    EXPECT_EQ(Show(keys), Show({Extended(0x58, SHIFT)}));
    EXPECT_FALSE(decoder.Pending());
}

class Keyboard : public ::testing::Test {
protected:
    void TearDown() override {
        while (pc::KeyPressed()) {
            pc::ReadKey();
        }
    }
};

TEST_F(Keyboard, ExtendedKeyIsZeroThenScanCodeWithItsFlags) {
    pc::PushKey('a');
    pc::PushKey(0, 0x4F, SHIFT);
    pc::PushKey('b');
    ASSERT_TRUE(pc::KeyPressed());
    EXPECT_EQ(pc::ReadKey(), 'a');
    EXPECT_EQ(pc::KeyboardFlags() & 3, 0);
    EXPECT_EQ(pc::ReadKey(), 0);
    EXPECT_NE(pc::KeyboardFlags() & 3, 0);    // Shift held with End
    ASSERT_TRUE(pc::KeyPressed());            // the scan code is pending
    EXPECT_EQ(pc::ReadKey(), 0x4F);
    EXPECT_NE(pc::KeyboardFlags() & 3, 0);
    EXPECT_EQ(pc::ReadKey(), 'b');
    EXPECT_EQ(pc::KeyboardFlags(), 0);
    EXPECT_FALSE(pc::KeyPressed());
}

}  // namespace
