// Decoding what a UTF-8 xterm-style terminal sends for each key into the key
// the PC BIOS delivers: a character, or character 0 with the PC scan code of
// an extended key, and the Shift/Ctrl/Alt state that came with it. Pure:
// bytes in, keys out; the caller owns the clock.
//
// Understood: F1-F12 (ESC O P..S, ESC [11~..ESC [24~, the Linux console's
// ESC [[A..E), the cursor block (ESC [A..D/H/F, ESC O A..D/H/F, ESC [1~..6~,
// rxvt's 7~ 8~), their modifiers in xterm form (ESC [1;5A, ESC [15;2~) and
// rxvt form (ESC [2^, ESC [a, ESC Oa), Shift-Tab (ESC [Z), and Alt+key as
// ESC followed by the key (letters, digits, - = and the punctuation keys
// that have an Alt scan code; Enter, Backspace and Tab). With several
// modifiers the PC's order of precedence holds: Alt, then Ctrl, then Shift.
// The Backspace key's DEL (7Fh) gives 8, as on the PC; NUL (Ctrl-Space) gives
// 0 with scan code 03h, the PC's Ctrl-2. Typed non-ASCII characters become
// their CP437 byte, or nothing when the code page lacks them. Unknown
// sequences are dropped whole; a sequence is at most 16 bytes long.
//
// A lone ESC cannot be told from the start of a sequence by its bytes alone:
// the caller calls Flush when ESCAPE_TIMEOUT_MS passed without a further byte.
// What is pending then is taken as typed: ESC alone is the Esc key, ESC [ and
// ESC O are Alt-[ and Alt-O, anything longer is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr int ESCAPE_TIMEOUT_MS = 50;

// Keyboard flag bits as at 0040h:0017h.
inline constexpr uint8_t KEY_FLAG_RIGHT_SHIFT = 0x01;
inline constexpr uint8_t KEY_FLAG_LEFT_SHIFT = 0x02;
inline constexpr uint8_t KEY_FLAG_CTRL = 0x04;
inline constexpr uint8_t KEY_FLAG_ALT = 0x08;

struct PcKey {
    uint8_t character = 0;    // 0 for an extended key
    uint8_t scanCode = 0;     // meaningful when character is 0
    uint8_t flags = 0;        // the modifiers held with the key
    bool operator==(const PcKey&) const = default;
};

class TerminalKeyDecoder {
public:
    // Takes one byte from the terminal; appends the keys it completes.
    void Feed(uint8_t byte, std::vector<PcKey>& keys);
    // The input paused: takes what is pending as complete.
    void Flush(std::vector<PcKey>& keys);
    // Bytes of an unfinished sequence or character are held.
    bool Pending() const { return state_ != State::Text; }

private:
    enum class State { Text, Escape, ControlSequence, SingleShift, Utf8 };
    static constexpr size_t MAX_SEQUENCE = 16;

    void FeedText(uint8_t byte, std::vector<PcKey>& keys);
    void FeedEscape(uint8_t byte, std::vector<PcKey>& keys);
    void FeedSequence(uint8_t byte, std::vector<PcKey>& keys);
    void FeedUtf8(uint8_t byte, std::vector<PcKey>& keys);

    State state_ = State::Text;
    std::string sequence_;    // bytes between the introducer and the final byte
    bool overlong_ = false;
    char32_t codePoint_ = 0;
    int utf8Missing_ = 0;
};

}  // namespace platform
