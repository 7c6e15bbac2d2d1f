// The tools' own command lines as sysops and scripts meet them: --help, the
// door found on the PATH, a capture that gives up on a door that never
// speaks.

#include "tests/tools/tool_runner.h"

namespace {

std::string Tool(const std::string& name) { return std::string(MORVAK_BIN_DIR) + "/" + name; }
std::string Samples() { return std::string(MORVAK_SOURCE_DIR) + "/samples"; }

using ToolOptions = ToolDirectory;

TEST_F(ToolOptions, EveryToolAnswersHelpWithItsOwnUsageOnStandardOutput) {
    for (const char* tool : {"caller_capture", "console_attach", "dos_exec", "host_files", "host_standin",
                             "zmodem_send"}) {
        const ToolResult result = RunCommand(Tool(tool) + " --help </dev/null");
        EXPECT_EQ(result.status, 0) << tool;
        EXPECT_EQ(result.out.rfind(std::string("usage: ") + tool, 0) == 0 ||
                      result.out.rfind(std::string(tool) + " - ", 0) == 0,
                  true)
            << tool << " printed: " << result.out.substr(0, 200);
        EXPECT_EQ(result.out.find("vemo_rx [-A]"), std::string::npos) << tool << " printed the door's help";
        EXPECT_EQ(result.err, "") << tool;
    }
}

TEST_F(ToolOptions, HostStandinFindsTheDoorOnThePath) {
    std::filesystem::create_directories(Path("host"));
    const std::string standin = Tool("host_standin") + " --host " + Path("host").string() + " --door-dir " +
                                Samples() + "/door --port 0 --calls 0 --console-dir off --door ";
    const ToolResult found = RunCommand("PATH=/nonexistent:" + std::string(MORVAK_BIN_DIR) + ":/usr/bin:/bin " +
                                        standin + "vemo_rx");
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("door " + std::filesystem::canonical(Tool("vemo_rx")).string() + ","),
              std::string::npos)
        << found.out;

    const ToolResult missing = RunCommand("PATH=/usr/bin:/bin " + standin + "vemo_rx");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--door vemo_rx: no such program on the PATH"), std::string::npos) << missing.err;
}

// Node 0 of the sample BBS runs locally: the door waits for a local key and
// never writes to the caller's line.
TEST_F(ToolOptions, CallerCaptureGivesUpOnADoorThatSendsNothing) {
    std::filesystem::copy(Samples() + "/host", Path("host"), std::filesystem::copy_options::recursive);
    const ToolResult result = RunCommand("cd " + Samples() + "/door && PCEXPRESS=" + Path("host").string() +
                                         " " + Tool("caller_capture") + " --give-up 1 -N0 </dev/null");
    EXPECT_EQ(result.status, 124) << result.err;
    EXPECT_NE(result.err.find("the door sent nothing for 1 s; gave up on it"), std::string::npos) << result.err;

    EXPECT_EQ(RunCommand(Tool("caller_capture") + " --give-up soon").status, 2);
}

// Every tool refuses what it does not know with exit status 2, a line that
// names the option, and nothing on standard output (no run begun).
TEST_F(ToolOptions, EveryToolRefusesABadOptionWithStatusTwo) {
    struct Case {
        const char* tool;
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"caller_capture", "--door", "caller_capture: --door wants a value"},
        {"caller_capture", "--give-up", "caller_capture: --give-up wants seconds from 1 to 3600"},
        {"caller_capture", "--help=1", "caller_capture: --help takes no value"},
        {"console_attach", "--bogus PATH", "console_attach: unknown option --bogus"},
        {"console_attach", "-x PATH", "console_attach: unknown option -x"},
        {"console_attach", "PATH --detach-key", "console_attach: --detach-key wants a value"},
        {"console_attach", "--detach-key x PATH", "the detach key is written ^X"},
        {"dos_exec", "--bogus PROGRAM", "dos_exec: unknown option --bogus"},
        {"dos_exec", "-x PROGRAM", "dos_exec: unknown option -x"},
        {"dos_exec", "--need", "dos_exec: --need wants a value"},
        {"dos_exec", "--methods 2G PROGRAM", "dos_exec: --methods wants a hexadecimal number"},
        {"host_files", "--bogus help", "host_files: unknown option --bogus"},
        {"host_files", "-x help", "host_files: unknown option -x"},
        {"host_standin", "--bogus", "host_standin: unknown option --bogus"},
        {"host_standin", "-x", "host_standin: unknown option -x"},
        {"host_standin", "--host DIR --port", "host_standin: --port wants a value"},
        {"host_standin", "--usage=1", "host_standin: --usage takes no value"},
        {"host_standin", "--host DIR stray", "host_standin: stray is not an option"},
        {"zmodem_send", "--bogus FILE", "zmodem_send: unknown option --bogus"},
        {"zmodem_send", "-x FILE", "zmodem_send: unknown option -x"},
        {"zmodem_send", "--fossil=1 FILE", "zmodem_send: --fossil takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        const ToolResult result = RunCommand(Tool(c.tool) + " " + c.args + " </dev/null");
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// caller_capture takes the door's switches and long options from among its
// own and hands each to the door as it was written, in order.
TEST_F(ToolOptions, CallerCaptureHandsTheDoorItsSwitchesWordForWord) {
    WriteAll(Path("door"), "#!/bin/sh\nprintf '[%s]' \"$@\"\n");
    std::filesystem::permissions(Path("door"), std::filesystem::perms::owner_all);
    const ToolResult result =
        RunCommand(Tool("caller_capture") + " -N1 --door " + Path("door").string() +
                   " /Q -N 0 --give-up 5 --drop-file=DOOR32.SYS --socket raw -qa '-?' -- --give-up </dev/null");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "[-N1][/Q][-N][0][--drop-file=DOOR32.SYS][--socket][raw][-qa][-?][--give-up]");
}

}  // namespace
