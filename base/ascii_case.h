// Letter case as DOS and the host see it: only the ASCII letters a..z have
// an upper case. Bytes from 80h up (the code page's accented letters) and
// every other byte stay as they are, so a name compared or shown in upper
// case never changes under a different locale.
#pragma once

#include <string>
#include <string_view>

constexpr char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiUpper(std::string_view text);

// Same length and the same letters, case ignored.
bool EqualsIgnoringCase(std::string_view left, std::string_view right);
