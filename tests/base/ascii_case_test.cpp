#include "base/ascii_case.h"

#include <gtest/gtest.h>

namespace {

TEST(AsciiCase, OnlyTheLettersAToZChange) {
    // The neighbours of both letter ranges and the code page's own letters stay.
    EXPECT_EQ(AsciiUpper(std::string_view("c:\\dir\\file1.ext")), "C:\\DIR\\FILE1.EXT");
    EXPECT_EQ(AsciiUpper(std::string_view("@AZ[`az{\x84\x94\xE1\xFF")), "@AZ[`AZ{\x84\x94\xE1\xFF");
    EXPECT_EQ(AsciiUpper(std::string_view("a\0b", 3)), std::string("A\0B", 3));
}

TEST(AsciiCase, EqualityIgnoresOnlyTheCaseOfAsciiLetters) {
    const struct {
        const char* left;
        const char* right;
        bool equal;
    } cases[] = {
        {"ComSpec", "COMSPEC", true}, {"path", "PATH", true},  {"", "", true},
        {"PATH", "PATHS", false},     {"\x84", "\x8E", false},  // the code page's a-umlaut and A-umlaut
        {"[", "{", false},            {"@", "`", false},
    };
    for (const auto& c : cases) EXPECT_EQ(EqualsIgnoringCase(c.left, c.right), c.equal) << c.left << " " << c.right;
}

}  // namespace
