// Remote runs of the real binary: COM1 of the emulated PC wired to one end
// of a socket pair, the test holding the caller's end. Each ending of the
// exit-level table that a remote run can reach, with the drop file checked.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "door_runner.h"
#include "runtime/session/host_config.h"
#include "runtime/session/session_record.h"

namespace {

namespace fs = std::filesystem;


// What the caller's end has been sent, once the door has been quiet for 200 ms.
std::string Drain(int fd) { return ReadUntilQuiet(fd, 200); }

struct RemoteCase {
    const char* what;
    uint8_t comPort = 1;
    uint8_t portDriver = 0;
    uint8_t uartIrq = 0;
    uint16_t uartBase = 0;
    std::string machine = "COM1=3F8,4,16550A,line=fd:3,3";
    bool hangUpFirst = false;      // the caller is gone before the door starts
    std::string callerKeys;        // sent by the caller once the screen is drawn
    bool hangUpWhileWaiting = false;
    int level = 0;
    const char* localText = nullptr;
    bool screenSent = true;
    const char* errorLine = "";    // what the door says on standard error
};

class RemoteDoor : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("rd" + std::to_string(getpid()));
        CopySampleBoard(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string WriteHostFiles(const RemoteCase& c) const {
        SessionRecord record;
        record.SetText(drop_file::USER_NAME, "Remote Caller");
        record.SetTimeLeft(45);
        record.SetByte(drop_file::ANSI_FLAG, 1);
        record.SetByte(drop_file::LOCAL_FLAG, 0);
        record.SetByte(drop_file::COM_PORT, c.comPort);
        record.SetByte(drop_file::PORT_DRIVER, c.portDriver);
        record.SetLong(drop_file::BAUD_RATE, 38400);
        const std::string drop(record.bytes.begin(), record.bytes.end());
        WriteAll(root_ / "host" / "PCEDOOR.DA0", drop);
        HostConfig config;
        WriteByteAt(config.bytes, host_config::UART_IRQ.offset, c.uartIrq);
        WriteWordAt(config.bytes, host_config::UART_BASE.offset, c.uartBase);
        WriteAll(root_ / "host" / "EXPRESS.CF0", std::string(config.bytes.begin(), config.bytes.end()));
        return drop;
    }

    fs::path root_;
};

TEST_F(RemoteDoor, EveryRemoteEndingEndsAsTheTableSays) {
    const RemoteCase cases[] = {
        {.what = "UART, a key from the caller", .callerKeys = "x"},
        {.what = "FOSSIL, a key from the caller", .portDriver = 3,
         .machine = "COM1=3F8,4,16550A,line=fd:3,3;fossil=COM1", .callerKeys = "x"},
        {.what = "the caller's arrow key is one key", .callerKeys = "\x1B[A"},
        {.what = "a caller byte equal to a hotkey code is just a key", .callerKeys = "\xA4"},
        {.what = "no UART behind COM2", .comPort = 2, .level = 202, .localText = "Failed to open port...",
         .screenSent = false, .errorLine = "vemo_rx: Failed to open port... COM2, error code 202 (exit level 202)\n"},
        {.what = "an address override to where no UART is", .uartIrq = 5, .uartBase = 0x2E8, .level = 202,
         .localText = "Error code: 202", .screenSent = false,
         .errorLine = "vemo_rx: Failed to open port... COM1, error code 202 (exit level 202)\n"},
        {.what = "no carrier at the start", .hangUpFirst = true, .level = 99, .localText = "No carrier...",
         .screenSent = false, .errorLine = "vemo_rx: No carrier... COM1, error code 99 (exit level 99)\n"},
        {.what = "the caller hangs up while the door waits", .hangUpWhileWaiting = true, .level = 99,
         .localText = "No carrier..., Exiting with error level 99.",
         .errorLine = "vemo_rx: the caller's carrier was lost while the door waited for a key: No carrier... "
                      "(exit level 99)\n"},
    };
    for (const RemoteCase& c : cases) {
        const std::string dropFile = WriteHostFiles(c);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const int caller = pair[0];
        DoorRunOptions options;
        options.directory = root_ / "door";
        options.environment = {{"PCEXPRESS", (root_ / "host").string()},
                               {"MORVAK_MACHINE", c.machine},
                               {"MORVAK_CLOCK", "2026-12-22 10:15:58*20"}};
        options.lineFd = pair[1];
        options.separateErrors = true;
        if (c.hangUpFirst) close(caller);
        std::string received;
        if (!c.hangUpFirst) {
            options.keyDelay = std::chrono::milliseconds(400);
            options.beforeKeys = [&] {
                received += Drain(caller);
                if (!c.callerKeys.empty()) {
                    ASSERT_EQ(write(caller, c.callerKeys.data(), c.callerKeys.size()),
                              static_cast<ssize_t>(c.callerKeys.size()));
                }
                if (c.hangUpWhileWaiting) shutdown(caller, SHUT_RDWR);
            };
        }
        const DoorRun result = RunDoorOnPty(options);
        close(pair[1]);
        if (!c.hangUpFirst) {
            received += Drain(caller);
            close(caller);
        }
        EXPECT_EQ(result.level, c.level) << c.what << "\n" << result.characters;
        EXPECT_EQ(result.errors, c.errorLine) << c.what;
        EXPECT_EQ(received.find("VEMO RX Last Callers") != std::string::npos, c.screenSent) << c.what;
        if (c.localText) {
            // Messages are written where the cursor stands and may wrap.
            std::string screen = result.characters;
            std::erase(screen, '\n');
            EXPECT_NE(screen.find(c.localText), std::string::npos) << c.what << "\n" << result.characters;
        }
        // The drop file comes back (minutes left changed) whenever it was read.
        const std::string drop = ReadAll(root_ / "host" / "PCEDOOR.DA0");
        ASSERT_EQ(drop.size(), dropFile.size());
        const int timeLeft = static_cast<uint8_t>(drop[1317]) | (static_cast<uint8_t>(drop[1318]) << 8);
        EXPECT_LT(timeLeft, 45) << c.what;
    }
}

// A free TCP port of 127.0.0.1 (bound, read, let go).
int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    close(probe);
    return ntohs(address.sin_port);
}

