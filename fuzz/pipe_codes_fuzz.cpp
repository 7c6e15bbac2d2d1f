// ExpandPipeCodes against a step-by-step rendering of the rule it follows
// (find the first bar, replace or copy, start again on the rest). The first
// byte sets AnsiMode and picks the host colours; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/output/colour_codes.h"
#include "runtime/output/output_primitives.h"
#include "runtime/session/session_state.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Text ReferencePipeExpansion(Text s) {
    Text r;
    std::size_t p;
    while ((p = s.Pos('|')) != 0) {
        const char c1 = s.At(p + 1), c2 = s.At(p + 2);
        if (c1 >= '0' && c1 <= '5' && IsDigit(c2)) {
            const int n = (c1 - '0') * 10 + (c2 - '0');
            r += s.Copy(1, p - 1);
            s.Delete(1, p + 2);
            if (!Session.AnsiMode) continue;
            if (n <= 15) r += AnsiForeground(static_cast<uint8_t>(n)) + 'm';
            else if (n >= 20 && n <= 35) r += AnsiForeground(static_cast<uint8_t>(n - 20 + 128)) + 'm';
            else if (n >= 40 && n <= 47) r += AnsiBackground(static_cast<uint8_t>(n - 40), false) + 'm';
            else if (n >= 51 && n <= 54) r += Session.Host.HostColour(n - 50);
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
        Session.Host.SetHostColour(1, "|07|51");  // a host colour that looks like codes
        Session.Host.SetHostColour(2, "");
    } else {
        FillDefaultHostColours(Session.Host);
    }
    const Text input(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    Text expanded = input;
    ExpandPipeCodes(expanded);
    if (expanded.Length() > Text::kMaxLength) std::abort();
    if (!(expanded == ReferencePipeExpansion(input))) std::abort();
    if (!Session.AnsiMode && expanded.Length() > input.Length()) std::abort();
    return 0;
}
