#include "transfer/receiver_names.h"

#include "comm/paths.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// A "%" that a reader could take for the start of an escape.
bool LooksLikeEscape(std::string_view text, std::size_t at) {
    return text[at] == '%' && at + 2 < text.size() && IsHexDigit(text[at + 1]) && IsHexDigit(text[at + 2]);
}

void AppendEscaped(std::string& out, unsigned char byte) {
    out += '%';
    out += HEX_DIGITS[byte >> 4];
    out += HEX_DIGITS[byte & 0x0F];
}

std::string LowerAscii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

// Components of a DOS path, each in the receiver's form, joined by "/".
std::string EscapedPath(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t separator = path.find('\\', start);
        out += EscapedNameComponent(path.substr(start, separator - start));
        if (separator == std::string_view::npos) return out;
        out += '/';
        start = separator + 1;
    }
}

// Cut to `limit` bytes, not inside an escape (the two bytes after a "%"
// that the escaping wrote).
std::string CutName(std::string name, std::size_t limit) {
    if (name.size() <= limit) return name;
    std::size_t cut = limit;
    for (std::size_t back = 1; back <= 2 && back <= cut; ++back)
        if (name[cut - back] == '%') cut -= back;
    name.resize(cut);
    return name;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07;
    else return 0;
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (overlong || surrogate || value > 0x10FFFF) return 0;
    return length;
}

std::string EscapedNameComponent(std::string_view component) {
    std::string out;
    std::size_t at = 0;
    while (at < component.size()) {
        const auto byte = static_cast<unsigned char>(component[at]);
        const std::size_t length = Utf8SequenceLength(component, at);
        if (length == 0 || IsControl(byte) || byte == '\\' || byte == '/' || LooksLikeEscape(component, at)) {
            AppendEscaped(out, byte);
            ++at;
        } else {
            out.append(component.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string ReceiverFileName(const ProtocolRecord& protocol, std::size_t limit) {
    const bool fullPath = (protocol.ProtocolOptions & PROTOCOL_SEND_FULL_PATH) != 0;
    if (!protocol.FromSearch) {
        const Text source = fullPath ? protocol.PathName : JustFilename(protocol.PathName);
        return CutName(EscapedPath(LowerAscii(source.View())), limit);
    }
    const dos::SearchRecord& entry = protocol.SearchState;
    const std::string name = entry.caseTwin ? entry.name : LowerAscii(entry.name);
    std::string out = EscapedNameComponent(name);
    if (fullPath) {
        const Text directory = JustPathname(protocol.FileMask);
        if (!directory.Empty()) out = EscapedPath(LowerAscii(AddBackSlash(directory).View())) + out;
    }
    return CutName(std::move(out), limit);
}
