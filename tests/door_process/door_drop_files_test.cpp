// The real binary started as hosts with text drop files start it: DOOR32.SYS
// with the caller's socket inherited (a socket pair and a TCP connection,
// spoken as telnet or raw), DOOR.SYS and DORINFO1.DEF with the caller on
// standard input and output, a local log-on, two nodes booking their callers
// at once, and the bad drop files the door refuses before it sends anything.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "door/caller_log_record.h"
#include "door_runner.h"

namespace {

namespace fs = std::filesystem;

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string Door32(int commType, int handle, const std::string& alias, int node = 1) {
    return Lines({std::to_string(commType), std::to_string(handle), "38400", "Test Host", "1", "Real Name", alias, "20",
                  "30", "1", std::to_string(node)});
}

std::string DoorSys(const std::string& name, int count = 52) {
    std::vector<std::string> lines(static_cast<std::size_t>(count), "0");
    lines[0] = "COM1:";
    lines[1] = "19200";
    lines[3] = "2";
    lines[9] = name;
    lines[10] = "Springfield";
    lines[13] = "Sesame42";
    lines[14] = "30";
    lines[18] = "60";
    lines[19] = "GR";
    lines[20] = "24";
    if (count >= 36) lines[35] = "";
    return Lines(lines);
}

std::string Dorinfo(const std::string& first) {
    return Lines({"Dark Star", "Sid", "Sysop", "COM1", "2400 BAUD,N,8,1", "0", first, "Young", "Mudville", "1", "20",
                  "99", "-1"});
}

// The names booked in a caller log, in file order; -1 entries when a
// part-record is left at its end.
std::vector<std::string> BookedNames(const fs::path& log) {
    const std::string bytes = ReadAll(log);
    std::vector<std::string> names;
    for (std::size_t at = 0; at + caller_log::RECORD_SIZE <= bytes.size(); at += caller_log::RECORD_SIZE)
        names.push_back(bytes.substr(at + 2, static_cast<unsigned char>(bytes[at + 1])));
    if (bytes.size() % caller_log::RECORD_SIZE != 0) names.push_back("-1");
    return names;
}

bool HasNegotiation(const std::string& bytes) {
    for (std::size_t at = 0; at + 1 < bytes.size(); ++at) {
        if (bytes[at] != '\xFF') continue;
        if (bytes[at + 1] == '\xFF') {
            ++at;
            continue;
        }
        return true;
    }
    return false;
}

class DropFileDoor : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("dfd" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        CopySampleBoard(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path Door() const { return root_ / "door"; }

    DoorRunOptions Options(const std::string& dropFile, std::vector<std::string> more = {}) const {
        DoorRunOptions options;
        options.directory = Door();
        options.arguments = {"--drop-file", dropFile};
        options.arguments.insert(options.arguments.end(), more.begin(), more.end());
        options.keys = "x";
        options.separateErrors = true;
        return options;
    }

    fs::path root_;
    static inline int counter_ = 0;
};

// A connection the host holds: the door's end goes to it as descriptor 3.
struct Connection {
    int host = -1;
    int caller = -1;
    ~Connection() {
        if (host >= 0) close(host);
        if (caller >= 0) close(caller);
    }
};

void SocketPair(Connection& c) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    c.host = ends[0];
    c.caller = ends[1];
}

void TcpConnection(Connection& c) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    c.caller = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(c.caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    c.host = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(c.host, 0);
}

struct SocketCase {
    const char* what;
    bool tcp;
    const char* speech;           // the --socket word
    const char* alias;            // ends in CP437 0xFF
    const char* nameOnTheWire;    // as the caller receives it
};

class InheritedSocket : public DropFileDoor, public ::testing::WithParamInterface<SocketCase> {};

TEST_P(InheritedSocket, TheCallerGetsTheScreenAndTheHostKeepsTheConnection) {
    const SocketCase& c = GetParam();
    Connection connection;
    c.tcp ? TcpConnection(connection) : SocketPair(connection);
    WriteAll(Door() / "door32.sys", Door32(2, 3, c.alias));
    DoorRunOptions options = Options("door32.sys", {"--socket", c.speech});
    options.lineFd = connection.host;
    const DoorRun run = RunDoorOnPty(options);
    EXPECT_EQ(run.level, 0) << run.errors;

    const std::string received = ReadUntilQuiet(connection.caller, 200);
    EXPECT_EQ(received.rfind("\x1b[2J", 0), 0u) << "nothing may come before the screen";
    EXPECT_NE(received.find(c.nameOnTheWire), std::string::npos);
    if (std::string(c.speech) == "telnet") {
        EXPECT_FALSE(HasNegotiation(received));
    }
    EXPECT_EQ(BookedNames(Door() / "LASTCALL.DAT"), std::vector<std::string>{c.alias});

    // The door left the connection to the host: what the host sends now
    // still reaches the caller.
    ASSERT_EQ(write(connection.host, "back", 4), 4);
    EXPECT_EQ(ReadUntilQuiet(connection.caller, 2000), "back");
}

INSTANTIATE_TEST_SUITE_P(
    Door32, InheritedSocket,
    ::testing::Values(SocketCase{"pair_telnet", false, "telnet", "Ann\xFF", "Ann\xFF\xFF"},
                      SocketCase{"pair_raw", false, "raw", "Ann\xFF", "Ann\xFF\x1b"},
                      SocketCase{"tcp_telnet", true, "telnet", "Ann\xFF", "Ann\xFF\xFF"},
                      SocketCase{"tcp_raw", true, "raw", "Ann\xFF", "Ann\xFF\x1b"}),
    [](const auto& info) { return std::string(info.param.what); });

// The caller on the door's standard input and output, as Synchronet and
// Mystic run native doors: the caller's key ends the run.
struct StdioRun {
    int level = -1;
    std::string received;
};

StdioRun RunOnStandardIo(const fs::path& directory, const std::vector<std::string>& arguments) {
    StdioRun run;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 0);
        dup2(ends[1], 1);
        close(ends[0]);
        close(ends[1]);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 2);
        if (chdir(directory.c_str()) != 0) _exit(127);
        setsid();   // no terminal: the sysop's console is off
        setenv("MORVAK_LOCAL_TERMINAL", "off", 1);
        const std::string binary = DoorBinary();
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(ends[1]);
    // The screen ends with the random line at row 20, column 16.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (run.received.find("\x1b[20;16H") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        run.received += ReadUntilQuiet(ends[0], 100);
    if (write(ends[0], "x", 1) != 1) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    run.received += ReadUntilQuiet(ends[0], 100);
    close(ends[0]);
    if (WIFEXITED(status)) run.level = WEXITSTATUS(status);
    return run;
}