int ConnectTo(int port) {
    const int caller = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(caller);
        return -1;
    }
    return caller;
}

// A door whose COM1 listens for its caller waits for one before its
// start-up carrier check, instead of ending with "No carrier..." at once.
TEST_F(RemoteDoor, ADoorOnAListeningLineWaitsForItsCaller) {
    const std::string dropFile = WriteHostFiles(RemoteCase{});
    const int port = FreePort();
    ASSERT_GT(port, 0);
    DoorRunOptions options;
    options.directory = root_ / "door";
    options.environment = {{"PCEXPRESS", (root_ / "host").string()},
                           {"MORVAK_MACHINE", "COM1=3F8,4,16550A,line=tcp-listen:127.0.0.1:" +
                                                  std::to_string(port) + ":telnet,answer=20"}};
    options.keyDelay = std::chrono::milliseconds(1500);   // the caller comes late
    options.timeout = std::chrono::milliseconds(30000);
    std::string received;
    options.beforeKeys = [&] {
        const int caller = ConnectTo(port);
        ASSERT_GE(caller, 0) << "nobody listens on port " << port;
        for (int wait = 0; wait < 100 && received.find("VEMO RX Last Callers") == std::string::npos; ++wait)
            received += Drain(caller);
        ASSERT_EQ(write(caller, "x", 1), 1);
        received += Drain(caller);
        close(caller);
    };
    const DoorRun result = RunDoorOnPty(options);
    EXPECT_EQ(result.level, 0) << result.characters;
    EXPECT_NE(received.find("VEMO RX Last Callers"), std::string::npos);
}

