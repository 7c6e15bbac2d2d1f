#include "comm/paths.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == ':'; }

// 1-based position of the last backslash or colon, 0 when there is none.
std::size_t LastSeparator(const Text& s) {
    for (std::size_t position = s.Length(); position >= 1; --position) {
        if (IsSeparator(s.At(position))) return position;
    }
    return 0;
}

}  // namespace

Text AddBackSlash(const Text& s) {
    if (s.Empty() || IsSeparator(s.At(s.Length()))) return s;
    return s + '\\';
}

Text JustPathname(const Text& s) {
    const std::size_t last = LastSeparator(s);
    if (last == 0) return Text();
    if (last == 1) return s.Copy(1, 1);
    // A colon stays, and so does the backslash of a drive's root (C:\);
    // any other backslash only divides the directory from the name.
    const bool keep = s.At(last) == ':' || s.At(last - 1) == ':';
    return s.Copy(1, keep ? last : last - 1);
}

Text JustFilename(const Text& s) { return s.Copy(LastSeparator(s) + 1, JUST_FILENAME_MAX); }
