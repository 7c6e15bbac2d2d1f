#include "tools/host_standin/caller_terminal.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "base/cp437.h"
#include "platform/lines/utf8_caller_line.h"
#include "tools/host_standin/monotonic_clock.h"
#include "tools/host_standin/standin_options.h"

namespace standin {

namespace {

// Reads one cursor-position report (ESC [ row ; column R) before `deadline`;
// whatever else the caller sends meanwhile is dropped. The column, or -1.
int ReadCursorColumn(TelnetCaller& caller, long long deadline) {
    enum { LOOKING, AFTER_ESC, ROW, COLUMN } state = LOOKING;
    int column = 0;
    for (;;) {
        const int byte = caller.ReadByteBefore(deadline);
        if (byte < 0) return -1;
        if (byte == 0x1B) {
            state = AFTER_ESC;
        } else if (state == AFTER_ESC) {
            state = byte == '[' ? ROW : LOOKING;
        } else if (state == ROW && (std::isdigit(byte) || byte == ';')) {
            if (byte == ';') {
                state = COLUMN;
                column = 0;
            }
        } else if (state == COLUMN && std::isdigit(byte) && column < 1000) {
            column = column * 10 + (byte - '0');
        } else if (state == COLUMN && byte == 'R') {
            return column;
        } else {
            state = LOOKING;
        }
    }
}

}  // namespace

CallerTerminal ProbeTerminal(TelnetCaller& caller, int waitMs) {
    if (waitMs <= 0) return CallerTerminal::Cp437;
    caller.Send("\r\x1b[6n\xC3\xA9\x1b[6n");
    const long long deadline = MonotonicMs() + waitMs;
    const int before = ReadCursorColumn(caller, deadline);
    const int after = before < 0 ? -1 : ReadCursorColumn(caller, deadline);
    caller.Send("\r\x1b[K");
    return before > 0 && after == before + 1 ? CallerTerminal::Utf8 : CallerTerminal::Cp437;
}

std::string NameInCodePage(const std::string& typed, CallerTerminal terminal) {
    if (terminal == CallerTerminal::Cp437) return typed;
    platform::Utf8ToCp437Decoder decoder;
    std::vector<uint8_t> decoded;
    decoder.Decode(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), decoded);
    return std::string(decoded.begin(), decoded.end()).substr(0, NAME_LENGTH);
}


std::string Cp437AsUtf8(const std::string& name) {
    std::string text;
    for (char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x80) text.push_back(c);
        else cp437::AppendCp437Glyph(text, byte);
    }
    return text;
}

}  // namespace standin