// A caller who stops reading while the door draws its screen: the output
// cannot leave, and the time limit or the inactivity time-out must still end
// the call through the normal ending, with the drop file written back.
TEST_F(RemoteDoor, ACallerWhoStopsReadingCannotHoldTheNode) {
    struct Case {
        const char* what;
        uint16_t minutes;
        const char* clock;
        const char* localText;
    };
    const Case cases[] = {
        {"the time limit", 1, "2026-12-22 10:15:00*60", "Your time limit has expired, please call back tomorrow."},
        {"the inactivity time-out", 45, "2026-12-22 10:15:00*90", "MORVAK: Inactivity occured at"},
    };
    // A template far larger than every buffer between the door and the caller.
    std::string tall;
    for (int line = 0; line < 3000; ++line) tall += std::string(70, 'a' + line % 26) + "\r\n";
    WriteAll(root_ / "door" / "VEMO_RX.ANS", tall);
    for (const Case& c : cases) {
        RemoteCase remote{.what = c.what};
        WriteHostFiles(remote);
        {
            SessionRecord record;
            const std::string written = ReadAll(root_ / "host" / "PCEDOOR.DA0");
            std::copy(written.begin(), written.end(), record.bytes.begin());
            record.SetTimeLeft(c.minutes);
            WriteAll(root_ / "host" / "PCEDOOR.DA0", std::string(record.bytes.begin(), record.bytes.end()));
        }
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const int small = 4096;
        setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        DoorRunOptions options;
        options.directory = root_ / "door";
        options.environment = {{"PCEXPRESS", (root_ / "host").string()},
                               {"MORVAK_MACHINE", remote.machine},
                               {"MORVAK_CLOCK", c.clock}};
        options.lineFd = pair[1];
        options.timeout = std::chrono::milliseconds(20000);
        const DoorRun result = RunDoorOnPty(options);   // the caller reads nothing meanwhile
        close(pair[1]);
        const std::string received = Drain(pair[0]);
        close(pair[0]);
        EXPECT_EQ(result.level, 0) << c.what << "\n" << result.characters;
        EXPECT_LT(received.size(), tall.size()) << c.what << ": the template never got out whole";
        std::string screen = result.characters;
        std::erase(screen, '\n');
        EXPECT_NE(screen.find(c.localText), std::string::npos) << c.what << "\n" << result.characters;
        const std::string drop = ReadAll(root_ / "host" / "PCEDOOR.DA0");
        ASSERT_EQ(drop.size(), std::size_t{1704});
        const int timeLeft = static_cast<uint8_t>(drop[1317]) | (static_cast<uint8_t>(drop[1318]) << 8);
        EXPECT_LT(timeLeft, c.minutes) << c.what << ": the minutes left are written back";
    }
}

TEST_F(RemoteDoor, AConsoleSettingThatCannotBeUsedStopsTheDoorBeforeTheLine) {
    WriteAll(root_ / "notes.txt", "not a socket");
    for (const std::string& setting : {std::string("tcp:2323"), std::string("unix:"), std::string("terminal;off"),
                                      "unix:" + (root_ / "notes.txt").string()}) {
        const std::string dropFile = WriteHostFiles({.what = setting.c_str()});
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        DoorRunOptions options;
        options.directory = root_ / "door";
        options.environment = {{"PCEXPRESS", (root_ / "host").string()}, {"MORVAK_CONSOLE", setting}};
        options.lineFd = pair[1];
        const DoorRun result = RunDoorOnPty(options);
        close(pair[1]);
        const std::string received = Drain(pair[0]);
        close(pair[0]);
        EXPECT_EQ(result.level, 3) << setting;
        EXPECT_TRUE(received.empty()) << setting << ": the caller got " << received.size() << " bytes";
        // One line on standard error, naming the setting; the terminal untouched.
        EXPECT_EQ(result.terminal.rfind("MORVAK_CONSOLE: ", 0), 0u) << setting << ": " << result.terminal;
        EXPECT_EQ(std::count(result.terminal.begin(), result.terminal.end(), '\n'), 1) << result.terminal;
        EXPECT_TRUE(result.termiosRestored) << setting;
        EXPECT_EQ(ReadAll(root_ / "host" / "PCEDOOR.DA0"), dropFile) << setting;
        EXPECT_TRUE(fs::exists(root_ / "notes.txt"));
    }
}

TEST_F(RemoteDoor, ACallerOnTheDoorsOwnTerminalNeverSeesTheLocalScreen) {
    // The host runs the door on the caller's pty: COM1 is standard input and
    // output, which are a terminal.
    WriteHostFiles({.what = "the caller on the terminal"});
    DoorRunOptions options;
    options.directory = root_ / "door";
    options.environment = {{"PCEXPRESS", (root_ / "host").string()},
                           {"MORVAK_MACHINE", "COM1=3F8,4,16550A,line=fd:0,1"}};
    options.keys = "x";
    options.keyDelay = std::chrono::milliseconds(400);
    const DoorRun result = RunDoorOnPty(options);
    EXPECT_EQ(result.level, 0);
    EXPECT_NE(result.terminal.find("VEMO RX Last Callers"), std::string::npos);
    // No alternate screen, no second copy of the screen from the local renderer.
    EXPECT_EQ(result.terminal.find("\x1b[?1049h"), std::string::npos);
    const size_t first = result.terminal.find("LAST");
    EXPECT_EQ(result.terminal.find("LAST", first + 1), std::string::npos) << result.terminal.size();
    // The host gets its terminal back in the modes it left it in.
    EXPECT_TRUE(result.termiosRestored);
}

}  // namespace
