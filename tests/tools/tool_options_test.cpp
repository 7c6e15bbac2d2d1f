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

}  // namespace
