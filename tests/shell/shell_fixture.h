// The shell tests' world: a scratch tree mapped as drive C (the door in
// C:\DOOR, programs in C:\BIN and C:\UTIL), the stand-in DOS, and Linux
// programs written as small shell scripts that leave what they saw in files.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "shell/environment_copy.h"
#include "shell/program_exec.h"
#include "tests/platform_files/test_support.h"
#include "tests/shell/fake_dos.h"

namespace shell_test {

using files_test::ReadWhole;
using files_test::ScopedDirectory;
using files_test::ScopedSetting;
using files_test::ScratchDirectory;

class ShellWorld : public ::testing::Test {
protected:
    ScratchDirectory scratch;
    std::string door = scratch.MakeDirectory("DOOR");
    std::string bin = scratch.MakeDirectory("BIN");
    std::string util = scratch.MakeDirectory("UTIL");
    std::string tmp = scratch.MakeDirectory("TMP");
    ScopedSetting drives{"MORVAK_DRIVES", "C=" + scratch.Path()};
    ScopedSetting path{"DOS_PATH", "C:\\BIN;;C:\\UTIL"};
    ScopedSetting comspec{"DOS_COMSPEC", nullptr};
    ScopedSetting linuxComspec{"COMSPEC", nullptr};
    ScopedSetting tmpSetting{"DOS_TMP", "C:\\TMP"};
    ScopedSetting tempSetting{"DOS_TEMP", nullptr};
    ScopedSetting linuxTemp{"TEMP", nullptr};
    ScopedDirectory inDoor{door};
    std::unique_ptr<fake_dos::FakeDos> fakeDos;

    void SetUp() override {
        ResetEnvironmentCopy();
        ResetProgramExecution();
        StartDos(fake_dos::Settings());
    }
    void TearDown() override {
        fakeDos.reset();
        ResetEnvironmentCopy();
        ResetProgramExecution();
    }
    void StartDos(const fake_dos::Settings& settings) {
        fakeDos.reset();
        fakeDos = std::make_unique<fake_dos::FakeDos>(settings);
    }

    // A Linux program at `relative` running the shell `body`; $OUT is a file
    // beside it named after it with ".out".
    std::string Program(const std::string& relative, const std::string& body) {
        const std::string out = scratch / (relative + ".out");
        const std::string file = scratch.Write(relative, "#!/bin/sh\nOUT='" + out + "'\n" + body + "\n");
        chmod(file.c_str(), 0755);
        return out;
    }
    // A program that records its arguments, one per line, and exits with `code`.
    std::string Recorder(const std::string& relative, int code = 0) {
        return Program(relative, "for a in \"$@\"; do echo \"$a\"; done > \"$OUT\"\nexit " + std::to_string(code));
    }
    std::string Read(const std::string& relative) { return ReadWhole(scratch / relative); }
    bool Exists(const std::string& relative) {
        struct stat status;
        return stat((scratch / relative).c_str(), &status) == 0;
    }
};

}  // namespace shell_test
