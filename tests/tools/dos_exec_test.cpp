// dos_exec as sysops run it: the result, the command processor and the swap
// medium, one line each, in the door's emulated DOS.

#include <sys/stat.h>

#include "platform/dos/dos_interrupt.h"
#include "platform/pc/pc_machine.h"
#include "shell/dos_calls.h"
#include "tests/tools/tool_runner.h"

namespace {

class DosExecTool : public ToolDirectory {
protected:
    void SetUp() override {
        ToolDirectory::SetUp();
        for (const char* directory : {"BIN", "UTIL", "TMP", "DOOR"}) std::filesystem::create_directories(Path(directory));
    }
    void Script(const std::string& relative, const std::string& body) {
        WriteAll(Path(relative), "#!/bin/sh\n" + body + "\n");
        chmod(Path(relative).c_str(), 0755);
    }
    // The tool in C:\DOOR with drive C on the scratch directory.
    ToolResult Exec(const std::string& settings, const std::string& args) const {
        return RunCommand(ExecCommand(settings, args));
    }
    // The command line of that run; the tool is the process it starts.
    std::string ExecCommand(const std::string& settings, const std::string& args) const {
        return "cd " + Path("DOOR").string() + " && exec env -u COMSPEC -u DOS_COMSPEC MORVAK_DRIVES=C=" +
               dir_.string() + " DOS_PATH='C:\\BIN;C:\\UTIL' DOS_TMP='C:\\TMP' " + settings + " " +
               std::string(MORVAK_BIN_DIR) + "/dos_exec " + args;
    }
    // Whether the emulated DOS shows its memory (the tool's runs need it).
    static bool DosMemoryPresent() {
        dos::LoadDos();
        pc::ResetMachine();
        return dos_calls::FirstMemoryBlock() != 0;
    }
};

TEST_F(DosExecTool, NamesAndTheCommandProcessor) {
    EXPECT_EQ(Exec("", "NOSUCH").out, "result 0200h\nprocessor none\nswap none\n");
    EXPECT_EQ(Exec("", "'*.COM'").out, "result 0203h\nprocessor none\nswap none\n");
    EXPECT_EQ(Exec("", "\"\"").out, "result 0207h\nprocessor none\nswap none\n");
    Script("UTIL/command.com", "exit 0");
    EXPECT_EQ(Exec("", "NOSUCH").out, "result 0200h\nprocessor C:\\UTIL\\COMMAND.COM\nswap none\n");
    EXPECT_EQ(Exec("DOS_COMSPEC='C:\\BIN\\NONE.COM /E:512'", "NOSUCH").out,
              "result 0200h\nprocessor C:\\UTIL\\COMMAND.COM\nswap none\n");
    EXPECT_EQ(Exec("", "--methods").status, 2);
    EXPECT_EQ(Exec("", "--need 10000 X").status, 2);
}

TEST_F(DosExecTool, RunsTheChildOnTheToolsOwnHandles) {
    if (!DosMemoryPresent()) GTEST_SKIP() << "the emulated DOS has no memory services yet";
    Script("BIN/hello.com", "echo \"hello $*\"; exit 3");
    struct Case {
        std::string machine, methods, swap;
    };
    const Case cases[] = {
        {"", "207", "swap ems"},
        {"", "217", "swap xms"},
        {"ems=none;xms=none", "207", "swap file C:\\TMP\\"},
        {"ems=none;xms=none", "3", ""},
    };
    for (const Case& c : cases) {
        const ToolResult result = Exec("MORVAK_MACHINE='" + c.machine + "'", "--methods " + c.methods + " HELLO a b");
        if (c.swap.empty()) {
            EXPECT_EQ(result.out, "result 0101h\nprocessor none\nswap none\n");
            continue;
        }
        // The console is a terminal: its lines end in CR LF.
        const std::string expected = "hello a b\r\nresult 0003h\nprocessor none\n" + c.swap;
        EXPECT_EQ(result.out.substr(0, expected.size()), expected) << result.out;
    }
    EXPECT_TRUE(std::filesystem::is_empty(Path("TMP")));
}

TEST_F(DosExecTool, TheToolsInputIsTheChildsKeyboard) {
    if (!DosMemoryPresent()) GTEST_SKIP() << "the emulated DOS has no memory services yet";
    Script("BIN/ASK.COM", "read line; echo \"got $line\"");
    WriteAll(Path("keys.txt"), "hello\n");
    const ToolResult result = Exec("", "ASK < " + Path("keys.txt").string());
    EXPECT_NE(result.out.find("got hello\r\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("result 0000h\n"), std::string::npos) << result.out;
}

TEST_F(DosExecTool, AStopSignalEndsAChildThatIgnoresTheHangUp) {
    if (!DosMemoryPresent()) GTEST_SKIP() << "the emulated DOS has no memory services yet";
    Script("BIN/HOLD.COM", "trap '' HUP TERM\necho > " + Path("ready").string() + "\nwhile :; do sleep 1; done");
    const std::string ready = Path("ready").string();
    const ToolResult result = RunCommand("{ ( " + ExecCommand("", "HOLD </dev/null") + " ) & tool=$!; while [ ! -e " +
                                         ready + " ]; do sleep 0.01; done; kill -TERM $tool; wait $tool; }");
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_NE(result.out.find("result 0209h\n"), std::string::npos) << result.out;   // SIGKILL was needed
    EXPECT_NE(result.err.find("stopped by SIGTERM"), std::string::npos) << result.err;
}

// The options end at PROGRAM: words after it that look like options are the
// child's.
TEST_F(DosExecTool, WordsAfterTheProgramAreTheChilds) {
    if (!DosMemoryPresent()) GTEST_SKIP() << "the emulated DOS has no memory services yet";
    const ToolResult result = Exec("MORVAK_DRIVES=", "--need FFFF /bin/echo --need 10 -x");
    EXPECT_EQ(result.out.rfind("--need 10 -x\r\nresult 0000h", 0), 0u) << result.out;
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(DosExecTool, HelpGoesToStandardOutput) {
    const ToolResult result = Exec("", "--help");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("usage: dos_exec", 0), 0u) << result.out;
    EXPECT_TRUE(result.err.empty()) << result.err;
}

}  // namespace

namespace {

// A Linux program named by its path, its parameters word for word, a
// redirection to a Linux path, and the exit status scripts read.
TEST_F(DosExecTool, RunsLinuxProgramsByPathAndExitsWithTheirCode) {
    if (!DosMemoryPresent()) GTEST_SKIP() << "the emulated DOS has no memory services yet";
    Script("BIN/show-arguments", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; exit 7");
    struct Case {
        std::string settings, args, output, result;
        int status;
    };
    // With no drive mapped, a name from the root is a Linux path.
    const std::string linux = "MORVAK_DRIVES=";
    const Case cases[] = {
        {linux, "/bin/echo hi", "hi\r\n", "result 0000h", 0},
        {linux, "/bin/sh -c 'exit 3'", "", "result 0003h", 3},
        // longer than a DOS name, and no extension: the file itself
        {linux, Path("BIN/show-arguments").string() + " 'a  b' '' 'x\"y' 'c\\' d", "[a  b][][x\"y][c\\][d]",
         "result 0007h", 7},
        {"", "'C:\\BIN\\show-arguments' 1", "[1]", "result 0007h", 7},
        {linux, "/nonexistent/program", "", "result 0202h", 125},
        {linux, "/bin", "", "result 0200h", 125},
        {"", "NOSUCH", "", "result 0200h", 125},
    };
    for (const Case& c : cases) {
        const ToolResult result = Exec(c.settings, c.args);
        EXPECT_EQ(result.out.substr(0, c.output.size() + c.result.size()), c.output + c.result) << c.args;
        EXPECT_EQ(result.status, c.status) << c.args << ": " << result.out;
    }
    const ToolResult redirected = Exec(linux, "/bin/echo to-a-file '>" + Path("TMP/out.txt").string() + "'");
    EXPECT_EQ(redirected.out.rfind("result 0000h", 0), 0u) << redirected.out;
    EXPECT_EQ(ReadAll(Path("TMP/out.txt")), "to-a-file\n");
}

}  // namespace