TEST_F(DropFileDoor, StandardIoCallersOfDoorSysAndDorinfo) {
    const struct {
        const char* file;
        std::string content;
        const char* name;
    } cases[] = {
        {"DOOR.SYS", DoorSys("Bob Dole"), "Bob Dole"},
        {"door.sys", DoorSys("Short Form", 31), "Short Form"},
        {"DORINFO1.DEF", Dorinfo("Cy"), "Cy Young"},
    };
    for (const auto& c : cases) {
        fs::remove(Door() / "LASTCALL.DAT");
        WriteAll(Door() / c.file, c.content);
        const StdioRun run = RunOnStandardIo(Door(), {"--drop-file", c.file});
        EXPECT_EQ(run.level, 0) << c.file;
        EXPECT_EQ(run.received.rfind("\x1b[2J", 0), 0u) << c.file;
        EXPECT_NE(run.received.find(c.name), std::string::npos) << c.file;
        EXPECT_EQ(run.received.find("Sesame42"), std::string::npos) << c.file;
        EXPECT_EQ(BookedNames(Door() / "LASTCALL.DAT"), std::vector<std::string>{c.name}) << c.file;
        fs::remove(Door() / c.file);
    }
}

TEST_F(DropFileDoor, ALocalLogOnShowsTheCallerBookedInAHostsOwnLog) {
    WriteAll(Door() / "DOOR32.SYS", Door32(0, 0, "Local Lou"));
    const DoorRun run = RunDoorOnPty(Options("DOOR32.SYS", {"--caller-log", (root_ / "host" / "LASTCALL.DAT").string()}));
    EXPECT_EQ(run.level, 0) << run.errors;
    EXPECT_NE(run.characters.find("Local Lou"), std::string::npos);
    const std::vector<std::string> names = BookedNames(root_ / "host" / "LASTCALL.DAT");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "Local Lou");
}

