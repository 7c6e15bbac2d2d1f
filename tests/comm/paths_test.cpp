// Path-name routines on ordinary and odd names: bare drives, roots, names
// without a directory, trailing separators, and over-long names.
#include <gtest/gtest.h>

#include <string>

#include "comm/paths.h"

namespace {

struct PathCase {
    const char* input;
    const char* expected;
};

TEST(Paths, AddBackSlash) {
    for (const PathCase c : {PathCase{"", ""}, PathCase{"C:", "C:"}, PathCase{"C:\\DIR", "C:\\DIR\\"},
                             PathCase{"C:\\", "C:\\"}, PathCase{"DIR", "DIR\\"}}) {
        EXPECT_EQ(AddBackSlash(c.input).Str(), c.expected) << c.input;
    }
    const Text full(std::string(255, 'D'));
    EXPECT_EQ(AddBackSlash(full).Length(), 255u);
}

TEST(Paths, JustPathname) {
    const PathCase cases[] = {
        {"C:\\DIR\\FILE.EXT", "C:\\DIR"}, {"C:\\FILE", "C:\\"},        {"C:FILE", "C:"},
        {"FILE.EXT", ""},                 {"", ""},                     {"\\FILE", "\\"},
        {"C:\\DIR\\", "C:\\DIR"},         {"\\\\HOST\\SHARE\\F", "\\\\HOST\\SHARE"},
        {":", ":"},                       {"A:\\B:C", "A:\\B:"},        {"DIR\\SUB\\FILE", "DIR\\SUB"},
    };
    for (const PathCase& c : cases) EXPECT_EQ(JustPathname(c.input).Str(), c.expected) << c.input;
}

TEST(Paths, JustFilenameKeepsAtMostSixtyFourCharacters) {
    const std::string seventy(70, 'N');
    const std::string sixtyFour(64, 'N');
    const std::string cases[][2] = {
        {"C:\\DIR\\FILE.EXT", "FILE.EXT"}, {"C:FILE", "FILE"}, {"C:\\DIR\\", ""}, {"FILE", "FILE"}, {"", ""},
        {seventy, sixtyFour},              {"C:\\" + seventy, sixtyFour},
    };
    for (const auto& c : cases) EXPECT_EQ(JustFilename(Text(c[0])).Str(), c[1]) << c[0];
}

}  // namespace
