// Shared set-up of the session tests: a fresh session and local screen, a
// host directory of each test's own that PCEXPRESS names, fixture writers for
// the host's files, and a way to run code as the program's main block with a
// given command line.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/pc/clock.h"
#include "platform/pc/text_screen.h"
#include "platform/program.h"
#include "runtime/output/local_console.h"
#include "runtime/output/shared_files.h"
#include "runtime/session/session_state.h"
#include "runtime/runtime_init.h"

class HostDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("session-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(root_);
        setenv("PCEXPRESS", root_.c_str(), 1);
        unsetenv("MORVAK_CLOCK");
        platform::ResetClock();
        RemoveRuntimeHooks();
        ResetRuntime();
        pc::ResetScreen();
        dos::ResetProgram();
    }
    void TearDown() override {
        unsetenv("PCEXPRESS");
        unsetenv("MORVAK_CLOCK");
        platform::ResetClock();
        RemoveRuntimeHooks();
        ResetRuntime();
        dos::ResetProgram();
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path HostFile(const std::string& name) const { return root_ / name; }

    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(HostFile(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static void SetClock(const char* setting) {
        setenv("MORVAK_CLOCK", setting, 1);
        platform::ResetClock();
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path root_;
};

// `size` bytes, each `fill`, with `patch` applied over them.
template <typename Patch>
std::vector<uint8_t> Bytes(std::size_t size, uint8_t fill, Patch patch) {
    std::vector<uint8_t> bytes(size, fill);
    patch(bytes);
    return bytes;
}

// A length byte and the characters, at `offset`.
inline void PutText(std::vector<uint8_t>& bytes, std::size_t offset, const std::string& text) {
    bytes[offset] = static_cast<uint8_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) bytes[offset + 1 + i] = static_cast<uint8_t>(text[i]);
}

// A DOS open mode byte from its two halves.
constexpr uint8_t OpenModeOf(dos::OpenAccess access, dos::ShareMode share) {
    return static_cast<uint8_t>(static_cast<uint8_t>(access) | static_cast<uint8_t>(share));
}

// Runs `body` as the program's main block with `parameters` as its command
// line and returns the exit level.
inline int RunWithParameters(const std::vector<std::string>& parameters, void (*body)()) {
    std::vector<std::string> words = {"VEMO_RX.EXE"};
    words.insert(words.end(), parameters.begin(), parameters.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return dos::RunProgram(static_cast<int>(words.size()), argv.data(), body);
}

// One row of the local screen as CP437 bytes, trailing blanks removed.
inline std::string ScreenRow(int row) {
    std::string text;
    for (int column = 0; column < pc::SCREEN_COLUMNS; ++column)
        text += static_cast<char>(pc::VideoMemory()[(row - 1) * pc::SCREEN_COLUMNS + column].character);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}
