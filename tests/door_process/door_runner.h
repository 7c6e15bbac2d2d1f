// Runs the real vemo_rx binary as a child process on a pseudo-terminal of its
// own, the way a sysop's console would, and collects its exit level, what it
// wrote to the terminal and the cell dump of its local screen.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <utmp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct DoorRun {
    int level = -1;             // exit level, or -1 when the door did not end
    std::string terminal;       // bytes written to the sysop's terminal
    std::string characters;     // local screen: one line per row, UTF-8 glyphs
    std::string attributes;     // local screen: two hex digits per cell, one line per row

    std::string Row(int row) const { return Line(characters, row); }
    std::string AttributeRow(int row) const { return Line(attributes, row); }

    static std::string Line(const std::string& text, int row) {
        std::istringstream in(text);
        std::string line;
        for (int i = 1; std::getline(in, line); ++i)
            if (i == row) return line;
        return {};
    }
    bool termiosRestored = false;
    std::string errors;         // standard error, when DoorRunOptions::separateErrors
};

struct DoorRunOptions {
    std::filesystem::path directory;                         // the door's current directory
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> unset;                          // removed from the environment
    std::vector<std::string> arguments;
    std::string keys;                                        // typed once the screen is drawn
    std::function<void()> beforeKeys;                        // runs just before the keys are typed
    int signal = 0;                                          // sent instead of keys when not 0
    int lineFd = -1;                                         // handed to the door as descriptor 3
    std::chrono::milliseconds keyDelay{300};
    std::chrono::milliseconds timeout{10000};
    bool separateErrors = false;                             // standard error to a file, not the terminal
};

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh copy of the sample board under `root`: root/door holds the door's
// files, root/host the sample call log.
inline void CopySampleBoard(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    fs::remove_all(root);
    fs::create_directories(root / "host");
    fs::copy(fs::path(MORVAK_SOURCE_DIR) / "samples" / "door", root / "door");
    fs::copy_file(fs::path(MORVAK_SOURCE_DIR) / "samples" / "host" / "LASTCALL.DAT", root / "host" / "LASTCALL.DAT");
}

// What `fd` has to read, until it stays quiet for `quietMs` milliseconds.
inline std::string ReadUntilQuiet(int fd, int quietMs) {
    std::string bytes;
    char buffer[8192];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, quietMs) <= 0) break;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

inline std::string DoorBinary() { return std::string(MORVAK_BIN_DIR) + "/vemo_rx"; }

inline DoorRun RunDoorOnPty(const DoorRunOptions& options) {
    DoorRun run;
    // Names of their own per run: doors may run side by side in threads.
    static std::atomic<int> runs{0};
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(runs++);
    const auto dumpPath = std::filesystem::temp_directory_path() / ("door-dump-" + tag + ".txt");
    const auto errorsPath = std::filesystem::temp_directory_path() / ("door-errors-" + tag + ".txt");
    std::filesystem::remove(dumpPath);
    // The terminal's modes are read before the door exists: read after the
    // fork they could already be the door's raw ones.
    int master = -1, slave = -1;
    winsize size{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    termios before{};
    tcgetattr(slave, &before);
    const pid_t child = fork();
    if (child == 0) {
        close(master);
        if (login_tty(slave) != 0) _exit(127);
        if (options.separateErrors) {
            const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(errors, STDERR_FILENO);
            close(errors);
        }
        if (options.lineFd >= 0 && options.lineFd != 3) {
            dup2(options.lineFd, 3);
            close(options.lineFd);
        }
        if (chdir(options.directory.c_str()) != 0) _exit(127);
        setenv("MORVAK_SCREEN_DUMP", dumpPath.c_str(), 1);
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        for (const auto& name : options.unset) unsetenv(name.c_str());
        std::vector<char*> argv;
        const std::string binary = DoorBinary();
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (const auto& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(slave);
    const auto start = std::chrono::steady_clock::now();
    bool keysSent = options.keys.empty() && options.signal == 0 && !options.beforeKeys;
    int status = 0;
    bool ended = false;
    while (!ended) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > options.timeout) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        if (!keysSent && elapsed > options.keyDelay) {
            if (options.beforeKeys) options.beforeKeys();
            if (options.signal != 0) kill(child, options.signal);
            if (!options.keys.empty() && write(master, options.keys.data(), options.keys.size()) < 0) break;
            keysSent = true;
        }
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 20) > 0 && (fd.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0) run.terminal.append(buffer, static_cast<std::size_t>(got));
        }
        if (waitpid(child, &status, WNOHANG) == child) ended = true;
    }
    // What the door wrote last may still wait in the terminal; the read ends
    // (EIO) once it is all taken and the door's side is closed.
    for (char buffer[4096];;) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 1000) <= 0) break;
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        run.terminal.append(buffer, static_cast<std::size_t>(got));
    }
    if (ended && WIFEXITED(status)) run.level = WEXITSTATUS(status);
    termios after{};
    run.termiosRestored = tcgetattr(master, &after) == 0 && after.c_lflag == before.c_lflag &&
                          after.c_iflag == before.c_iflag && after.c_oflag == before.c_oflag;
    close(master);
    std::ifstream dump(dumpPath);
    std::stringstream all;
    all << dump.rdbuf();
    // The dump holds the character rows, then as many attribute rows.
    std::vector<std::string> lines;
    for (std::string line; std::getline(all, line);) lines.push_back(line);
    const std::size_t rows = lines.size() / 2;
    for (std::size_t i = 0; i < lines.size(); ++i) (i < rows ? run.characters : run.attributes) += lines[i] + "\n";
    std::filesystem::remove(dumpPath);
    if (options.separateErrors) run.errors = ReadAll(errorsPath);
    std::filesystem::remove(errorsPath);
    return run;
}
