#include "base/record_bytes.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(RecordBytes, NumbersAreLittleEndianWhateverTheHost) {
    std::array<uint8_t, 8> record{0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0};
    EXPECT_EQ(ReadWordAt(record, 0), 0x1234);
    EXPECT_EQ(ReadIntegerAt(record, 2), -1);
    EXPECT_EQ(ReadLongAt(record, 2), static_cast<int32_t>(0x7FFFFFFF));
    WriteLongAt(record, 4, -2);
    EXPECT_EQ((std::array<uint8_t, 4>{record[4], record[5], record[6], record[7]}),
              (std::array<uint8_t, 4>{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(RecordBytes, NothingIsReadOrWrittenOutsideTheRecord) {
    std::array<uint8_t, 4> record{1, 2, 3, 4};
    EXPECT_EQ(ReadWordAt(record, 3), 4);      // the byte past the end reads 0
    EXPECT_EQ(ReadLongAt(record, 100), 0);
    WriteWordAt(record, 3, 0xAAAA);
    EXPECT_EQ(record[3], 0xAA);
    WriteLongAt(record, 10, -1);              // dropped
    EXPECT_EQ((record), (std::array<uint8_t, 4>{1, 2, 3, 0xAA}));
}

TEST(RecordBytes, TextFieldsAreBoundedByCapacityOrRecord) {
    struct Case {
        const char* what;
        std::array<uint8_t, 6> record;
        bool open;
        const char* expected;
    };
    const Case cases[] = {
        {"length within capacity", {2, 'a', 'b', 'c', 'd', 'e'}, false, "ab"},
        {"length above capacity is clamped", {9, 'a', 'b', 'c', 'd', 'e'}, false, "abc"},
        {"open text takes its length", {4, 'a', 'b', 'c', 'd', 'e'}, true, "abcd"},
        {"open text stops at the record end", {200, 'a', 'b', 'c', 'd', 'e'}, true, "abcde"},
    };
    for (const Case& c : cases) {
        const Text text = c.open ? ReadOpenText(c.record, 0) : ReadTextField(c.record, 0, 4);
        EXPECT_EQ(text, c.expected) << c.what;
    }
}

TEST(RecordBytes, WritingATextKeepsTheBytesBeyondIt) {
    std::array<uint8_t, 6> record{3, 'x', 'y', 'z', 'q', 0x55};
    WriteTextField(record, 0, 5, Text("ab"));
    EXPECT_EQ((record), (std::array<uint8_t, 6>{2, 'a', 'b', 'z', 'q', 0x55}));
    WriteTextField(record, 0, 5, Text("abcdefgh"));   // capacity 4
    EXPECT_EQ((record), (std::array<uint8_t, 6>{4, 'a', 'b', 'c', 'd', 0x55}));
}

}  // namespace
