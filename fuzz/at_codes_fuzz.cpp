// ExpandAtCodes against a step-by-step rendering of its rule with a plain
// search of the code table. The first byte sets AnsiMode and picks the host
// colours; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/output/colour_codes.h"
#include "runtime/session/session_state.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

Text TableSequence(char c1, char c2) {
    for (const AtColourRow& row : AtColourTable()) {
        if (row.code[0] == c1 && row.code[1] == c2) {
            return row.sequence ? Text(row.sequence) : Session.Host.HostColour(row.hostColour);
        }
    }
    return {};
}

Text ReferenceAtExpansion(Text s) {
    Text r;
    std::size_t p;
    while ((p = s.Pos('@')) != 0) {
        const char c0 = s.At(p + 1), c1 = s.At(p + 2), c2 = s.At(p + 3);
        if ((c0 == 'X' || c0 == 'x') && IsDigit(c1) && IsHex(c2)) {
            r += s.Copy(1, p - 1);
            s.Delete(1, p + 3);
            if (Session.AnsiMode) r += TableSequence(c1, c2);
        } else {
            r += s.Copy(1, p);
            s.Delete(1, p);
        }
    }
    return r + s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Session.AnsiMode = (data[0] & 1) != 0;
    if (data[0] & 2) {
        Session.Host.SetHostColour(3, "@X1F@");  // a host colour that looks like a code
    } else {
        FillDefaultHostColours(Session.Host);
    }
    const Text input(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    Text expanded = input;
    ExpandAtCodes(expanded);
    if (expanded.Length() > Text::kMaxLength) std::abort();
    if (!(expanded == ReferenceAtExpansion(input))) std::abort();
    if (!Session.AnsiMode && expanded.Length() > input.Length()) std::abort();
    return 0;
}
