// A door directory and a host directory of its own for each test, with the
// current directory and PCEXPRESS pointing at them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/caller_log_record.h"
#include "platform/program.h"
#include "runtime/session/session_state.h"

// A caller log record whose name is `name` and whose number byte is `number`.
inline std::array<uint8_t, caller_log::RECORD_SIZE> LogRecord(uint8_t number, const std::string& name) {
    std::array<uint8_t, caller_log::RECORD_SIZE> record{};
    record[0] = number;
    record[1] = static_cast<uint8_t>(name.size());
    for (std::size_t i = 0; i < name.size() && i < 30; ++i) record[2 + i] = static_cast<uint8_t>(name[i]);
    return record;
}

class DoorDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("door-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(root_ / "door");
        std::filesystem::create_directories(root_ / "host");
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(root_ / "door");
        ResetSession();
        Session.HostPath = Text(HostDir() + "\\");
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(root_);
    }

    std::string HostDir() const { return (root_ / "host").string(); }
    std::filesystem::path DoorPath(const std::string& name) const { return root_ / "door" / name; }
    std::filesystem::path HostFile(const std::string& name) const { return root_ / "host" / name; }

    static void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    void WriteLog(int records, int strayBytes = 0) const {
        std::ofstream out(HostFile("LASTCALL.DAT"), std::ios::binary);
        for (int i = 1; i <= records; ++i) {
            const auto record = LogRecord(static_cast<uint8_t>(i), "Caller " + std::to_string(i));
            out.write(reinterpret_cast<const char*>(record.data()), record.size());
        }
        out << std::string(static_cast<std::size_t>(strayBytes), 'x');
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path root_;
    std::filesystem::path previous_;
};

// Runs `action`, which is expected to end the program, and returns the level.
template <typename Action>
int EndingLevel(Action action) {
    try {
        action();
    } catch (const dos::ProgramEnd& end) {
        return end.level;
    }
    return -1;
}
