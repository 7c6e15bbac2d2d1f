#include "door/caller_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "door/caller_log_record.h"
#include "door_fixture.h"
#include "platform/dos/dos_files.h"

namespace {

using Record = std::array<uint8_t, caller_log::RECORD_SIZE>;

TEST(CallerRow, TextsAreCutAndNumbersAreDecimal) {
    Record record = LogRecord(0, "Abcdefghijklmnopqrstuvwxy");   // 25 characters
    record[32] = 5;
    std::copy_n("Paris", 5, record.begin() + 33);
    record[72] = 17;
    std::copy_n("12-24-26 10:00pm!", 17, record.begin() + 73);
    const CallerRow row = MakeCallerRow(record);
    EXPECT_EQ(row.NameText, "Abcdefghijklmnopqrst");
    EXPECT_EQ(row.SecondText, "Paris");
    EXPECT_EQ(row.ThirdText, "12-24-26 10:00pm!");
    EXPECT_EQ(row.NumberText, "0");
    EXPECT_EQ(MakeCallerRow(LogRecord(255, "x")).NumberText, "255");
}

TEST(CallerRow, FlagsAreSetOnlyByTheByteOneAndShownInScreenOrder) {
    // offsets in screen order, with the texts for set and not set
    const struct {
        std::size_t offset;
        const char* set;
        const char* clear;
    } flags[FLAG_COLUMNS] = {
        {99, "|08d", "|08_"}, {100, "|13U", "|08_"}, {101, "|13p", "|08_"}, {102, "|07R", "|08_"},
        {104, "|05c", "|08_"}, {103, "|05W", "|08_"}, {110, "|05L", "|15!"},
    };
    for (int k = 0; k < FLAG_COLUMNS; ++k) {
        for (const uint8_t value : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{255}}) {
            Record record{};
            record[flags[k].offset] = value;
            const CallerRow row = MakeCallerRow(record);
            for (int other = 0; other < FLAG_COLUMNS; ++other) {
                const bool set = other == k && value == 1;
                EXPECT_EQ(row.FlagTexts[static_cast<std::size_t>(other)], set ? flags[other].set : flags[other].clear)
                    << "byte " << flags[k].offset << " = " << int(value) << ", column " << other;
            }
        }
    }
}

TEST(CallerRow, ControlCharactersFromOtherCallersAreRemovedColourCodesKept) {
    const Record record = LogRecord(1, "\x1B[2J|12Evil\x07@X1F\x9B" "5m");
    EXPECT_EQ(MakeCallerRow(record).NameText, "[2J|12Evil@X1F5m");
}

TEST(CallerRow, ALengthByteBeyondTheFieldReadsOnlyTheField) {
    Record record{};
    record[1] = 200;
    for (std::size_t i = 2; i < record.size(); ++i) record[i] = 'n';
    EXPECT_EQ(MakeCallerRow(record).NameText.Length(), CALLER_TEXT_LENGTH);
    record[72] = 200;
    EXPECT_EQ(MakeCallerRow(record).ThirdText.Length(), 17u);
}

using CallerLog = DoorDirectories;

TEST_F(CallerLog, TheNewestTenAreKeptOldestFirst) {
    const struct {
        int records;
        int strayBytes;
        int firstShown;   // record number in row 1; 0: none
        int filledRows;
    } cases[] = {
        {0, 0, 0, 0}, {3, 0, 1, 3}, {10, 0, 1, 10}, {11, 0, 2, 10}, {1000, 50, 991, 10}, {0, 123, 0, 0},
        {40000, 0, 39991, 10},
    };
    for (const auto& c : cases) {
        WriteLog(c.records, c.strayBytes);
        BuildCallerTable();
        for (int row = 1; row <= CALLER_ROWS; ++row) {
            const CallerRow& shown = CallerTable[static_cast<std::size_t>(row - 1)];
            if (row <= c.filledRows) {
                const int number = c.firstShown + row - 1;
                EXPECT_EQ(shown.NameText, Text("Caller " + std::to_string(number))) << c.records << " row " << row;
                EXPECT_EQ(shown.NumberText, DecimalText(number % 256));
            } else {
                EXPECT_EQ(shown, CallerRow{}) << c.records << " records, row " << row << " should be empty";
            }
        }
    }
}

TEST_F(CallerLog, ItsNameIsTheHostPathFollowedByABackslash) {
    EXPECT_EQ(CallerLogName(), Text(HostDir() + "\\\\LASTCALL.DAT"));
}

TEST_F(CallerLog, AMissingLogEndsWithLevelOne) {
    EXPECT_EQ(EndingLevel([] { BuildCallerTable(); }), 1);
}

TEST_F(CallerLog, AReadOnlyLogIsStillShown) {
    WriteLog(3);
    chmod(HostFile("LASTCALL.DAT").c_str(), 0444);   // the read-only attribute
    BuildCallerTable();
    EXPECT_EQ(CallerTable[2].NameText, "Caller 3");
}

TEST_F(CallerLog, OtherReadersDoNotStandInTheWayButAWriterDoes) {
    WriteLog(3);
    const std::string name = HostFile("LASTCALL.DAT").string();
    const struct {
        uint8_t mode;        // the other open
        bool shown;
    } cases[] = {
        {0x20, true},   // another door: read access, deny write
        {0x40, true},   // a reader allowing everything
        {0x22, false},  // the host appending: read-write, deny write
        {0x12, false},  // deny all
    };
    for (const auto& c : cases) {
        dos::Handle other = dos::NO_HANDLE;
        ASSERT_EQ(dos::Open(name, c.mode, other), 0);
        CallerTable = {};
        const int level = EndingLevel([] { BuildCallerTable(); });
        EXPECT_EQ(level, c.shown ? -1 : 1) << std::hex << int(c.mode);
        dos::Close(other);
    }
}

TEST_F(CallerLog, NamesInTheHostDirectoryMatchWhateverTheirCase) {
    WriteLog(2);
    std::filesystem::rename(HostFile("LASTCALL.DAT"), HostFile("lastcall.dat"));
    BuildCallerTable();
    EXPECT_EQ(CallerTable[1].NameText, "Caller 2");
}

}  // namespace

namespace {

// A log past 4 GiB: a sparse run of empty records, then ten real ones. A
// position kept in 32 bits would wrap into the empty part.
TEST_F(CallerLog, ALogBeyondFourGibibytesShowsItsLastTen) {
    constexpr uint64_t EMPTY_RECORDS = (5ULL << 30) / caller_log::RECORD_SIZE;
    {
        std::ofstream out(HostFile("LASTCALL.DAT"), std::ios::binary);
        out.seekp(static_cast<std::streamoff>(EMPTY_RECORDS * caller_log::RECORD_SIZE));
        for (int i = 1; i <= CALLER_ROWS; ++i) {
            const auto record = LogRecord(static_cast<uint8_t>(i), "Late caller " + std::to_string(i));
            out.write(reinterpret_cast<const char*>(record.data()), record.size());
        }
    }
    BuildCallerTable();
    for (int row = 1; row <= CALLER_ROWS; ++row)
        EXPECT_EQ(CallerTable[static_cast<std::size_t>(row - 1)].NameText, Text("Late caller " + std::to_string(row)));
}

}  // namespace
