/*
 * Keeps one process-wide console state: the open sockets, the keys gathered from their viewers and
 * whether the terminal takes part. StartConsole fills it from the environment once, or
 * EnsureConsole does on first use. After that ServiceConsole gathers keys, TakeConsoleKeys hands
 * them over and RenderToConsole passes frames to the sockets alone. NoteCallerDescriptor takes the
 * terminal out for good, and ShutdownConsole, which also runs at exit after a good start, closes
 * the sockets.
 */
#include "platform/terminal/sysop_console.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/terminal/console_setting.h"
#include "platform/terminal/terminal_state.h"

namespace platform {
namespace {

constexpr int GOODBYE_DRAIN_MS = 200;
constexpr char GOODBYE[] = "\r\n[The door has ended.]\r\n";

struct Console {
    bool started = false;
    bool startedWell = true;
    std::string startError;
    bool terminal = false;
    // Kept apart from `terminal` and never reset, so a caller's descriptor noted before the
    // console starts still counts: Open and EnsureConsole write only `terminal`.
    bool terminalIsCallerLine = false;
    std::vector<std::unique_ptr<ConsoleSocket>> sockets;
    std::vector<PcKey> keys;
};

// Never destroyed: the exit handlers still use it after statics are gone.
Console& TheConsole() {
    static Console* console = new Console;
    return *console;
}

long long NowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

bool LocalTerminalSettingOff() {
    const char* setting = std::getenv("MORVAK_LOCAL_TERMINAL");
    return setting != nullptr && std::strcmp(setting, "off") == 0;
}

// Compares device and inode, so two descriptors opened separately on one terminal device match
// although their numbers differ. A descriptor that fstat refuses, such as a closed one, matches
// nothing.
bool SameFile(int a, int b) {
    struct stat first, second;
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) {
        return false;
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool Open(Console& console, ConsoleWaitHooks hooks, std::string& error) {
    const char* value = std::getenv(CONSOLE_SETTING);
    ConsolePlaces places;
    if (!ParseConsoleSetting(value != nullptr ? value : "", places, error)) {
        error = std::string(CONSOLE_SETTING) + ": " + error;
        return false;
    }
    for (const std::string& path : places.socketPaths) {
        std::string reason;
        auto socket = ConsoleSocket::Listen(path, hooks, reason);
        if (!socket) {
            error = std::string(CONSOLE_SETTING) + ": cannot open the console socket " + path + ": " + reason;
            // All or nothing: if the second of three paths fails, the socket already open on the
            // first is closed again.
            console.sockets.clear();
            return false;
        }
        console.sockets.push_back(std::move(socket));
    }
    // Reached only when every socket is open, so a failed start leaves the terminal off until
    // EnsureConsole turns it on.
    console.terminal = places.terminal && !LocalTerminalSettingOff();
    std::atexit(ShutdownConsole);
    return true;
}

}  // namespace

bool StartConsole(ConsoleWaitHooks hooks, std::string& error) {
    Console& console = TheConsole();
    if (!console.started) {
        // Set before Open runs, so a failed start is not tried again; later callers get the stored
        // error.
        console.started = true;
        console.startedWell = Open(console, hooks, console.startError);
    }
    error = console.startError;
    return console.startedWell;
}

void EnsureConsole(ConsoleWaitHooks hooks) {
    Console& console = TheConsole();
    if (console.started) {
        return;
    }
    std::string error;
    if (!StartConsole(hooks, error)) {
        std::fprintf(stderr, "%s; the terminal alone is used\n", error.c_str());
        console.terminal = !LocalTerminalSettingOff();
    }
}

bool ConsoleUsesTerminal() {
    const Console& console = TheConsole();
    return console.terminal && !console.terminalIsCallerLine;
}

void NoteCallerDescriptor(int fd) {
    Console& console = TheConsole();
    if (fd < 0 || console.terminalIsCallerLine) {
        return;
    }
    if (fd == STDIN_FILENO || fd == STDOUT_FILENO || SameFile(fd, STDIN_FILENO) || SameFile(fd, STDOUT_FILENO)) {
        console.terminalIsCallerLine = true;
        RestoreTerminal();
    }
}

bool ConsoleHasSockets() {
    return !TheConsole().sockets.empty();
}

std::vector<std::string> ConsoleSocketPaths() {
    std::vector<std::string> paths;
    for (const auto& socket : TheConsole().sockets) {
        paths.push_back(socket->Path());
    }
    return paths;
}

size_t ConsoleViewerCount() {
    size_t count = 0;
    for (const auto& socket : TheConsole().sockets) {
        count += socket->ViewerCount();
    }
    return count;
}

void ServiceConsole() {
    Console& console = TheConsole();
    if (console.sockets.empty()) {
        return;
    }
    const long long now = NowMilliseconds();
    for (auto& socket : console.sockets) {
        socket->Service(now, console.keys);
    }
    // The limit covers the keys of all sockets together, and resize keeps the oldest: with 60
    // waiting and 10 arriving, the last 6 are lost.
    if (console.keys.size() > MAX_CONSOLE_KEYS) {
        console.keys.resize(MAX_CONSOLE_KEYS);
    }
}

void TakeConsoleKeys(std::vector<PcKey>& keys) {
    Console& console = TheConsole();
    keys.insert(keys.end(), console.keys.begin(), console.keys.end());
    console.keys.clear();
}

bool ConsoleWantsFrame() {
    for (const auto& socket : TheConsole().sockets) {
        if (socket->WantsFrame()) {
            return true;
        }
    }
    return false;
}

void RenderToConsole(const ScreenFrame& frame) {
    for (auto& socket : TheConsole().sockets) {
        socket->Render(frame);
    }
}

void ShutdownConsole() {
    Console& console = TheConsole();
    for (auto& socket : console.sockets) {
        socket->SayGoodbye(GOODBYE);
        // The farewell has to be handed over before this call, so that whatever part of it must
        // wait is still sent before the socket closes.
        socket->Drain(GOODBYE_DRAIN_MS);
    }
    // With the list empty, a second call, such as the exit handler's after an explicit shutdown,
    // finds nothing to do.
    console.sockets.clear();
}

}  // namespace platform
