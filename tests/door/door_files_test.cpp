// The door's own files: the layout file and the random line.
#include <gtest/gtest.h>

#include <set>

#include "door/door_config.h"
#include "door/random_line.h"
#include "door_fixture.h"
#include "platform/program.h"

namespace {

// Checks how the door reads its layout file and picks its random line. The number and line-choice
// helpers are called directly; the two readers work on real files in a fresh current directory and
// leave their results in the globals TheDoorConfig and RandomLine. A missing file throws
// dos::ProgramEnd, which EndingLevel turns into a level.
TEST(DoorConfigNumber, OnlyTheFirstTwoCharactersCount) {
    // The cut comes before the conversion: "123" becomes "12", but "7x" and "7 " stay whole and
    // give 0. A leading blank is passed over.
    const struct {
        const char* line;
        int expected;
    } cases[] = {
        {"123", 12}, {" 7", 7}, {"7x", 0}, {"x7", 0}, {"", 0}, {"22", 22}, {"-5", -5}, {"  ", 0}, {"7 ", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(DoorConfigNumber(c.line), c.expected) << '"' << c.line << '"';
}

using DoorConfigFile = DoorDirectories;

TEST_F(DoorConfigFile, TenLinesGiveColoursAndPositions) {
    WriteFile(DoorPath("VEMO_RX.CFG"), "|15 names\r\n|07\r\n|03\r\n|11\r\n22\r\n5\r\n27\r\n48\r\n66\r\n1\r\nextra\r\n");
    ReadDoorConfig();
    const DoorConfig& c = TheDoorConfig;
    EXPECT_EQ(c.NameColour, "|15");           // the comment after the code is not kept
    EXPECT_EQ(c.SecondColour, "|07");
    EXPECT_EQ(c.NumberColour, "|11");
    EXPECT_EQ(c.BaseRow, 22);
    EXPECT_EQ(c.NameColumn, 5);
    EXPECT_EQ(c.SecondColumn, 27);
    EXPECT_EQ(c.ThirdColumn, 48);
    EXPECT_EQ(c.FlagColumn, 66);
    EXPECT_EQ(c.NumberColumn, 1);
}

TEST_F(DoorConfigFile, AShortFileLeavesTheRestEmptyAndZero) {
    WriteFile(DoorPath("VEMO_RX.CFG"), "|01\n|02\n|03");   // LF only, no last line end
    // A stale value, so that the 0 below proves the reader clears fields the file does not reach.
    TheDoorConfig.BaseRow = 99;
    ReadDoorConfig();
    EXPECT_EQ(TheDoorConfig.ThirdColour, "|03");
    EXPECT_EQ(TheDoorConfig.NumberColour, "");
    EXPECT_EQ(TheDoorConfig.BaseRow, 0);
    EXPECT_EQ(TheDoorConfig.NumberColumn, 0);
}

TEST_F(DoorConfigFile, DamagedContentNeverReadsPastALine) {
    // The explicit length keeps the leading NULs, where a plain literal would end at once.
    std::string bytes(std::string("\0\0|1", 4) + std::string(100000, 'z') + "\r\n\x1A\r\n7\r\n");
    WriteFile(DoorPath("VEMO_RX.CFG"), bytes);
    ReadDoorConfig();
    EXPECT_EQ(TheDoorConfig.NameColour, std::string_view("\0\0|", 3));
    EXPECT_EQ(TheDoorConfig.SecondColour, "");   // Ctrl-Z ends the text
}

TEST_F(DoorConfigFile, AMissingFileEndsWithLevelOne) {
    EXPECT_EQ(EndingLevel([] { ReadDoorConfig(); }), 1);
}

TEST(RandomLine, TheChosenLineIsCutAfterFiftyCharacters) {
    Text lines[RANDOM_LINE_COUNT];
    // Index 2 is line number 3. The cut at 50 ignores colour codes, so "|15" is left as a bare
    // "|".
    lines[2] = Text(std::string(49, 'a') + "|15tail");
    EXPECT_EQ(ChooseLine(lines, 3), Text(std::string(49, 'a') + "|"));
    EXPECT_EQ(ChooseLine(lines, 4), "");
}

TEST(RandomLine, EveryLineIsChosenAndNoOther) {
    std::set<int> seen;
    for (uint32_t seed = 1; seed < 2000; ++seed) seen.insert(DrawLineNumber(seed));
    // Comparing whole sets catches both a number never drawn and one outside 1 to 10.
    EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

using RandomLineFile = DoorDirectories;

TEST_F(RandomLineFile, LinesAfterTheTenthNeverAppear) {
    std::string content;
    for (int i = 1; i <= 12; ++i) content += "line " + std::to_string(i) + "\r\n";
    WriteFile(DoorPath("VEMO_RX.DAT"), content);
    for (int run = 0; run < 200; ++run) {
        ReadRandomLine();
        EXPECT_NE(RandomLine, "line 11");
        EXPECT_NE(RandomLine, "line 12");
    }
}

TEST_F(RandomLineFile, AMissingFileEndsWithLevelOne) {
    EXPECT_EQ(EndingLevel([] { ReadRandomLine(); }), 1);
}

}  // namespace
