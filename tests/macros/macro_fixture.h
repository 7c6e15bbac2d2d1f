// Shared set-up of the macro and text-builder tests: a fresh session and
// local screen, a host directory of each test's own, a frozen clock, and
// writers for the record fields the macros read.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/text_screen.h"
#include "platform/program.h"
#include "runtime/output/local_console.h"
#include "runtime/output/macros.h"
#include "runtime/session/host_files.h"
#include "runtime/session/session_state.h"
#include "runtime/runtime_init.h"

// Sets the emulated clock; the speed factor all but stops it, so a test
// never sees a second tick over.
inline void FreezeClockAt(const std::string& dateAndTime) {
    setenv("MORVAK_CLOCK", (dateAndTime + "*0.00001").c_str(), 1);
    platform::ResetClock();
}

inline void ThawClock() {
    unsetenv("MORVAK_CLOCK");
    platform::ResetClock();
}

class MacroTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("macro-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(root_);
        ResetRuntime();
        pc::ResetScreen();
        Session.HostPath = Text(root_.string() + "\\");
        FreezeClockAt("1995-03-06 09:05:07");
    }
    void TearDown() override {
        ThawClock();
        ResetRuntime();
        std::filesystem::remove_all(root_);
    }

    void WriteHostFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(root_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string HostFilePath(const std::string& name) const { return (root_ / name).string(); }

    // Text fields take their bytes as given; a length byte of its own may be
    // forced to show how a damaged one is read.
    static void SetCallerText(TextField field, const std::string& value) {
        Session.Record.bytes[field.offset] = static_cast<uint8_t>(value.size());
        for (std::size_t i = 0; i < value.size() && field.offset + 1 + i < Session.Record.bytes.size(); ++i)
            Session.Record.bytes[field.offset + 1 + i] = static_cast<uint8_t>(value[i]);
    }
    static void SetHostText(std::size_t offset, const std::string& value) {
        Session.Host.bytes[offset] = static_cast<uint8_t>(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) Session.Host.bytes[offset + 1 + i] = static_cast<uint8_t>(value[i]);
    }

    static std::string Expanded(const std::string& text) {
        Text t(text);
        ExpandMacros(t);
        return t.Str();
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path root_;
};
