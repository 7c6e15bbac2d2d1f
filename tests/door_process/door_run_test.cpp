// The door as a process: started on a pseudo-terminal like a sysop's
// console, with a host directory and a door directory of its own.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "door/caller_log_record.h"
#include "door_runner.h"
#include "runtime/session/host_config.h"
#include "runtime/session/session_record.h"

namespace {

namespace fs = std::filesystem;


// Runs the real door binary on a pseudo-terminal and judges it by its exit level, the screen it
// leaves and the files it writes back. Each test fills a door directory and a host directory,
// starts the door through RunDoorOnPty and then reads the results. The door is started in the
// first directory and finds the second through PCEXPRESS. Files must be in place before the run,
// and the drop file must be written anew for each run, since a normal ending changes its minutes
// left.
std::string LogRecordBytes(uint8_t number, const std::string& name, uint8_t flagByte) {
    std::string record(caller_log::RECORD_SIZE, '\0');
    record[0] = static_cast<char>(number);
    record[1] = static_cast<char>(name.size());
    record.replace(2, name.size(), name);
    record[33] = 4;
    record.replace(34, 4, "Oslo");
    record[caller_log::FLAG_D.offset] = static_cast<char>(flagByte);
    return record;
}

// Must equal the fifth line of the VEMO_RX.CFG that WriteDoorFiles writes. List entry i is
// expected on row BASE_ROW - i, so entry 1 is on row 16 and entry 10 on row 7.
constexpr int BASE_ROW = 17;

class DoorProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // Short, so that full names shown on the screen fit on one row.
        static int counter = 0;
        root_ = fs::temp_directory_path() / ("dp" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        // A process id can come round again, so a directory left by an earlier run that never
        // reached TearDown is cleared first.
        fs::remove_all(root_);
        fs::create_directories(door());
        fs::create_directories(host());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path door() const { return root_ / "door"; }
    fs::path host() const { return root_ / "host"; }

    void WriteDoorFiles() const {
        // Four colours, then the base row and five columns. Columns count from 1 while the row
        // strings count from 0, so the names at column 5 are found at index 4, and their
        // attributes, two hex digits a cell, at index 8.
        WriteAll(door() / "VEMO_RX.CFG", "|11\r\n|03\r\n|02\r\n|14\r\n17\r\n5\r\n28\r\n45\r\n66\r\n1\r\n");
        std::string lines;
        for (int i = 1; i <= 10; ++i) lines += "|10Saying number " + std::to_string(i) + "\r\n";
        WriteAll(door() / "VEMO_RX.DAT", lines);
        WriteAll(door() / "VEMO_RX.ANS", "\x1B[0;1;34m" + std::string(80, '\xCD') + "\r\n\x1B[0mTemplate line two\r\n");
    }

    void WriteCallerLog(int records) const {
        std::string log;
        // The last record but one carries the user name of the drop file, so the list holds one
        // entry of the current caller: record 11 of 12, or record 2 of 3.
        for (int i = 1; i <= records; ++i)
            log += LogRecordBytes(static_cast<uint8_t>(i), i == records - 1 ? "Sysop Current" : "Caller " + std::to_string(i),
                                  static_cast<uint8_t>(i % 3));
        WriteAll(host() / "LASTCALL.DAT", log);
    }

    // A drop file whose unused bytes are noise, so that the write-back shows
    // whether they come back unchanged.
    std::string WriteHostFiles(uint16_t timeLeft) const {
        // A fixed seed gives the same noise in each run. The named fields are set after the
        // filling, or the noise would overwrite them.
        std::mt19937 noise(7);
        SessionRecord record;
        for (auto& byte : record.bytes) byte = static_cast<uint8_t>(noise());
        record.SetText(drop_file::USER_NAME, "Sysop Current");
        record.SetTimeLeft(timeLeft);
        record.SetByte(drop_file::LOCAL_FLAG, 1);
        record.SetByte(drop_file::ANSI_FLAG, 1);
        const std::string bytes(record.bytes.begin(), record.bytes.end());
        WriteAll(host() / "PCEDOOR.DA0", bytes);
        WriteAll(host() / "EXPRESS.CF0", std::string(host_config::RECORD_SIZE, '\0'));
        return bytes;
    }

    DoorRun Run(const std::string& keys = "", std::vector<std::string> arguments = {}) const {
        DoorRunOptions options;
        options.directory = door();
        options.environment = {{"PCEXPRESS", host().string()}, {"MORVAK_CLOCK", "2026-12-22 10:15:00"}};
        options.arguments = std::move(arguments);
        options.keys = keys;
        // Keeps standard error out of the screen text, so that a test can require it to be empty.
        options.separateErrors = true;
        return RunDoorOnPty(options);
    }

    fs::path root_;
};

TEST_F(DoorProcess, TheFirstMissingDoorFileIsReportedInRed) {
    const struct {
        std::vector<std::string> present;
        const char* reported;
    } cases[] = {
        {{}, "VEMO_RX.CFG"},
        {{"VEMO_RX.ANS"}, "VEMO_RX.CFG"},
        {{"VEMO_RX.CFG"}, "VEMO_RX.DAT"},
        {{"VEMO_RX.CFG", "VEMO_RX.DAT"}, "VEMO_RX.ANS"},
    };
    for (const auto& c : cases) {
        // Files of the case before would otherwise still be found and hide the missing one.
        for (const auto& entry : fs::directory_iterator(door())) fs::remove(entry.path());
        for (const auto& name : c.present) WriteAll(door() / name, "x\r\n");
        // The host directory is still empty here, so these reports also show that the door looks
        // for its own files before the caller log.
        const DoorRun run = Run();
        EXPECT_EQ(run.level, 1) << c.reported;
        const std::string expected = std::string("  \u25A0 ERROR 002: FiLE ") + c.reported + " NOT FOUND";
        EXPECT_EQ(run.Row(4).substr(0, expected.size()), expected) << run.characters;
        EXPECT_EQ(run.AttributeRow(4).substr(0, 4), "0404");   // red on black
        EXPECT_EQ(run.Row(2).find_first_not_of(' '), std::string::npos);
        EXPECT_TRUE(run.termiosRestored);
    }
}

TEST_F(DoorProcess, AMissingCallerLogIsReportedByItsFullName) {
    WriteDoorFiles();
    const DoorRun run = Run();
    EXPECT_EQ(run.level, 1);
    // The literal stands for two backslashes between directory and file name. The search needs the
    // message on one row: the fixed text takes 44 characters, which leaves 36 of 80 for the host
    // path.
    const std::string expected = "  \u25A0 ERROR 002: FiLE " + host().string() + "\\\\LASTCALL.DAT NOT FOUND";
    EXPECT_NE(run.characters.find(expected), std::string::npos) << run.characters;
}

// Without PCEXPRESS, or with one that names no directory, every host file
// is looked for in the wrong place: standard error says so first (with the
// value), and the ending on the screens stays as it was.
TEST_F(DoorProcess, AMissingOrWrongHostDirectoryIsNamedOnStandardError) {
    WriteDoorFiles();
    const std::string missing = (root_ / "no-such-host").string();
    const std::string holds = ": it names the host's directory, which holds PCEDOOR.DA<n>, EXPRESS.CF<n> and "
                              "LASTCALL.DAT (or start the door with --drop-file)\n";
    const struct {
        const char* what;
        std::string value;               // empty: PCEXPRESS not set
        std::string firstLine;           // empty: no word about PCEXPRESS
        std::string logName;
    } cases[] = {
        {"not set", "", "vemo_rx: PCEXPRESS is not set" + holds, "\\\\"},
        {"no directory", missing, "vemo_rx: PCEXPRESS is \"" + missing + "\", which is no directory" + holds,
         missing + "\\\\"},
        {"a directory", host().string(), "", host().string() + "\\\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DoorRunOptions options;
        options.directory = door();
        if (c.value.empty())
            options.unset = {"PCEXPRESS"};
        else
            options.environment = {{"PCEXPRESS", c.value}};
        options.separateErrors = true;
        const DoorRun run = RunDoorOnPty(options);
        EXPECT_EQ(run.level, 1);
        const std::string shown = "  \u25A0 ERROR 002: FiLE " + c.logName + "LASTCALL.DAT NOT FOUND";
        EXPECT_NE(run.characters.find(shown), std::string::npos) << run.characters;
        if (c.firstLine.empty())
            EXPECT_EQ(run.errors.find("PCEXPRESS"), std::string::npos) << run.errors;
        else
            EXPECT_EQ(run.errors.substr(0, c.firstLine.size()), c.firstLine);
        const std::string ending = "vemo_rx: ERROR 002: FiLE " + c.logName + "LASTCALL.DAT NOT FOUND (exit level 1)\n";
        ASSERT_GE(run.errors.size(), ending.size());
        EXPECT_EQ(run.errors.substr(run.errors.size() - ending.size()), ending);
    }
}

// A caller log past 4 GiB (sparse: empty records, then ten real ones) shows
// its last ten: no position on the way is kept in 32 bits.
TEST_F(DoorProcess, ACallerLogBeyondFourGibibytesShowsItsLastTen) {
    WriteDoorFiles();
    WriteHostFiles(45);
    {
        std::ofstream log(host() / "LASTCALL.DAT", std::ios::binary);
        // Dividing and multiplying again rounds 5 GiB down to a whole number of records; otherwise
        // the ten real ones would lie across record boundaries. Writing after the seek leaves a
        // hole that reads as zeros and takes next to no disk space.
        log.seekp(static_cast<std::streamoff>((5ULL << 30) / caller_log::RECORD_SIZE * caller_log::RECORD_SIZE));
        for (int i = 1; i <= 10; ++i) log << LogRecordBytes(static_cast<uint8_t>(i), "Late " + std::to_string(i), 0);
    }
    const DoorRun run = Run("x");
    ASSERT_EQ(run.level, 0) << run.characters;
    for (int i = 1; i <= 10; ++i) {
        const std::string name = "Late " + std::to_string(i);
        EXPECT_EQ(run.Row(BASE_ROW - i).substr(4, name.size()), name) << run.characters;
    }
}

TEST_F(DoorProcess, TheScreenIsDrawnAndAKeyEndsWithLevelZero) {
    WriteDoorFiles();
    WriteCallerLog(12);
    const std::string dropFile = WriteHostFiles(45);
    const DoorRun run = Run("x");
    ASSERT_EQ(run.level, 0) << run.characters;
    EXPECT_TRUE(run.termiosRestored);
    EXPECT_EQ(run.errors, "") << "a normal ending reports nothing";
    EXPECT_NE(run.Row(1).find("VEMO RX Last Callers"), std::string::npos) << run.characters;
    // Row i of the list (records 3..12 of the log) is on screen row 17 - i.
    for (int i = 1; i <= 10; ++i) {
        // Twelve records and ten rows: the first two drop out, so entry 1 is record 3 and entry 10
        // is record 12.
        const int record = i + 2;
        const std::string name = record == 11 ? "Sysop Current" : "Caller " + std::to_string(record);
        const std::string line = run.Row(BASE_ROW - i);
        EXPECT_EQ(line.substr(4, name.size()), name) << "screen row " << BASE_ROW - i << ": " << line;
        EXPECT_EQ(line.substr(0, std::to_string(record).size()), std::to_string(record));
    }
    // The current caller's own entry is dark grey, the others light cyan.
    EXPECT_EQ(run.AttributeRow(BASE_ROW - 9).substr(8, 2), "08");
    // Entry 9 is record 11, the current caller, on row 8. Entry 8, on row 9, shows the name colour
    // |11 from the layout file, which is 0B in hex.
    EXPECT_EQ(run.AttributeRow(BASE_ROW - 8).substr(8, 2), "0B");
    EXPECT_NE(run.Row(20).find("Saying number"), std::string::npos);

    // The drop file comes back byte for byte but for the minutes left.
    std::string written = ReadAll(host() / "PCEDOOR.DA0");
    ASSERT_EQ(written.size(), dropFile.size());
    // The minutes are a 16-bit number with the low byte first, so 45 is stored as 2D 00. The casts
    // keep bytes of 80 hex and above from turning negative.
    const uint16_t timeLeft = static_cast<uint8_t>(written[1317]) | (static_cast<uint8_t>(written[1318]) << 8);
    EXPECT_TRUE(timeLeft == 45 || timeLeft == 44) << timeLeft;
    // Putting the two old bytes back lets one comparison cover all the rest, noise included.
    written.replace(1317, 2, dropFile.substr(1317, 2));
    EXPECT_EQ(written, dropFile);
}

TEST_F(DoorProcess, OutsideEndingsRunTheExitProcedures) {
    // Ctrl-C on the sysop's terminal is Ctrl-Break; SIGTERM and SIGHUP are
    // the host or a terminal going away. Each ends with level 255 and the
    // drop file still written back with the minutes left.
    const struct {
        const char* what;
        std::string keys;
        int signal;
    } cases[] = {{"Ctrl-Break", "\x03", 0}, {"SIGTERM", "", SIGTERM}, {"SIGHUP", "", SIGHUP}};
    for (const auto& c : cases) {
        // Written again for each case, because the run before has already lowered the minutes in
        // the drop file.
        WriteDoorFiles();
        WriteCallerLog(3);
        WriteHostFiles(45);
        DoorRunOptions options;
        options.directory = door();
        options.environment = {{"PCEXPRESS", host().string()}, {"MORVAK_CLOCK", "2026-12-22 10:15:55*60"}};
        options.keys = c.keys.empty() ? std::string() : c.keys;
        options.signal = c.signal;
        const DoorRun run = RunDoorOnPty(options);
        EXPECT_EQ(run.level, 255) << c.what;
        EXPECT_TRUE(run.termiosRestored) << c.what;
        const std::string drop = ReadAll(host() / "PCEDOOR.DA0");
        const int timeLeft = static_cast<uint8_t>(drop[1317]) | (static_cast<uint8_t>(drop[1318]) << 8);
        EXPECT_LT(timeLeft, 45) << c.what << ": the minutes left were not written back";
        if (c.signal == 0) {
            EXPECT_NE(run.characters.find("^C"), std::string::npos) << run.characters;
        }
    }
}

TEST_F(DoorProcess, ADropFileHeldAtTheEndIsLeftAsItWasWithoutAReport) {
    WriteDoorFiles();
    WriteCallerLog(3);
    const std::string dropFile = WriteHostFiles(45);
    FILE* holder = nullptr;
    DoorRunOptions options;
    options.directory = door();
    options.environment = {{"PCEXPRESS", host().string()}, {"MORVAK_CLOCK", "2026-12-22 10:15:00*600"}};
    options.keys = "x";
    // Called just before the key is sent, so the file is locked while the door waits and not while
    // it starts.
    options.beforeKeys = [&] {
        // Another node holds the drop file with deny all while the door ends,
        // longer than the door's attempts at it last (about 3.3 s).
        const std::string command = std::string(MORVAK_BIN_DIR) + "/file_share_holder hold 0x12 " +
                                    (host() / "PCEDOOR.DA0").string() + " 8";
        holder = popen(command.c_str(), "r");
        char ready[16] = {};
        // Blocks until the holder reports that it has the file; without this wait the door could
        // end first and write the file back. A failed assertion leaves only this lambda, so the
        // run still goes on.
        ASSERT_NE(fgets(ready, sizeof ready, holder), nullptr);
        EXPECT_EQ(std::string(ready), "0\n");
    };
    const DoorRun run = RunDoorOnPty(options);
    EXPECT_EQ(run.level, 0);
    EXPECT_EQ(ReadAll(host() / "PCEDOOR.DA0"), dropFile);
    EXPECT_EQ(run.characters.find("ERROR"), std::string::npos);
    // Waits for the holder to exit, so that it is gone before TearDown removes the directory.
    if (holder) pclose(holder);
}

TEST_F(DoorProcess, DamagedFilesEndTheRunWithoutACrash) {
    WriteDoorFiles();
    WriteCallerLog(3);
    WriteHostFiles(30);
    WriteAll(host() / "PCEDOOR.DA0", std::string(100, 'x'));    // shorter than one record
    const DoorRun shortDrop = Run("x");
    EXPECT_EQ(shortDrop.level, 0);   // run-time error 100, reported, level 0
    // Level 0 is also the level of a normal ending, so only the message shows that the short
    // record was noticed.
    EXPECT_NE(shortDrop.characters.find("Disk read error, read past eof on Typed File"), std::string::npos)
        << shortDrop.characters;

    fs::remove(host() / "PCEDOOR.DA0");
    std::string huge(200000, 'y');
    huge += "\0\0\x1A";
    WriteAll(door() / "VEMO_RX.DAT", huge);
    // Each escape byte starts a sequence that the next one breaks off, so none is ever completed.
    WriteAll(door() / "VEMO_RX.ANS", std::string(300000, '\x1B'));
    const DoorRun damaged = Run("x");
    EXPECT_EQ(damaged.level, 0);
}

}  // namespace
