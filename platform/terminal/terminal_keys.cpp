/*
 * Turns the bytes a terminal sends into PC keys, one byte at a time, so a sequence may be split
 * between reads at any point. Feed passes each byte to the handler of the current state: ESC opens
 * an escape, '[' or 'O' after it opens a sequence, and the bytes in between gather in sequence_
 * until a final byte has them decoded. A complete sequence that names no known key produces
 * nothing. Flush is for a pause in the input, because only silence tells a lone Esc from the start
 * of a sequence.
 */
#include "platform/terminal/terminal_keys.h"

#include <optional>
#include <string_view>

#include "base/cp437.h"

namespace platform {
namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t SCAN_ESC = 0x01;
constexpr uint8_t SCAN_BACKSPACE = 0x0E;
constexpr uint8_t SCAN_SHIFT_TAB = 0x0F;
constexpr uint8_t SCAN_CTRL_2 = 0x03;
constexpr uint8_t SCAN_ALT_OPEN_BRACKET = 0x1A;
constexpr uint8_t SCAN_ALT_O = 0x18;

// The order matters: the value indexes SCAN_CODES, and TildeKey and DecodeControlSequence reach
// function keys by adding to F1 or F6. None stands last and has no row in the table.
enum class Named { F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
                   Home, Up, PageUp, Left, Right, End, Down, PageDown, Insert, Delete, None };

// PC scan codes of each key alone and with Shift, Ctrl or Alt.
struct ScanCodes {
    uint8_t plain, shift, ctrl, alt;
};

// Rows follow the order of Named. From Home on, the plain and Shift codes are equal, so there only
// the key's flag shows that Shift was held.
constexpr ScanCodes SCAN_CODES[] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
    {0x47, 0x47, 0x77, 0x97},   // Home
    {0x48, 0x48, 0x8D, 0x98},   // Up
    {0x49, 0x49, 0x84, 0x99},   // PgUp
    {0x4B, 0x4B, 0x73, 0x9B},   // Left
    {0x4D, 0x4D, 0x74, 0x9D},   // Right
    {0x4F, 0x4F, 0x75, 0x9F},   // End
    {0x50, 0x50, 0x91, 0xA0},   // Down
    {0x51, 0x51, 0x76, 0xA1},   // PgDn
    {0x52, 0x52, 0x92, 0xA2},   // Insert
    {0x53, 0x53, 0x93, 0xA3},   // Delete
};

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    Modifiers operator|(Modifiers other) const {
        return {shift || other.shift, ctrl || other.ctrl, alt || other.alt};
    }
};

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
Modifiers FromModifierParameter(int parameter) {
    if (parameter < 2) {
        return {};
    }
    const int bits = parameter - 1;
    // The mask 10 joins Alt (2) and Meta (8), so either counts as Alt. A parameter of 6 leaves
    // bits 5, which is 1 + 4: Shift and Ctrl.
    return {(bits & 1) != 0, (bits & 4) != 0, (bits & 10) != 0};
}

PcKey ExtendedKey(Named name, Modifiers held) {
    const ScanCodes& codes = SCAN_CODES[static_cast<int>(name)];
    // A key has one scan code, so Alt wins over Ctrl and Ctrl over Shift, while the flags keep
    // every modifier. Ctrl+Shift+F1 gives scan code 5Eh with both flags set.
    const uint8_t scan = held.alt ? codes.alt : held.ctrl ? codes.ctrl : held.shift ? codes.shift : codes.plain;
    const uint8_t flags = (held.shift ? KEY_FLAG_LEFT_SHIFT : 0) | (held.ctrl ? KEY_FLAG_CTRL : 0) |
                          (held.alt ? KEY_FLAG_ALT : 0);
    return {0, scan, flags};
}

