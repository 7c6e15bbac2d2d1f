// A door killed at any moment (kill -9 included) leaves the drop file and the
// host configuration either as they were or as written back, never a mix:
// the files are rewritten in place with one write of the whole record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "door_runner.h"
#include "runtime/session/host_config.h"
#include "runtime/session/session_record.h"

namespace {

namespace fs = std::filesystem;


pid_t StartDoor(const fs::path& door, const fs::path& host) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(door.c_str()) != 0) _exit(127);
        setenv("PCEXPRESS", host.c_str(), 1);
        // A minute ends within the first tenth of a millisecond, so the minutes
        // left written back differ from those read.
        setenv("MORVAK_CLOCK", "2026-12-22 10:15:59.90*100000", 1);
        setenv("MORVAK_LOCAL_TERMINAL", "off", 1);
        const std::string binary = std::string(MORVAK_BIN_DIR) + "/vemo_rx";
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

TEST(KilledDoor, HostFilesAreNeverTorn) {
    const fs::path root = fs::temp_directory_path() / ("kill" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "door");   // no door files: the run ends at once with level 1
    fs::create_directories(root / "host");
    std::mt19937 random(12345);
    SessionRecord record;
    for (auto& byte : record.bytes) byte = static_cast<uint8_t>(random());
    record.SetTimeLeft(500);
    record.SetByte(drop_file::LOCAL_FLAG, 1);
    const std::string dropFile(record.bytes.begin(), record.bytes.end());
    std::string config(host_config::RECORD_SIZE, '\0');
    for (char& byte : config) byte = static_cast<char>(random());

    // Kills land anywhere from the start to a little past a whole run, as
    // long as a run takes on this machine and build.
    WriteAll(root / "host" / "PCEDOOR.DA0", dropFile);
    WriteAll(root / "host" / "EXPRESS.CF0", config);
    const auto started = std::chrono::steady_clock::now();
    waitpid(StartDoor(root / "door", root / "host"), nullptr, 0);
    const auto runMicroseconds = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    std::uniform_int_distribution<unsigned> killAfter(0, runMicroseconds + runMicroseconds / 5);

    int killedMidway = 0, writtenBack = 0;
    for (int run = 0; run < 1000; ++run) {
        WriteAll(root / "host" / "PCEDOOR.DA0", dropFile);
        WriteAll(root / "host" / "EXPRESS.CF0", config);
        const pid_t door = StartDoor(root / "door", root / "host");
        usleep(killAfter(random));
        kill(door, SIGKILL);
        int status = 0;
        waitpid(door, &status, 0);
        if (WIFSIGNALED(status)) ++killedMidway;

        const std::string drop = ReadAll(root / "host" / "PCEDOOR.DA0");
        ASSERT_EQ(drop.size(), dropFile.size()) << "run " << run;
        std::string others = drop;
        others.replace(drop_file::TIME_LEFT.offset, 2, dropFile.substr(drop_file::TIME_LEFT.offset, 2));
        ASSERT_EQ(others, dropFile) << "run " << run << ": bytes other than the minutes left changed";
        const int timeLeft = static_cast<uint8_t>(drop[1317]) | (static_cast<uint8_t>(drop[1318]) << 8);
        if (timeLeft != 500) ++writtenBack;
        ASSERT_EQ(ReadAll(root / "host" / "EXPRESS.CF0"), config) << "run " << run;
    }
    // Both outcomes occurred, so the kills really fell on both sides of the write.
    EXPECT_GT(killedMidway, 0);
    EXPECT_GT(writtenBack, 0);
    fs::remove_all(root);
}

}  // namespace
