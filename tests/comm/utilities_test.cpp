// Allocation that reports failure instead of ending the program, and the
// range test.
#include <gtest/gtest.h>

#include <cstdint>

#include "comm/memory.h"
#include "comm/utilities.h"

namespace {

// The allocation tests go through success, forced failure and release, and check the pointer after
// each step, since callers rely on nil to tell whether they hold a block. The range test runs a
// table of values at and around both ends.
TEST(MemCheck, FailureLeavesNilAndFreeingNilIsHarmless) {
    void* first = nullptr;
    // Not nil beforehand, so the check below proves that a failed request clears the pointer.
    void* second = reinterpret_cast<void*>(1);
    // One more allocation succeeds and the next fails; -1 below lifts the limit for the later
    // tests.
    FailAllocationsAfter(1);
    EXPECT_TRUE(GetMemCheck(first, 100));
    EXPECT_NE(first, nullptr);
    EXPECT_FALSE(GetMemCheck(second, 100));
    EXPECT_EQ(second, nullptr);
    FailAllocationsAfter(-1);

    FreeMemCheck(first, 100);
    EXPECT_EQ(first, nullptr);
    FreeMemCheck(first, 100);
    FreeMemCheck(second, 100);

    void* empty = nullptr;
    EXPECT_TRUE(GetMemCheck(empty, 0));  // a zero-size request is still a block
    EXPECT_NE(empty, nullptr);
    FreeMemCheck(empty, 0);
}

TEST(MemCheck, TypedBlocksStartDefaultInitialised) {
    struct Record { uint32_t value = 42; void* pointer = nullptr; };
    Record* record = nullptr;
    ASSERT_TRUE(GetMemCheck(record));
    EXPECT_EQ(record->value, 42u);
    EXPECT_EQ(record->pointer, nullptr);
    FreeMemCheck(record);
    EXPECT_EQ(record, nullptr);
}

TEST(InRange, BothEndsAreInside) {
    struct Case { uint16_t v, lo, hi; bool inside; };
    for (const Case c : {Case{5, 1, 10, true}, Case{1, 1, 10, true}, Case{10, 1, 10, true}, Case{0, 1, 10, false},
                         Case{11, 1, 10, false}, Case{65535, 0, 65535, true}, Case{5, 10, 1, false}}) {
        EXPECT_EQ(InRange(c.v, c.lo, c.hi), c.inside) << c.v << " in " << c.lo << ".." << c.hi;
    }
    EXPECT_EQ(SendFileMode(), 64);
}

}  // namespace