TEST_F(DropFileDoor, TwoNodesStartingAtOnceAreBothBookedWhole) {
    const fs::path log = root_ / "shared.dat";
    // A part-record a host left at the end is written over by the first append.
    WriteAll(log, std::string(50, '\x01'));
    fs::create_directories(root_ / "node2");
    for (const auto& entry : fs::directory_iterator(Door())) fs::copy(entry.path(), root_ / "node2");
    WriteAll(Door() / "door32.sys", Door32(0, 0, "Node One", 1));
    WriteAll(root_ / "node2" / "door32.sys", Door32(0, 0, "Node Two", 2));
    DoorRunOptions first = Options("door32.sys", {"--caller-log", log.string()});
    DoorRunOptions second = first;
    second.directory = root_ / "node2";
    DoorRun runs[2];
    std::thread other([&] { runs[1] = RunDoorOnPty(second); });
    runs[0] = RunDoorOnPty(first);
    other.join();
    EXPECT_EQ(runs[0].level, 0) << runs[0].errors;
    EXPECT_EQ(runs[1].level, 0) << runs[1].errors;
    const std::vector<std::string> names = BookedNames(log);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"Node One", "Node Two"}));
    EXPECT_EQ(names.size(), 2u);
    EXPECT_NE(runs[0].characters.find("Node One"), std::string::npos);
    EXPECT_NE(runs[1].characters.find("Node Two"), std::string::npos);
}

TEST_F(DropFileDoor, ABadDropFileIsNamedAndNothingIsSentOrBooked) {
    const struct {
        const char* what;
        const char* file;
        std::string content;     // empty: no file at all
        std::string says;
    } cases[] = {
        {"missing", "door32.sys", "", "door32.sys: not found"},
        {"short", "door32.sys", "2\r\n3\r\n38400\r\n", "door32.sys: line 4 (BBS id): missing (the file has 3 lines)"},
        {"garbled number", "door32.sys", Door32(2, 3, "Eve").replace(0, 1, "two"),
         "door32.sys: line 1 (comm type): \"two\" is not a number"},
        {"descriptor not handed", "door32.sys", Door32(2, 9, "Eve"), "door32.sys: line 2 (comm or socket handle): "},
        {"a directory", "dorinfo1.def", "dir", "dorinfo1.def: cannot be "},
        {"garbled door.sys", "DOOR.SYS", DoorSys("Eve").replace(DoorSys("Eve").find("\r\n30\r\n"), 6, "\r\nhigh\r\n"),
         "DOOR.SYS: line 15 (security level): \"high\" is not a number"},
    };
    for (const auto& c : cases) {
        Connection connection;
        SocketPair(connection);
        if (c.content == "dir") fs::create_directory(Door() / c.file);
        else if (!c.content.empty()) WriteAll(Door() / c.file, c.content);
        DoorRunOptions options = Options(c.file);
        options.lineFd = connection.host;
        const DoorRun run = RunDoorOnPty(options);
        EXPECT_EQ(run.level, 4) << c.what;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << c.what << ": " << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << c.what << ": " << run.errors;
        EXPECT_EQ(run.errors.find("Sesame42"), std::string::npos) << c.what;
        EXPECT_EQ(ReadUntilQuiet(connection.caller, 50), "") << c.what;
        EXPECT_FALSE(fs::exists(Door() / "LASTCALL.DAT")) << c.what;
        fs::remove_all(Door() / c.file);
    }
}

TEST_F(DropFileDoor, AnOptionTheDoorCannotUseStopsItAtOnce) {
    const DoorRun run = RunDoorOnPty(Options("door32.sys", {"--drop-format", "pcboard"}));
    EXPECT_EQ(run.level, 2);
    EXPECT_NE(run.errors.find("--drop-format \"pcboard\" is not one of door32|doorsys|dorinfo"), std::string::npos);
}

}  // namespace
