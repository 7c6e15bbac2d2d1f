#include "platform/dos/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs each test on a Linux environment of its own, in a known order, and
// puts the process's one back afterwards.
class DosEnvironmentView : public ::testing::Test {
protected:
    void SetUp() override {
        for (char** entry = environ; *entry != nullptr; ++entry) saved_.emplace_back(*entry);
        clearenv();
    }
    void TearDown() override {
        clearenv();
        for (const std::string& entry : saved_) {
            const std::size_t equals = entry.find('=');
            setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }
    static void Linux(const std::vector<std::pair<const char*, const char*>>& entries) {
        for (const auto& [name, value] : entries) setenv(name, value, 1);
    }
    std::vector<std::string> saved_;
};

using Entries = std::vector<std::string>;

TEST_F(DosEnvironmentView, DosNamesTakeThePlaceOfTheLinuxOnes) {
    Linux({{"HOME", "/root"}, {"PATH", "/usr/bin"}, {"DOS_ONLY", "C:\\X"}, {"DOS_PATH", "C:\\BIN;C:\\UTIL"},
           {"DOS_", "odd"}, {"comspec", "lower"}});
    EXPECT_EQ(dos::DosEnvironment(),
              (Entries{"HOME=/root", "PATH=C:\\BIN;C:\\UTIL", "ONLY=C:\\X", "DOS_=odd", "comspec=lower"}));
    std::string value;
    EXPECT_TRUE(dos::FindDosVariable("PATH", value));
    EXPECT_EQ(value, "C:\\BIN;C:\\UTIL");
    EXPECT_TRUE(dos::FindDosVariable("COMSPEC", value));   // letter case ignored when no exact match
    EXPECT_EQ(value, "lower");
    EXPECT_FALSE(dos::FindDosVariable("DOS_PATH", value));
    EXPECT_EQ(value, "");
}

TEST_F(DosEnvironmentView, AChildGetsTheLinuxEnvironmentWithTheBlocksChanges) {
    Linux({{"HOME", "/root"}, {"PATH", "/usr/bin"}, {"DOS_PATH", "C:\\BIN"}, {"TMP", "/tmp"}, {"GONE", "1"}});
    // The block: PATH changed (a DOS entry: back under DOS_PATH), TMP changed
    // (a Linux one), GONE removed, PROMPT new, HOME as it was.
    const Entries child = dos::LinuxEnvironmentFor({"HOME=/root", "PATH=C:\\BIN;D:\\", "TMP=T:\\", "PROMPT=$p$g"});
    EXPECT_EQ(child, (Entries{"HOME=/root", "PATH=/usr/bin", "DOS_PATH=C:\\BIN;D:\\", "TMP=T:\\", "PROMPT=$p$g"}));
    // The unchanged environment comes back as it is.
    EXPECT_EQ(dos::LinuxEnvironmentFor(dos::DosEnvironment()),
              (Entries{"HOME=/root", "PATH=/usr/bin", "DOS_PATH=C:\\BIN", "TMP=/tmp", "GONE=1"}));
    // A DOS entry the block removes goes from under its DOS_ name only.
    EXPECT_EQ(dos::LinuxEnvironmentFor({"HOME=/root", "TMP=/tmp", "GONE=1"}),
              (Entries{"HOME=/root", "PATH=/usr/bin", "TMP=/tmp", "GONE=1"}));
}

}  // namespace
