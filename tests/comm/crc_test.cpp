// Both CRCs against the standard check values of "123456789", a receiver's
// view of a good block, and updates fed in pieces.
#include <gtest/gtest.h>

#include <string_view>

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
