// A setting the door cannot read stops it before it touches the line or the
// screen: one line on standard error naming the setting and the fault, exit
// level 3, nothing sent to the caller, the host's files as they were.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>

#include "door_runner.h"
#include "runtime/session/session_record.h"

namespace {

namespace fs = std::filesystem;

constexpr int SETTING_ERROR_LEVEL = 3;
const std::string GOOD_MACHINE = "COM1=3F8,4,16550A,line=fd:3,3";

TEST(DoorSettings, ASettingThatCannotBeReadStopsTheDoorBeforeTheLine) {
    const fs::path root = fs::temp_directory_path() / ("ds" + std::to_string(getpid()));
    CopySampleBoard(root);
    SessionRecord record;
    record.SetText(drop_file::USER_NAME, "Remote Caller");
    record.SetTimeLeft(45);
    record.SetByte(drop_file::COM_PORT, 1);
    const std::string drop(record.bytes.begin(), record.bytes.end());
    WriteAll(root / "host" / "PCEDOOR.DA0", drop);
    WriteAll(root / "host" / "EXPRESS.CF0", std::string(2048, '\0'));

    struct Case {
        const char* setting;
        std::string value;
        const char* mentions;
    };
    const Case cases[] = {
        {"MORVAK_MACHINE", GOOD_MACHINE + ",baud=921600", "baud 921600 is faster than the UART's 115200"},
        {"MORVAK_MACHINE", "COM1=3F8,2,16550A,line=fd:3,3", "IRQ"},
        {"MORVAK_MACHINE", "COM1=3F8,4,16550A,line=fd3", "unknown line kind"},
        {"MORVAK_DRIVES", "C=" + (root / "nowhere").string(), "is not a directory"},
        {"MORVAK_DRIVES", "C:/srv/bbs", "is not LETTER=PATH"},
        {"MORVAK_CLOCK", "tomorrow at noon", "is not a date and time"},
        {"MORVAK_REMOTE_DRIVES", "D,network", "\"network\" is not a drive letter"},
    };
    for (const Case& c : cases) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        DoorRunOptions options;
        options.directory = root / "door";
        options.environment = {{"PCEXPRESS", (root / "host").string()}, {"MORVAK_MACHINE", GOOD_MACHINE},
                               {c.setting, c.value}};
        options.lineFd = pair[1];
        const DoorRun result = RunDoorOnPty(options);
        close(pair[1]);
        const std::string sent = ReadUntilQuiet(pair[0], 100);
        close(pair[0]);
        EXPECT_EQ(result.level, SETTING_ERROR_LEVEL) << c.setting << "=" << c.value << "\n" << result.terminal;
        // The terminal got that one line and nothing else: the screen was never taken.
        EXPECT_EQ(result.terminal.rfind(std::string(c.setting) + ": ", 0), 0u) << result.terminal;
        EXPECT_NE(result.terminal.find(c.mentions), std::string::npos) << result.terminal;
        EXPECT_EQ(result.terminal.find('\n'), result.terminal.size() - 1) << "one line: " << result.terminal;
        EXPECT_EQ(sent, "") << c.setting << ": nothing reaches the caller";
        EXPECT_EQ(ReadAll(root / "host" / "PCEDOOR.DA0"), drop) << c.setting << ": the drop file is not touched";
    }
    fs::remove_all(root);
}

}  // namespace
