#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, EveryGrowingOperationCutsAt255) {
    const std::string long250(250, 'a');
    Text text(std::string(300, 'x'));
    EXPECT_EQ(text.Length(), 255u);

    Text appended(long250);
    appended.Append("0123456789");
    EXPECT_EQ(appended.Length(), 255u);
    EXPECT_EQ(appended.View().substr(250), "01234");

    Text inserted(long250);
    inserted.Insert(1, "0123456789");
    EXPECT_EQ(inserted.Length(), 255u);
    EXPECT_EQ(inserted.View().substr(0, 10), "0123456789");
    EXPECT_EQ(inserted.At(255), 'a');

    Text concatenated = Text(long250) + Text(long250);
    EXPECT_EQ(concatenated.Length(), 255u);
}

TEST(Text, PositionsCountFromOne) {
    const Text text("Hello|07");
    EXPECT_EQ(text.At(1), 'H');
    EXPECT_EQ(text.At(0), 0);
    EXPECT_EQ(text.At(9), 0);
    EXPECT_EQ(text.Pos('|'), 6u);
    EXPECT_EQ(text.Pos("07"), 7u);
    EXPECT_EQ(text.Pos('@'), 0u);
    EXPECT_EQ(text.Copy(6, 3), "|07");
    EXPECT_EQ(text.Copy(7, 100), "07");
    EXPECT_EQ(text.Copy(20, 3), "");
}

TEST(Text, DeleteAndInsertClipToTheText) {
    struct Case {
        const char* start;
        std::size_t position, count;
        const char* expected;
    };
    const Case deletes[] = {
        {"abcdef", 1, 2, "cdef"}, {"abcdef", 5, 10, "abcd"}, {"abcdef", 7, 1, "abcdef"},
        {"abcdef", 0, 3, "abcdef"}, {"abcdef", 3, 0, "abcdef"},
    };
    for (const Case& c : deletes) {
        Text text(c.start);
        text.Delete(c.position, c.count);
        EXPECT_EQ(text, c.expected) << c.start << " delete " << c.position << "," << c.count;
    }
    Text text("ace");
    text.Insert(2, "b");
    text.Insert(4, "d");
    text.Insert(99, "f");
    EXPECT_EQ(text, "abcdef");
}

TEST(Text, HoldsAnyByteIncludingNul) {
    Text text;
    text += '\0';
    text += '\xFE';
    EXPECT_EQ(text.Length(), 2u);
    EXPECT_EQ(text.ByteAt(2), 0xFE);
}

}  // namespace
