#include "tools/host_files/text_form.h"

#include <cstdio>
#include <optional>

#include "base/cp437.h"

namespace host_files {
namespace {

bool IsCommentOrBlank(std::string_view line) {
    return line.empty() || line.front() == '#';
}

std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Bytes the text form never shows as glyphs: the controls (the screen's
// symbols for them are easily mistaken), DEL and the invisible no-break space.
bool NeedsEscape(uint8_t byte) {
    return byte < 0x20 || byte == 0x7F || byte == 0xFF;
}

void AppendEscaped(std::string& out, uint8_t byte) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += escaped;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one UTF-8 character at `at`, advancing it; none on a broken sequence.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<uint8_t>(text[at]);
    std::size_t extra = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + extra >= text.size()) return std::nullopt;
    for (std::size_t i = 1; i <= extra; ++i) {
        const auto next = static_cast<uint8_t>(text[at + i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    static constexpr char32_t SMALLEST[] = {0, 0x80, 0x800, 0x10000};
    if (value < SMALLEST[extra]) return std::nullopt;  // overlong form
    at += extra + 1;
    return value;
}

std::string CodePointName(char32_t c) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    return name;
}

// Reads the escape that starts at the backslash `at`, advancing past it.
bool ReadEscape(std::string_view shown, std::size_t& at, std::string& bytes, std::string& problem) {
    if (at + 1 < shown.size() && shown[at + 1] == '\\') {
        bytes.push_back('\\');
        at += 2;
        return true;
    }
    if (at + 3 < shown.size() && shown[at + 1] == 'x') {
        const int high = HexDigitValue(shown[at + 2]);
        const int low = HexDigitValue(shown[at + 3]);
        if (high >= 0 && low >= 0) {
            bytes.push_back(static_cast<char>(high * 16 + low));
            at += 4;
            return true;
        }
    }
    problem = "bad escape (use \\\\ or \\xNN)";
    return false;
}

}  // namespace

bool SplitTextForm(std::string_view text, std::vector<FormBlock>& blocks, FormError& error) {
    blocks.clear();
    FormBlock current;
    int number = 0;
    auto closeBlock = [&]() {
        if (!current.lines.empty()) blocks.push_back(std::move(current));
        current = FormBlock{};
    };
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        const std::string_view line = WithoutLineEnd(raw);
        if (IsCommentOrBlank(line)) continue;
        if (line == BLOCK_SEPARATOR) {
            closeBlock();
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            error = {number, "expected Name=value"};
            return false;
        }
        if (current.lines.empty()) current.firstLine = number;
        current.lines.push_back({number, std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))});
    }
    closeBlock();
    return true;
}

std::string ShowCp437(std::string_view bytes) {
    std::string shown;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<uint8_t>(bytes[i]);
        const bool blankAtAnEnd = byte == ' ' && (i == 0 || i + 1 == bytes.size());
        if (byte == '\\') {
            shown += "\\\\";
        } else if (NeedsEscape(byte) || blankAtAnEnd) {
            AppendEscaped(shown, byte);
        } else {
            cp437::AppendCp437Glyph(shown, byte);
        }
    }
    return shown;
}

bool ReadCp437(std::string_view shown, std::string& bytes, std::string& problem) {
    bytes.clear();
    std::size_t at = 0;
    while (at < shown.size()) {
        if (shown[at] == '\\') {
            if (!ReadEscape(shown, at, bytes, problem)) return false;
            continue;
        }
        const std::optional<char32_t> codePoint = NextCodePoint(shown, at);
        if (!codePoint) {
            problem = "broken UTF-8";
            return false;
        }
        const std::optional<uint8_t> byte = cp437::UnicodeToCp437(*codePoint);
        if (!byte) {
            problem = "character " + CodePointName(*codePoint) + " has no CP437 form";
            return false;
        }
        bytes.push_back(static_cast<char>(*byte));
    }
    return true;
}

std::string HexOf(std::span<const uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        hex.push_back(DIGITS[byte >> 4]);
        hex.push_back(DIGITS[byte & 0x0F]);
    }
    return hex;
}

bool AppendHexBytes(std::string_view hex, std::vector<uint8_t>& bytes, std::string& problem) {
    std::size_t at = 0;
    while (at < hex.size()) {
        if (hex[at] == ' ') {
            ++at;
            continue;
        }
        if (at + 1 >= hex.size()) {
            problem = "odd number of hexadecimal digits";
            return false;
        }
        const int high = HexDigitValue(hex[at]);
        const int low = HexDigitValue(hex[at + 1]);
        if (high < 0 || low < 0) {
            problem = "not a hexadecimal byte: '" + std::string(hex.substr(at, 2)) + "'";
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        at += 2;
    }
    return true;
}

}  // namespace host_files
