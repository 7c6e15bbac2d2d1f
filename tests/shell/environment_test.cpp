// The environment copy and the DOS view of the Linux environment: DOS_
// variables in place of their Linux namesakes, PutEnv's replace, remove
// and append, the child's block, and the way back to Linux.

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos/environment.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell_test::ScopedSetting;

// The tests' own environment for one scope, with only the variables they
// set: what the process inherited (one entry longer than a DOS text, say)
// must not decide what a test sees. Everything is put back at the end.
class ScopedBareEnvironment {
public:
    ScopedBareEnvironment() {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) saved_.emplace_back(*entry);
        clearenv();
    }
    ~ScopedBareEnvironment() {
        clearenv();
        for (const std::string& entry : saved_) {
            const std::size_t equals = entry.find('=');
            if (equals != std::string::npos) setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
        }
    }
    ScopedBareEnvironment(const ScopedBareEnvironment&) = delete;
    ScopedBareEnvironment& operator=(const ScopedBareEnvironment&) = delete;

private:
    std::vector<std::string> saved_;
};

class EnvironmentCopy : public ::testing::Test {
protected:
    void SetUp() override { ResetEnvironmentCopy(); }
    void TearDown() override { ResetEnvironmentCopy(); }
    ScopedBareEnvironment bare;   // first: made before the settings, gone after them
    ScopedSetting home{"HOME", "/home/caller"};
    ScopedSetting linuxPath{"PATH", "/usr/bin:/bin"};
    ScopedSetting dosPath{"DOS_PATH", "C:\\BIN;C:\\UTIL"};
    ScopedSetting prompt{"PROMPT", nullptr};
    ScopedSetting marker{"SHELL_TEST_MARKER", "first"};
};

std::vector<std::string> Entries(const std::vector<uint8_t>& block) {
    std::vector<std::string> entries;
    std::string entry;
    for (std::size_t i = 0; i + 1 < block.size(); ++i) {
        if (block[i] == 0) {
            entries.push_back(entry);
            entry.clear();
        } else {
            entry += static_cast<char>(block[i]);
        }
    }
    return entries;
}

TEST_F(EnvironmentCopy, DosNamesStandInForTheirLinuxNamesakes) {
    const std::vector<std::string> dos = dos::DosEnvironment();
    EXPECT_NE(std::find(dos.begin(), dos.end(), "PATH=C:\\BIN;C:\\UTIL"), dos.end());
    EXPECT_EQ(std::find(dos.begin(), dos.end(), "PATH=/usr/bin:/bin"), dos.end());
    EXPECT_EQ(std::count_if(dos.begin(), dos.end(), [](const std::string& e) { return e.rfind("DOS_", 0) == 0; }), 0);
    EXPECT_EQ(GetEnvVar("path"), "C:\\BIN;C:\\UTIL");  // before any PutEnv: the program's environment
    EXPECT_FALSE(EnvironmentCopyExists());
    EXPECT_TRUE(EnvironmentBlock().empty());
}

TEST_F(EnvironmentCopy, PutEnvReplacesRemovesAndAppends) {
    PutEnv("prompt=$p$g");
    PutEnv("PROMPT=[DOOR] $p$g");  // replaces; the name goes upper case
    EXPECT_EQ(GetEnvVar("PROMPT"), "[DOOR] $p$g");
    PutEnv("Shell_Test_Marker=second");
    EXPECT_EQ(GetEnvVar("SHELL_TEST_MARKER"), "second");
    PutEnv("NOEQUALS");  // ignored
    PutEnv("SHELL_TEST_MARKER=");  // removes
    EXPECT_EQ(GetEnvVar("SHELL_TEST_MARKER"), "");

    const std::vector<std::string> block = Entries(EnvironmentBlock());
    std::vector<std::string> expected;
    for (const std::string& entry : dos::DosEnvironment()) {
        if (entry.rfind("SHELL_TEST_MARKER=", 0) != 0) expected.push_back(entry);
    }
    expected.push_back("PROMPT=[DOOR] $p$g");  // new entries at the end, the rest in order
    EXPECT_EQ(block, expected);
    EXPECT_EQ(EnvironmentBlock().back(), 0);
    EXPECT_EQ(EnvironmentBlock()[EnvironmentBlock().size() - 2], 0);
}

TEST_F(EnvironmentCopy, ALinuxChildGetsItsLinuxNamesBack) {
    PutEnv("PROMPT=$p$g");
    PutEnv("PATH=C:\\NEW");
    PutEnv("SHELL_TEST_MARKER=");
    std::vector<std::string> dosEntries = Entries(EnvironmentBlock());
    const std::vector<std::string> back = dos::LinuxEnvironmentFor(dosEntries);
    auto has = [&](const std::string& entry) { return std::find(back.begin(), back.end(), entry) != back.end(); };
    EXPECT_TRUE(has("DOS_PATH=C:\\NEW"));
    EXPECT_TRUE(has("PATH=/usr/bin:/bin"));
    EXPECT_TRUE(has("PROMPT=$p$g"));
    EXPECT_FALSE(std::any_of(back.begin(), back.end(),
                             [](const std::string& e) { return e.rfind("SHELL_TEST_MARKER=", 0) == 0; }));
}

}  // namespace
