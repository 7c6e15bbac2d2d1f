// The help screen and the switch error block of the real binary, row by row
// on its local screen, and the multi-node behaviour of whole door runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "door_runner.h"
#include "runtime/session/host_config.h"
#include "runtime/session/session_record.h"

namespace {

namespace fs = std::filesystem;

std::string Trimmed(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string Lines(std::initializer_list<const char*> lines) {
    std::string all;
    for (const char* line : lines) all += std::string(line) + "\n";
    return all;
}

// The first `count` rows of the screen with trailing blanks removed.
std::string ScreenTop(const DoorRun& run, int count) {
    std::string all;
    for (int row = 1; row <= count; ++row) all += Trimmed(run.Row(row)) + "\n";
    return all;
}

DoorRun RunWith(std::vector<std::string> arguments, bool separateErrors = false) {
    DoorRunOptions options;
    options.directory = fs::temp_directory_path();
    options.environment = {{"PCEXPRESS", "/nonexistent-host"}};
    options.arguments = std::move(arguments);
    options.separateErrors = separateErrors;
    return RunDoorOnPty(options);
}

TEST(DoorSwitches, HelpAndVersionAnswerOnStandardOutputWithoutTakingTheTerminal) {
    const struct {
        std::vector<std::string> arguments;
        const char* shown;
    } cases[] = {
        {{"--help"}, "Usage: vemo_rx [-A] [-C] [-D] [-L] [-N<digit>] [-Q] [-T] [-?]"},
        {{"-L", "--help"}, "Exit levels:"},
        {{"--version"}, "vemo_rx 1.0 (last callers door), door runtime MORVAK 2.66"},
    };
    for (const auto& c : cases) {
        const DoorRun run = RunWith(c.arguments);
        EXPECT_EQ(run.level, 0) << c.arguments.back();
        EXPECT_NE(run.terminal.find(c.shown), std::string::npos) << run.terminal;
        EXPECT_EQ(run.terminal.find("\x1b[?1049h"), std::string::npos) << "the alternate screen was used";
        EXPECT_TRUE(run.termiosRestored);
    }
}

// The rows of a Markdown table under `heading` in `file`: the first cell of
// each, without its code marks.
std::vector<std::string> FirstCells(const fs::path& file, const std::string& heading) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line) && line.rfind(heading, 0) != 0) {
    }
    std::vector<std::string> cells;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line.rfind("|", 0) != 0) {
            if (inTable) break;
            continue;
        }
        inTable = true;
        std::string cell = line.substr(1, line.find('|', 1) - 1);
        std::erase(cell, '`');
        while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
        while (!cell.empty() && cell.back() == ' ') cell.pop_back();
        if (cell != "Setting" && cell != "Level" && cell.find("---") == std::string::npos) cells.push_back(cell);
    }
    return cells;
}

// --help names every setting and every exit level the README and
// docs/settings.md table, so the two cannot drift apart unseen.
TEST(DoorSwitches, HelpNamesEverySettingAndExitLevelTheDocumentsTable) {
    const DoorRun run = RunWith({"--help"});
    ASSERT_EQ(run.level, 0);
    std::string help = run.terminal;
    std::erase(help, '\r');
    const fs::path source = MORVAK_SOURCE_DIR;
    std::vector<std::string> settings = FirstCells(source / "README.md", "Settings of the platform layer");
    for (const std::string& setting : FirstCells(source / "docs" / "settings.md", "An unset setting")) settings.push_back(setting);
    ASSERT_GE(settings.size(), 9u);
    settings.push_back("PCEXPRESS");
    for (std::string setting : settings) {
        if (setting == "DOS_NAME") setting = "DOS_<NAME>";   // the README spells it DOS_`NAME`
        EXPECT_NE(help.find("\n  " + setting + " "), std::string::npos) << setting << " is not in --help";
    }
    std::vector<std::string> levels = FirstCells(source / "README.md", "Exit levels:");
    for (const std::string& level : FirstCells(source / "docs" / "settings.md", "## Exit levels")) levels.push_back(level);
    ASSERT_GE(levels.size(), 16u);
    for (const std::string& level : levels) {
        const std::string shown = level.find("port status") != std::string::npos ? "N" : level;
        EXPECT_NE(help.find("\n  " + shown + " "), std::string::npos) << "exit level " << level << " is not in --help";
    }
    EXPECT_NE(help.find("out of the door (Alt-Q)"), std::string::npos);
}

