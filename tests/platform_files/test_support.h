// Test support for the DOS file services: a scratch directory that goes away
// with the test, and a file_share_holder process driven through pipes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace files_test {

// A fresh directory under the system's temporary one, removed afterwards.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dos_files_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = std::filesystem::canonical(pattern).string();  // as getcwd spells it
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes `contents` to the relative path, making its directories.
    std::string Write(const std::string& relative, const std::string& contents = "") const {
        const std::string full = *this / relative;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << contents;
        return full;
    }
    std::string MakeDirectory(const std::string& relative) const {
        std::filesystem::create_directories(*this / relative);
        return *this / relative;
    }

private:
    std::string path_;
};

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets (or, given nullptr, removes) an environment variable for one scope
// and puts the old value back.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
            hadOld_ = true;
        }
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ScopedSetting(const char* name, const std::string& value) : ScopedSetting(name, value.c_str()) {}
    ~ScopedSetting() {
        if (hadOld_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

// Changes the current directory for one scope.
class ScopedDirectory {
public:
    explicit ScopedDirectory(const std::string& path) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~ScopedDirectory() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// The helper program: beside the test program (where the build puts the
// helpers), else in the build directory MORVAK_BIN_DIR names.
inline std::string HolderProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    for (const std::filesystem::path& directory :
         {self.parent_path(), std::filesystem::path(MORVAK_BIN_DIR), std::filesystem::path(MORVAK_BIN_DIR) / "tests"}) {
        const std::filesystem::path candidate = directory / "file_share_holder";
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    ADD_FAILURE() << "file_share_holder not found";
    return "file_share_holder";
}

// One file_share_holder process; its standard input and output are pipes.
class HolderProcess {
public:
    explicit HolderProcess(const std::vector<std::string>& arguments) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        const std::string program = HolderProgram();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            close(toChild[0]), close(toChild[1]), close(fromChild[0]), close(fromChild[1]);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        input_ = fdopen(toChild[1], "w");
        output_ = fdopen(fromChild[0], "r");
    }
    ~HolderProcess() {
        if (input_) fclose(input_);
        if (output_) fclose(output_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    void Send(const std::string& line) {
        fputs((line + "\n").c_str(), input_);
        fflush(input_);
    }
    // The next line it prints, without the newline; empty at its end.
    std::string Receive() {
        char buffer[256];
        if (fgets(buffer, sizeof buffer, output_) == nullptr) return "";
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    std::string Ask(const std::string& line) {
        Send(line);
        return Receive();
    }
    // Ends its input; a holder without SECONDS then lets go and exits.
    void EndInput() {
        if (input_) fclose(input_);
        input_ = nullptr;
    }
    // Kills it outright (no chance to close anything) and waits for its end.
    void KillHard() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
};

}  // namespace files_test
