// Runs the tools as separate processes, the way sysops and scripts do, in a
// scratch directory of its own per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct ToolResult {
    int status = -1;   // exit status, -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string HostFilesProgram() {
    return std::string(MORVAK_BIN_DIR) + "/host_files";
}

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    const std::string all = ReadAll(path);
    return std::vector<uint8_t>(all.begin(), all.end());
}

inline void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

class ToolDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("host-files-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

    // host_files with `args` (already separated by blanks; the scratch paths
    // hold no blanks), stdout and stderr captured.
    ToolResult Run(const std::string& args) const { return RunCommand(HostFilesProgram() + " " + args); }

    // A shell command line whose last program's stdout and stderr are
    // captured (in the scratch directory's tool.out and tool.err).
    ToolResult RunCommand(const std::string& command) const {
        const std::filesystem::path out = Path("tool.out"), err = Path("tool.err");
        const std::string redirected = command + " >" + out.string() + " 2>" + err.string();
        const int raw = std::system(redirected.c_str());
        ToolResult result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = ReadAll(out);
        result.err = ReadAll(err);
        return result;
    }

    // Builds `kind` from `text`; the bytes, or a failed expectation.
    std::vector<uint8_t> Create(const std::string& kind, const std::string& text, const std::string& name = "made.bin") {
        WriteAll(Path("form.txt"), text);
        const ToolResult result = Run("create " + kind + " " + Path("form.txt").string() + " " + Path(name).string());
        EXPECT_EQ(result.status, 0) << result.err;
        return ReadBytes(Path(name));
    }

    std::string Dump(const std::string& kind, const std::vector<uint8_t>& bytes) {
        WriteAll(Path("dumped.bin"), bytes);
        const ToolResult result = Run("dump " + kind + " " + Path("dumped.bin").string());
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

    std::filesystem::path dir_;
};