// The alternate screen goes at the end; the last page is written again onto
// the normal screen, and the line for standard error (the same terminal
// here) comes after it, not onto the local screen.
TEST(DoorSwitches, TheLastPageAndTheErrorLineStayOnTheTerminalAfterTheEnd) {
    const std::string leave = "\x1b[?1049l";
    const struct {
        std::vector<std::string> arguments;
        const char* onThePage;
        const char* errorLine;   // nullptr: none
    } cases[] = {
        {{"-L", "-?"}, " -?  This help screen switch", nullptr},
        {{"-N:5"}, "Use /? or -? for help with command line switches...",
         "vemo_rx: MORVAK 2.66: Abnormal termination. ERROR #2"},
    };
    for (const auto& c : cases) {
        const DoorRun run = RunWith(c.arguments);
        const std::size_t left = run.terminal.rfind(leave);
        ASSERT_NE(left, std::string::npos) << c.arguments.back();
        const std::string during = run.terminal.substr(0, left), after = run.terminal.substr(left);
        const std::size_t page = after.find(c.onThePage);
        EXPECT_NE(page, std::string::npos) << "the last page is gone: " << after;
        EXPECT_EQ(during.find("vemo_rx: "), std::string::npos) << "a line for standard error hit the local screen";
        if (c.errorLine != nullptr) {
            EXPECT_GT(after.find(c.errorLine), page) << after;
        }
    }
}

// One line on standard error for each ending but the normal one, and for a
// run that goes local because the host's files are not there.
TEST(DoorSwitches, EndingsAndLocalRunsAreReportedOnStandardError) {
    const struct {
        std::vector<std::string> arguments;
        int level;
        std::vector<std::string> lines;
    } cases[] = {
        {{"-N:5"}, 2,
         {"vemo_rx: MORVAK 2.66: Abnormal termination. ERROR #2 Invalid or missing value in -N:x. \"x\" should be "
          "0..9 (parameter \"-N:5\") (exit level 2)"}},
        {{"-N3"}, 1,
         {"vemo_rx: PCEXPRESS is \"/nonexistent-host\", which is no directory: it names the host's directory, "
          "which holds PCEDOOR.DA<n>, EXPRESS.CF<n> and LASTCALL.DAT (or start the door with --drop-file)",
          "vemo_rx: drop file /nonexistent-host\\PCEDOOR.DA3 not found: the door runs local",
          "vemo_rx: host configuration /nonexistent-host\\EXPRESS.CF3 not found: the door runs local",
          "vemo_rx: ERROR 002: FiLE VEMO_RX.CFG NOT FOUND (exit level 1)"}},
        {{"-?"}, 0, {}},
    };
    for (const auto& c : cases) {
        const DoorRun run = RunWith(c.arguments, true);
        EXPECT_EQ(run.level, c.level) << c.arguments[0];
        std::string expected;
        for (const std::string& line : c.lines) expected += line + "\n";
        EXPECT_EQ(run.errors, expected) << c.arguments[0];
    }
}

TEST(DoorSwitches, TheHelpScreenEndsWithLevelZero) {
    const DoorRun run = RunWith({"-L", "-?"});
    EXPECT_EQ(run.level, 0);
    std::string rule;
    for (int i = 0; i < 25; ++i) rule += "\u2500";
    const std::string expected =
        Lines({"", " Valid command line switches for all doors written with MORVAK Version 2.66", "",
               " -A  Force no ANSI color switch", " -C  Force no carrier checking switch",
               " -D  Force no direct screen writes switch", " -L  Force local mode switch",
               " -N  Node number switch", " -T  Time limit override switch", " -Q  Local quiet mode switch",
               " -?  This help screen switch", ""});
    const std::string screen = ScreenTop(run, 13);
    EXPECT_EQ(screen.substr(0, expected.size()), expected);
    const std::string closing = Trimmed(run.Row(13));
    EXPECT_EQ(closing.substr(0, 1 + rule.size()), " " + rule);
    EXPECT_EQ(closing.substr(closing.size() - rule.size()), rule);
    EXPECT_NE(closing.find("MORVAK"), std::string::npos);
    EXPECT_TRUE(run.termiosRestored);
}