// The VT220 key numbers of ESC [ n ~.
Named TildeKey(int number) {
    switch (number) {
        case 1: case 7: return Named::Home;
        case 2: return Named::Insert;
        case 3: return Named::Delete;
        case 4: case 8: return Named::End;
        case 5: return Named::PageUp;
        case 6: return Named::PageDown;
        case 11: case 12: case 13: case 14: case 15:
            // The numbering skips 16 and 22, so the function keys come in separate runs: 15 is F5,
            // 17 is F6 and 18 is F6 + 1, F7.
            return static_cast<Named>(static_cast<int>(Named::F1) + number - 11);
        case 17: case 18: case 19: case 20: case 21:
            return static_cast<Named>(static_cast<int>(Named::F6) + number - 17);
        case 23: return Named::F11;
        case 24: return Named::F12;
        default: return Named::None;
    }
}

// Final letters shared by ESC [ and ESC O.
Named LetterKey(uint8_t final) {
    switch (final) {
        case 'A': return Named::Up;
        case 'B': return Named::Down;
        case 'C': return Named::Right;
        case 'D': return Named::Left;
        case 'H': return Named::Home;
        case 'F': return Named::End;
        case 'P': return Named::F1;
        case 'Q': return Named::F2;
        case 'R': return Named::F3;
        case 'S': return Named::F4;
        default: return Named::None;
    }
}

// rxvt's lower-case arrows: Shift after ESC [, Ctrl after ESC O.
Named RxvtArrow(uint8_t final) {
    switch (final) {
        case 'a': return Named::Up;
        case 'b': return Named::Down;
        case 'c': return Named::Right;
        case 'd': return Named::Left;
        default: return Named::None;
    }
}

