// Both CRCs against the standard check values of "123456789", a receiver's
// view of a good block, and updates fed in pieces.
#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "comm/crc.h"
#include "comm/utilities.h"

namespace {

constexpr std::string_view CHECK_MESSAGE = "123456789";

uint16_t Crc16Of(std::string_view bytes, uint16_t crc = 0) {
    for (char c : bytes) crc = UpdateCrc16(static_cast<uint8_t>(c), crc);
    return crc;
}

uint32_t Crc32Of(std::string_view bytes, uint32_t crc = CRC32_INITIAL) {
    for (char c : bytes) crc = UpdateCrc32(static_cast<uint8_t>(c), crc);
    return crc;
}

TEST(Crc16, BlockAndTwoZeroBytesGiveTheXmodemCheckValue) {
    const uint16_t crc = Crc16Of(std::string_view("\0\0", 2), Crc16Of(CHECK_MESSAGE));
    EXPECT_EQ(crc, 0x31C3);
    // A receiver runs the block, the CRC high byte first, and two zeros.
    const char tail[] = {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF), 0, 0};
    EXPECT_EQ(Crc16Of(std::string_view(tail, 4), Crc16Of(CHECK_MESSAGE)), 0);
    EXPECT_NE(Crc16Of(std::string_view(tail, 4), Crc16Of("123456788")), 0);
}

TEST(Crc32, CheckValueAndResidueOfTheReflectedCrc) {
    const uint32_t crc = ~Crc32Of(CHECK_MESSAGE);
    EXPECT_EQ(crc, 0xCBF43926u);
    const char sent[] = {static_cast<char>(crc & 0xFF), static_cast<char>((crc >> 8) & 0xFF),
                         static_cast<char>((crc >> 16) & 0xFF), static_cast<char>(crc >> 24)};
    EXPECT_EQ(Crc32Of(std::string_view(sent, 4), Crc32Of(CHECK_MESSAGE)), CRC32_RESIDUE);
}

TEST(Crcs, AnUpdateSplitAnywhereGivesTheSameValue) {
    for (std::size_t split = 0; split <= CHECK_MESSAGE.size(); ++split) {
        const std::string_view head = CHECK_MESSAGE.substr(0, split);
        const std::string_view rest = CHECK_MESSAGE.substr(split);
        EXPECT_EQ(Crc16Of(std::string_view("\0\0", 2), Crc16Of(rest, Crc16Of(head))), 0x31C3) << split;
        EXPECT_EQ(~Crc32Of(rest, Crc32Of(head)), 0xCBF43926u) << split;
    }
}

// The eight-at-a-time form against the byte form, at every alignment and
// for lengths around its step.
TEST(Crcs, BlockUpdateEqualsTheByteUpdate) {
    std::mt19937 generator(7);
    std::vector<uint8_t> data(4096 + 16);
    for (uint8_t& b : data) b = static_cast<uint8_t>(generator());
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 1023, 1024, 1025, 4096}) {
            uint32_t byByte = 0x12345678;
            for (std::size_t i = 0; i < length; ++i) byByte = UpdateCrc32(data[offset + i], byByte);
            EXPECT_EQ(UpdateCrc32Block(data.data() + offset, length, 0x12345678), byByte) << offset << " " << length;
        }
    }
}

TEST(Crcs, TablesHoldTheStandardEntries) {
    InitialiseUtilities();
    EXPECT_EQ(Crc32Table, &Crc32TableEntries);
    EXPECT_EQ(Crc16Table[0], 0);
    EXPECT_EQ(Crc16Table[1], 0x1021);
    EXPECT_EQ(Crc16Table[255], 0x1EF0);
    EXPECT_EQ(Crc32TableEntries[0], 0u);
    EXPECT_EQ(Crc32TableEntries[1], 0x77073096u);
    EXPECT_EQ(Crc32TableEntries[255], 0x2D02EF8Du);
}

}  // namespace