TEST(DoorSwitches, AMalformedSwitchShowsTheErrorBlockAndEndsWithLevelTwo) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-N:5"}, {"-L", "word"}, {"-"}, {"-X", "/n77"}, {"bad", "-?"}}) {
        const DoorRun run = RunWith(arguments);
        EXPECT_EQ(run.level, 2) << arguments[0];
        EXPECT_EQ(ScreenTop(run, 7), Lines({"", "MORVAK 2.66: Abnormal termination.",
                                            "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9", "",
                                            "Use /? or -? for help with command line switches...", "", ""}))
            << arguments[0];
    }
}

// Ten doors at once on nodes 0 to 9 of one host directory: each reads and
// writes back its own drop file and host configuration.
class TenNodes : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tn" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "door");
        fs::create_directories(root_ / "host");
        Write(root_ / "door" / "VEMO_RX.CFG", "|11\r\n|03\r\n|02\r\n|14\r\n17\r\n5\r\n28\r\n45\r\n66\r\n1\r\n");
        Write(root_ / "door" / "VEMO_RX.DAT", "line\r\n");
        Write(root_ / "door" / "VEMO_RX.ANS", "\x1B[0mtemplate\r\n");
        Write(root_ / "host" / "LASTCALL.DAT", std::string(124 * 3, '\0'));
    }
    void TearDown() override { fs::remove_all(root_); }

    static void Write(const fs::path& path, const std::string& bytes) { WriteAll(path, bytes); }
    static std::string Read(const fs::path& path) { return ReadAll(path); }

    fs::path root_;
};

TEST_F(TenNodes, EachNodeReadsAndWritesItsOwnFiles) {
    std::vector<std::string> configs;
    for (int node = 0; node < 10; ++node) {
        SessionRecord record;
        record.SetText(drop_file::USER_NAME, Text("Caller on node " + std::to_string(node)));
        record.SetTimeLeft(static_cast<uint16_t>(100 + node * 10));
        record.SetByte(drop_file::LOCAL_FLAG, 1);
        Write(root_ / "host" / ("PCEDOOR.DA" + std::to_string(node)), std::string(record.bytes.begin(), record.bytes.end()));
        std::string config(host_config::RECORD_SIZE, '\0');
        std::mt19937 noise(static_cast<unsigned>(node));
        for (char& byte : config) byte = static_cast<char>(noise());
        configs.push_back(config);
        Write(root_ / "host" / ("EXPRESS.CF" + std::to_string(node)), config);
    }
    std::vector<DoorRun> runs(10);
    std::vector<std::thread> doors;
    for (int node = 0; node < 10; ++node) {
        doors.emplace_back([&, node] {
            DoorRunOptions options;
            options.directory = root_ / "door";
            options.environment = {{"PCEXPRESS", (root_ / "host").string()},
                                   {"MORVAK_CLOCK", "2026-12-22 10:15:00"}};
            options.arguments = {"-N" + std::to_string(node)};
            options.keys = "x";
            options.keyDelay = std::chrono::milliseconds(500);
            runs[static_cast<std::size_t>(node)] = RunDoorOnPty(options);
        });
    }
    for (auto& door : doors) door.join();
    for (int node = 0; node < 10; ++node) {
        EXPECT_EQ(runs[static_cast<std::size_t>(node)].level, 0) << "node " << node << "\n"
                                                                << runs[static_cast<std::size_t>(node)].characters;
        const std::string drop = Read(root_ / "host" / ("PCEDOOR.DA" + std::to_string(node)));
        ASSERT_EQ(drop.size(), drop_file::RECORD_SIZE);
        const int timeLeft = static_cast<uint8_t>(drop[1317]) | (static_cast<uint8_t>(drop[1318]) << 8);
        EXPECT_NEAR(timeLeft, 100 + node * 10, 1) << "node " << node;
        EXPECT_EQ(drop.substr(1, 14), "Caller on node") << "node " << node;
        EXPECT_EQ(Read(root_ / "host" / ("EXPRESS.CF" + std::to_string(node))), configs[static_cast<std::size_t>(node)])
            << "node " << node;
    }
}

}  // namespace