// Numeric parameters separated by ';'; empty ones are 0. None when the
// sequence holds anything else (private markers, intermediates).
std::optional<std::vector<int>> Parameters(std::string_view text) {
    // Starting with one zero means the result is never empty, so callers read the first parameter
    // without a check. "1;5" gives 1 and 5, ";5" gives 0 and 5.
    std::vector<int> values{0};
    for (char c : text) {
        if (c == ';') {
            values.push_back(0);
        } else if (c >= '0' && c <= '9') {
            values.back() = values.back() * 10 + (c - '0');
            // Checked after each digit, so the value never passes 99999 and a long run of digits
            // cannot overflow the int.
            if (values.back() > 9999) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    return values;
}

std::optional<PcKey> DecodeControlSequence(std::string_view text, uint8_t final) {
    // FeedSequence stores the second '[' of ESC [ [ A, so it arrives here as the whole text. This
    // has to come before the general path, where 'A' would mean Up instead of F1.
    if (text == "[") {                            // Linux console F1..F5
        if (final >= 'A' && final <= 'E') {
            return ExtendedKey(static_cast<Named>(final - 'A'), {});
        }
        return std::nullopt;
    }
    const auto parameters = Parameters(text);
    if (!parameters) {
        return std::nullopt;
    }
    // For ESC [ 1 ; 5 C the second parameter, 5, means Ctrl; the final 'C' then names Right, and
    // the key gets scan code 74h.
    const Modifiers xterm = parameters->size() >= 2 ? FromModifierParameter((*parameters)[1]) : Modifiers{};
    Named name = Named::None;
    // Modifiers told by the final byte itself; they are joined with those of the parameter at the
    // end, so neither form hides the other.
    Modifiers rxvt;
    switch (final) {
        case '~': name = TildeKey((*parameters)[0]); break;
        case '$': name = TildeKey((*parameters)[0]); rxvt.shift = true; break;
        case '^': name = TildeKey((*parameters)[0]); rxvt.ctrl = true; break;
        case '@': name = TildeKey((*parameters)[0]); rxvt = {true, true, false}; break;
        case 'Z': return PcKey{0, SCAN_SHIFT_TAB, KEY_FLAG_LEFT_SHIFT};
        case 'a': case 'b': case 'c': case 'd':
            name = RxvtArrow(final);
            rxvt.shift = true;
            break;
        default: name = LetterKey(final); break;
    }
    // None would index past the end of SCAN_CODES, so it must not reach ExtendedKey.
    if (name == Named::None) {
        return std::nullopt;
    }
    return ExtendedKey(name, xterm | rxvt);
}

std::optional<PcKey> DecodeSingleShift(std::string_view text, uint8_t final) {
    const auto parameters = Parameters(text);
    if (!parameters) {
        return std::nullopt;
    }
    // Some terminals put the modifier alone before the final (ESC O 5 P).
    const int modifier = parameters->size() >= 2 ? (*parameters)[1] : (*parameters)[0];
    // In ESC O 5 P the single parameter 5 means Ctrl, so F1 gets 5Eh. In ESC O P it is 0, which
    // means no modifier.
    Modifiers held = FromModifierParameter(modifier);
    Named name = LetterKey(final);
    if (name == Named::None) {
        name = RxvtArrow(final);
        held.ctrl = true;
    }
    if (name == Named::None) {
        return std::nullopt;
    }
    return ExtendedKey(name, held);
}

// The PC scan code of Alt with the key that types `byte`.
std::optional<uint8_t> AltScanCode(uint8_t byte) {
    constexpr std::string_view ROWS[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    // Scan codes run on without gaps along a letter row, so the position in the row is added to
    // its start: 's' is at index 1 of the second row, giving 1Fh. Capitals are folded first and
    // give the same code.
    constexpr uint8_t ROW_STARTS[] = {0x10, 0x1E, 0x2C};
    const uint8_t lower = (byte >= 'A' && byte <= 'Z') ? static_cast<uint8_t>(byte + 32) : byte;
    for (int row = 0; row < 3; ++row) {
        if (const size_t at = ROWS[row].find(static_cast<char>(lower)); at != std::string_view::npos) {
            return static_cast<uint8_t>(ROW_STARTS[row] + at);
        }
    }
    // The digits run from 78h for '1' to 80h for '9', so '3' gives 7Ah; '0' follows at 81h, as it
    // stands after '9' on the keyboard.
    if (byte >= '1' && byte <= '9') {
        return static_cast<uint8_t>(0x78 + (byte - '1'));
    }
    switch (byte) {
        case '0': return 0x81;
        case '-': return 0x82;
        case '=': return 0x83;
        case '[': return 0x1A;
        case ']': return 0x1B;
        case ';': return 0x27;
        case '\'': return 0x28;
        case '`': return 0x29;
        case '\\': return 0x2B;
        case ',': return 0x33;
        case '.': return 0x34;
        case '/': return 0x35;
        case '\r': return 0x1C;
        case '\b': case 0x7F: return SCAN_BACKSPACE;
        case '\t': return 0xA5;
        default: return std::nullopt;
    }
}

}  // namespace

void TerminalKeyDecoder::Feed(uint8_t byte, std::vector<PcKey>& keys) {
    switch (state_) {
        case State::Text: FeedText(byte, keys); break;
        case State::Escape: FeedEscape(byte, keys); break;
        case State::ControlSequence:
        case State::SingleShift: FeedSequence(byte, keys); break;
        case State::Utf8: FeedUtf8(byte, keys); break;
    }
}

void TerminalKeyDecoder::FeedText(uint8_t byte, std::vector<PcKey>& keys) {
    if (byte == ESC) {
        state_ = State::Escape;
        // Each sequence begins with this ESC, so clearing here is enough to keep leftovers of an
        // earlier one out of it.
        sequence_.clear();
        overlong_ = false;
    } else if (byte == 0x7F) {
        keys.push_back({'\b', SCAN_BACKSPACE, 0});
    } else if (byte == 0x00) {
        keys.push_back({0, SCAN_CTRL_2, KEY_FLAG_CTRL});
    } else if (byte < 0x80) {
        keys.push_back({byte, 0, 0});
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        // The lead byte tells how many bytes follow, and shifting 3Fh by that count leaves the
        // mask for its own data bits. E2h has 2 to follow, so the mask is 0Fh and the code point
        // starts as 2.
        utf8Missing_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        codePoint_ = byte & (0x3F >> utf8Missing_);
        state_ = State::Utf8;
    }
    // Other bytes at or above 80h cannot start a UTF-8 character: dropped.
}

void TerminalKeyDecoder::FeedUtf8(uint8_t byte, std::vector<PcKey>& keys) {
    // The byte that breaks the character is then read as text in its own right, so a letter or an
    // ESC after a cut-off character is not lost.
    if ((byte & 0xC0) != 0x80) {
        state_ = State::Text;                    // the broken character is dropped
        FeedText(byte, keys);
        return;
    }
    // Each further byte adds six bits: E2h 94h 80h goes from 2 to 94h to 2500h, a box-drawing
    // line.
    codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
    if (--utf8Missing_ > 0) {
        return;
    }
    state_ = State::Text;
    if (const auto character = cp437::UnicodeToCp437(codePoint_)) {
        keys.push_back({*character, 0, 0});
    }
}

void TerminalKeyDecoder::FeedEscape(uint8_t byte, std::vector<PcKey>& keys) {
    if (byte == '[') {
        state_ = State::ControlSequence;
        return;
    }
    if (byte == 'O') {
        state_ = State::SingleShift;
        return;
    }
    if (byte == ESC) {                           // the first was the Esc key
        // The state stays Escape, because the second ESC may itself open a sequence: ESC ESC [ A
        // gives Esc and then Up.
        keys.push_back({ESC, SCAN_ESC, 0});
        return;
    }
    // The state must change before FeedText is called below, since that byte may open a UTF-8
    // character and set a state of its own.
    state_ = State::Text;
    if (const auto scan = AltScanCode(byte)) {
        keys.push_back({0, *scan, KEY_FLAG_ALT});
        return;
    }
    // No Alt key matches, so the two bytes were separate keys: ESC followed by '!' gives Esc and
    // then '!'.
    keys.push_back({ESC, SCAN_ESC, 0});
    FeedText(byte, keys);
}

void TerminalKeyDecoder::FeedSequence(uint8_t byte, std::vector<PcKey>& keys) {
    const bool controlSequence = state_ == State::ControlSequence;
    // The unfinished sequence yields no key, but the byte that cut it off is still handled, so an
    // ESC in the middle starts a new sequence.
    if (byte < 0x20 || byte >= 0x7F) {           // not part of a sequence: drop it
        state_ = State::Text;
        FeedText(byte, keys);
        return;
    }
    // '[' lies in the range of final bytes and would end the sequence; only as the first byte
    // after ESC [ is it stored instead.
    const bool consolePrefix = controlSequence && byte == '[' && sequence_.empty();
    // rxvt ends its Shift variants with '$', which is no final byte elsewhere.
    const bool rxvtShift = controlSequence && byte == '$' && !sequence_.empty() &&
                           sequence_.back() >= '0' && sequence_.back() <= '9';
    // Bytes below 40h are gathered and the first one from 40h on ends the sequence. In ESC [ 3 ~
    // the '3' is stored and '~' decodes it as Delete; in ESC [ 3 $ the '$' after a digit ends it
    // as Shift+Delete.
    if ((byte < 0x40 && !rxvtShift) || consolePrefix) {
        if (sequence_.size() < MAX_SEQUENCE) {
            sequence_.push_back(static_cast<char>(byte));
        } else {
            // An overlong sequence is still read up to its final byte and then dropped whole, so
            // its tail does not show up as typed characters.
            overlong_ = true;
        }
        return;
    }
    state_ = State::Text;
    if (overlong_) {
        return;
    }
    const auto key = controlSequence ? DecodeControlSequence(sequence_, byte)
                                     : DecodeSingleShift(sequence_, byte);
    if (key) {
        keys.push_back(*key);
    }
}

void TerminalKeyDecoder::Flush(std::vector<PcKey>& keys) {
    // Nothing after ESC [ or ESC O means that Alt was held with that key. If some bytes did
    // follow, as in ESC [ 1, the sequence was cut off and is dropped, as is a half-read UTF-8
    // character.
    const bool bare = sequence_.empty();
    switch (state_) {
        case State::Escape:
            keys.push_back({ESC, SCAN_ESC, 0});
            break;
        case State::ControlSequence:
            if (bare) {
                keys.push_back({0, SCAN_ALT_OPEN_BRACKET, KEY_FLAG_ALT});
            }
            break;
        case State::SingleShift:
            if (bare) {
                keys.push_back({0, SCAN_ALT_O, KEY_FLAG_ALT});
            }
            break;
        case State::Text:
        case State::Utf8:
            break;
    }
    state_ = State::Text;
}

}  // namespace platform
