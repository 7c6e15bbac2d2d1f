// The sysop's keys in the real door, typed on its console as an xterm sends
// them: what they change comes back in the drop file at exit, field for
// field, and nothing else does.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "door_runner.h"
#include "runtime/session/host_config.h"
#include "runtime/session/session_record.h"

namespace {

namespace fs = std::filesystem;

// In xterm's sequences the 2 after the semicolon stands for Shift; the same key without it sends
// "\x1b[5~", which one of the cases uses.
constexpr const char* SHIFT_PAGE_UP = "\x1b[5;2~";
constexpr const char* SHIFT_UP = "\x1b[1;2A";
constexpr const char* SHIFT_INSERT = "\x1b[2;2~";
constexpr const char* SHIFT_DELETE = "\x1b[3;2~";
constexpr const char* F2 = "\x1bOQ";

// What one round types and what it must leave behind. An empty changedOffsets means the drop file
// must come back byte for byte, while a null barRow or screenText means that check is skipped.
struct SysopCase {
    const char* what;
    std::string keys;
    int level;
    std::set<std::size_t> changedOffsets;   // drop-file bytes that differ afterwards
    const char* barRow = nullptr;           // row 1 of the local screen at the end
    const char* screenText = nullptr;
};

class SysopKeys : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("sk" + std::to_string(getpid()));
        CopySampleBoard(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A local caller whose other bytes are noise, so that any byte written
    // back by mistake shows.
    std::string WriteHostFiles() const {
        std::mt19937 noise(11);
        SessionRecord record;
        // The noise has to come first, since the fields set below are written over it. The fixed
        // seed makes it the same in every case.
        for (auto& byte : record.bytes) byte = static_cast<uint8_t>(noise());
        record.SetText(drop_file::USER_NAME, "Local Caller");
        record.SetTimeLeft(45);
        record.SetWord(drop_file::SECURITY_LEVEL, 110);
        // Both flags start at 0 so that setting them shows up as a changed byte.
        record.SetByte(drop_file::VIP, 0);
        record.SetByte(drop_file::KILL_USER, 0);
        record.SetByte(drop_file::LOCAL_FLAG, 1);
        record.SetByte(drop_file::ANSI_FLAG, 1);
        // These are exactly the bytes on disk, so the caller can use the returned copy as its
        // baseline.
        const std::string bytes(record.bytes.begin(), record.bytes.end());
        WriteAll(root_ / "host" / "PCEDOOR.DA0", bytes);
        WriteAll(root_ / "host" / "EXPRESS.CF0", std::string(host_config::RECORD_SIZE, '\0'));
        return bytes;
    }

    fs::path root_;
};

TEST_F(SysopKeys, WhatTheHotkeysChangeIsWrittenBackAndNothingElse) {
    using namespace drop_file;
    // Level 110 -> 115 (low byte), minutes 45 -> 46 (low byte), VIP and kill-user set.
    const std::set<std::size_t> levelMinutesFlags = {SECURITY_LEVEL.offset, TIME_LEFT.offset, VIP.offset,
                                                     KILL_USER.offset};
    // Alt arrives as an escape before the letter. Alt-L turns level 110 into 0, yet only one
    // offset is listed, because the high byte was 0 already.
    const SysopCase cases[] = {
        {"level, minutes and both flags", std::string(SHIFT_PAGE_UP) + SHIFT_UP + SHIFT_INSERT + SHIFT_DELETE + F2 + "x",
         0, levelMinutesFlags, " LvL [115] UL(#/Mb) ["},
        {"the keys without Shift are the door's", "\x1b[5~", 0, {}},
        {"Alt-Q throws the caller out with level 1", "\x1bq", 1, {}, nullptr, "5 4 3 2 1 Poff!"},
        {"Alt-L locks out: level 0 in the drop file", "\x1bl", 0, {SECURITY_LEVEL.offset}},
        {"Alt-H hangs up", "\x1bh", 0, {}},
    };
    for (const SysopCase& c : cases) {
        // Writing both files anew keeps the changes of one case out of the next.
        const std::string before = WriteHostFiles();
        DoorRunOptions options;
        options.directory = root_ / "door";
        // Starting on a full minute leaves almost sixty seconds before the minutes left would drop
        // by themselves, and a run is cut off after ten.
        options.environment = {{"PCEXPRESS", (root_ / "host").string()},
                               {"MORVAK_CLOCK", "2026-12-22 10:15:00"}};
        options.keys = c.keys;
        const DoorRun run = RunDoorOnPty(options);
        EXPECT_EQ(run.level, c.level) << c.what << "\n" << run.characters;
        const std::string after = ReadAll(root_ / "host" / "PCEDOOR.DA0");
        // The loop below indexes both strings by the size of one.
        ASSERT_EQ(after.size(), before.size()) << c.what;
        std::set<std::size_t> changed;
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i] != before[i]) changed.insert(i);
        }
        // Comparing whole sets catches a change that is missing as well as one too many.
        EXPECT_EQ(changed, c.changedOffsets) << c.what;
        // The sets tell where bytes changed but not to what. Only the first case lists the
        // minutes, so its new values are checked here.
        if (c.changedOffsets.count(TIME_LEFT.offset) != 0) {
            EXPECT_EQ(static_cast<uint8_t>(after[TIME_LEFT.offset]), 46) << c.what;
            EXPECT_EQ(static_cast<uint8_t>(after[SECURITY_LEVEL.offset]), 115) << c.what;
            EXPECT_EQ(static_cast<uint8_t>(after[VIP.offset]), 1) << c.what;
            EXPECT_EQ(static_cast<uint8_t>(after[KILL_USER.offset]), 1) << c.what;
        }
        if (c.barRow) {
            // rfind with position 0 matches only at the start of the row, so the rest of the bar
            // is left open.
            EXPECT_EQ(run.Row(1).rfind(c.barRow, 0), 0u) << c.what << "\n" << run.characters;
        }
        if (c.screenText) {
            EXPECT_NE(run.characters.find(c.screenText), std::string::npos) << c.what;
        }
    }
}

}  // namespace
