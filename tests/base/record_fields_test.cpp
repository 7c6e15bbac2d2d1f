#include "base/record_fields.h"

#include <gtest/gtest.h>

#include <array>

#include "runtime/session/session_record.h"

namespace {

// A field read or written as another kind must not compile: the record's
// accessors take only a field of their own kind.
template <typename Field>
concept ReadableAsByte = requires(const SessionRecord& record, Field field) { record.GetByte(field); };
template <typename Field>
concept WritableAsWord = requires(SessionRecord& record, Field field) { record.SetWord(field, 0); };

static_assert(ReadableAsByte<ByteField>);
static_assert(!ReadableAsByte<WordField>);
static_assert(!ReadableAsByte<LongField>);
static_assert(!ReadableAsByte<TextField>);
static_assert(WritableAsWord<WordField>);
static_assert(!WritableAsWord<ByteField>);
static_assert(!WritableAsWord<LongField>);

TEST(RecordFields, EachKindTakesItsOwnWidthAndLeavesItsNeighbours) {
    std::array<uint8_t, 12> record{};
    record.fill(0xEE);
    constexpr ByteField byte{0};
    constexpr WordField word{1};
    constexpr LongField number{3};
    constexpr TextField text{7, 4};
    byte.Set(record, 0x12);
    word.Set(record, 0xBEEF);
    number.Set(record, -2);
    text.Set(record, Text("abcdef"));  // capacity 3
    EXPECT_EQ(record, (std::array<uint8_t, 12>{0x12, 0xEF, 0xBE, 0xFE, 0xFF, 0xFF, 0xFF, 3, 'a', 'b', 'c', 0xEE}));
    EXPECT_EQ(byte.Get(record), 0x12);
    EXPECT_EQ(word.Get(record), 0xBEEF);
    EXPECT_EQ(number.Get(record), -2);
    EXPECT_EQ(text.Get(record), "abc");
}

TEST(RecordFields, AnOpenTextIsReadAsLongAsItsLengthSaysButWrittenWithinItsRoom) {
    std::array<uint8_t, 8> record{5, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    constexpr OpenTextField open{0, 3};
    EXPECT_EQ(open.Get(record), "abcde");   // past its room, as the host reads it
    open.Set(record, Text("xyz"));
    EXPECT_EQ(record, (std::array<uint8_t, 8>{2, 'x', 'y', 'c', 'd', 'e', 'f', 'g'}));
}

TEST(RecordFields, TheTableCheckFindsOverlapsDisorderAndOverruns) {
    constexpr ByteField flag{0};
    constexpr TextField name{1, 4};
    constexpr WordField word{5};
    constexpr FieldTableRow fitting[] = {RowOf("Flag", flag), RowOf("Name", name), RowOf("Word", word)};
    constexpr FieldTableRow withGap[] = {RowOf("Flag", flag), RowOf("Word", word)};
    constexpr FieldTableRow overlapping[] = {RowOf("Name", name), RowOf("Inside", ByteField{3})};
    constexpr FieldTableRow outOfOrder[] = {RowOf("Word", word), RowOf("Flag", flag)};
    constexpr FieldTableRow table[] = {TableRowOf("Entries", TextField{1, 2}, 3)};
    static_assert(FieldsFitRecord(fitting, 7));
    static_assert(!FieldsFitRecord(fitting, 6));
    static_assert(FieldsFitRecord(withGap, 7));     // bytes between fields are the record's own
    static_assert(!FieldsFitRecord(overlapping, 7));
    static_assert(!FieldsFitRecord(outOfOrder, 7));
    static_assert(FieldsFitRecord(table, 7) && !FieldsFitRecord(table, 6));
    SUCCEED();
}

}  // namespace
