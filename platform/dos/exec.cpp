// EXEC on Linux: checking the program, the child's DOS memory and prefix,
// its arguments and environment, the pseudo terminal, and the wait in the
// kernel that relays the terminal while the child runs.
#include "platform/dos/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/cp437.h"
#include "platform/dos/child_watch.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_files_internal.h"
#include "platform/dos/environment.h"
#include "platform/dos/memory.h"
#include "platform/lines/line_backend.h"
#include "platform/pc/memory_words.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_idle.h"
#include "platform/pc/text_screen.h"
#include "platform/terminal/sysop_console.h"
#include "platform/terminal/terminal_state.h"

namespace dos {
namespace {

constexpr uint8_t MAX_TAIL = 127;
constexpr std::size_t RELAY_CHUNK = 4096;
// Output taken from the terminal between two looks at the watches: a child
// that writes without pause is still ended in time. What is left after the
// child's end is taken up to RELAY_LAST_BYTES (a process that left the
// session may go on writing to the terminal).
constexpr std::size_t RELAY_PASS_BYTES = 64 * 1024;
constexpr std::size_t RELAY_LAST_BYTES = 1024 * 1024;
constexpr int CLOSE_RANGE_SET_CLOEXEC = 4;   // CLOSE_RANGE_CLOEXEC
constexpr int NO_PIDFD_POLL_MS = 50;
constexpr int VIEWER_SERVICE_MS = 50;   // how often viewers' keys are taken in while a child runs
constexpr const char* TAIL_VARIABLE = "MORVAK_COMMAND_TAIL";
// Longest wait for the lines to write out what they hold before the child
// starts (a peer that stopped reading).
constexpr int HELD_OUTPUT_WAIT_MS = 2000;

struct ExecState {
    uint16_t returnCode = 0;
    ChildOutputSink sink = nullptr;
    std::vector<int> inputs;
    ChildStopCheck stopCheck = nullptr;
    int stopWake = -1;
    ChildTimeLeft timeLeft = nullptr;
};

ExecState& State() {
    static ExecState state;
    return state;
}

// ---- The program file ----------------------------------------------------------------------------

uint16_t CheckProgram(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return internal::ErrorFromErrno(errno, path);
    if (S_ISDIR(status.st_mode)) return DOS_ACCESS_DENIED;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return internal::ErrorFromErrno(errno, path);
    char start[4] = {};
    const ssize_t got = read(fd, start, sizeof start);
    close(fd);
    // The literal is split in two because "\x7FE" would read the E as another hex digit.
    const bool elf = got == 4 && std::memcmp(start, "\x7F" "ELF", 4) == 0;
    const bool script = got >= 2 && start[0] == '#' && start[1] == '!';
    if (!elf && !script) return DOS_BAD_FORMAT;
    // Tested after the format, so a plain text file without execute permission reports a bad
    // format, while an ELF file or script without it reports access denied.
    if (access(path.c_str(), X_OK) != 0) return DOS_ACCESS_DENIED;
    return DOS_OK;
}

// Maps the errno sent back by ChildFails, which can come from execve or from an earlier set-up
// step. A script whose interpreter is missing passes CheckProgram and still ends here with ENOENT.
uint16_t ExecErrorFromErrno(int error) {
    switch (error) {
    case ENOENT: return DOS_FILE_NOT_FOUND;
    case ENOEXEC: return DOS_BAD_FORMAT;
    case E2BIG: return DOS_BAD_ENVIRONMENT;
    case ENOMEM: return DOS_NOT_ENOUGH_MEMORY;
    default: return DOS_ACCESS_DENIED;
    }
}

// ---- What the parameter block gives ----------------------------------------------------------------

struct ChildRequest {
    std::vector<std::string> environment;   // NAME=value
    std::string environmentBytes;           // the block as the child's copy gets it
    std::string tail;
    uint8_t fcbs[2][16] = {};
};

// Entries up to the empty one; false when the block has none within 32 KB.
bool ReadEnvironment(uint16_t segment, ChildRequest& request) {
    std::string bytes(MAX_ENVIRONMENT_BYTES, '\0');
    pc::ReadMemory(segment, 0, bytes.data(), MAX_ENVIRONMENT_BYTES);
    // `at` moves from one entry's start to the next and stops on the empty entry. For
    // "A=1\0B=2\0\0" it goes 0, 4, 8, and the copy kept below is 9 bytes long, final zero
    // included.
    std::size_t at = 0;
    while (at < bytes.size() && bytes[at] != '\0') {
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos) return false;
        const std::string entry = bytes.substr(at, end - at);
        // Entries without '=' or starting with it have no Linux form, so they are left out of the
        // list but stay in the raw bytes that the child's DOS copy is made from.
        if (entry.find('=') != std::string::npos && entry.front() != '=') request.environment.push_back(entry);
        at = end + 1;
    }
    // Reached when the last entry's terminator fills the final byte, which leaves no room for the
    // closing empty entry.
    if (at >= bytes.size()) return false;
    request.environmentBytes = bytes.substr(0, at + 1);
    return true;
}

uint16_t ReadRequest(uint16_t blockSegment, uint16_t blockOffset, ChildRequest& request) {
    uint16_t environment = pc::ReadMemoryWord(blockSegment, static_cast<uint16_t>(blockOffset + EXEC_ENVIRONMENT));
    // A zero segment in the parameter block means the child inherits the environment of the
    // calling program, found through its PSP.
    if (environment == 0) environment = pc::ReadMemoryWord(CurrentPsp(), PSP_ENVIRONMENT);
    if (!ReadEnvironment(environment, request)) return DOS_BAD_ENVIRONMENT;

    // Far pointers lie in memory with the offset first and the segment two bytes further on; the
    // FCB pointers below are read the same way.
    const uint16_t tailOffset = pc::ReadMemoryWord(blockSegment, static_cast<uint16_t>(blockOffset + EXEC_COMMAND_TAIL));
    const uint16_t tailSegment = pc::ReadMemoryWord(blockSegment, static_cast<uint16_t>(blockOffset + EXEC_COMMAND_TAIL + 2));
    uint8_t length = 0;
    pc::ReadMemory(tailSegment, tailOffset, &length, 1);
    // The count byte can claim up to 255 characters, so it is capped here. The text may end
    // earlier still, at a carriage return, which the last step cuts off.
    std::string tail(std::min(length, MAX_TAIL), '\0');
    pc::ReadMemory(tailSegment, static_cast<uint16_t>(tailOffset + 1), tail.data(), static_cast<uint16_t>(tail.size()));
    request.tail = tail.substr(0, tail.find('\r'));

    for (int i = 0; i < 2; ++i) {
        const uint16_t pointer = static_cast<uint16_t>(blockOffset + (i == 0 ? EXEC_FCB1 : EXEC_FCB2));
        pc::ReadMemory(pc::ReadMemoryWord(blockSegment, static_cast<uint16_t>(pointer + 2)), pc::ReadMemoryWord(blockSegment, pointer),
                       request.fcbs[i], sizeof request.fcbs[i]);
    }
    return DOS_OK;
}

// ---- The child's DOS memory -------------------------------------------------------------------------

struct ChildMemory {
    uint16_t environment = 0;
    uint16_t psp = 0;
};

std::string BlockName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, std::min<std::size_t>(name.find('.'), 8));
    for (char& c : name) c = AsciiUpper(c);
    return name;
}

uint16_t AllocateChildMemory(const ChildRequest& request, const std::string& path, ChildMemory& memory) {
    // DOS programs find their own path behind the environment: a word holding 1, then the name
    // with its terminator. The explicit length of 2 is needed because a plain literal would stop
    // at the embedded zero.
    const std::string environment = request.environmentBytes + std::string("\1\0", 2) + path + '\0';
    // Rounds up to 16-byte paragraphs: 100 bytes need (100 + 15) / 16 = 7. The write further down
    // applies the same cap, so it stays inside the block.
    const auto environmentParagraphs =
        static_cast<uint16_t>((std::min<std::size_t>(environment.size(), MAX_ENVIRONMENT_BYTES) + 15) / 16);
    uint16_t largest = 0;
    // The environment must be allocated first, because the program block then takes the whole of
    // the largest free block.
    if (const uint16_t error = AllocateMemory(environmentParagraphs, memory.environment, largest); error != DOS_OK)
        return error;
    uint16_t psp = 0;
    // This request is made for the size it reports, not for memory; `largest` then says how much
    // the child can be given.
    AllocateMemory(0xFFFF, psp, largest);
    if (largest < PSP_PARAGRAPHS || AllocateMemory(largest, memory.psp, largest) != DOS_OK) {
        FreeMemory(memory.environment);
        return DOS_NOT_ENOUGH_MEMORY;
    }
    // The size written into the prefix is read back from the memory chain by looking up the block
    // just allocated. It stays 0 if the chain cannot be walked.
    std::vector<MemoryBlock> blocks;
    uint16_t paragraphs = 0;
    if (WalkMemoryChain(blocks))
        for (const MemoryBlock& block : blocks)
            if (block.Segment() == memory.psp) paragraphs = block.paragraphs;
    pc::WriteMemory(memory.environment, 0, environment.data(),
                    static_cast<uint16_t>(std::min<std::size_t>(environment.size(), MAX_ENVIRONMENT_BYTES)));
    // CurrentPsp() is still the parent here, since Exec switches to the child only after this
    // function has succeeded.
    WriteProgramPrefix(memory.psp, paragraphs, CurrentPsp(), memory.environment, request.tail);
    pc::WriteMemory(memory.psp, PSP_FCB1, request.fcbs[0], 16);
    pc::WriteMemory(memory.psp, PSP_FCB2, request.fcbs[1], 16);
    SetBlockOwner(memory.environment, memory.psp, "");
    SetBlockOwner(memory.psp, memory.psp, BlockName(path));
    return DOS_OK;
}

void FreeChildMemory(const ChildMemory& memory) {
    FreeMemory(memory.psp);
    FreeMemory(memory.environment);
}

// ---- Starting the child ---------------------------------------------------------------------------

// Everything the forked child needs, made before the fork (which then only
// makes system calls).
struct Launch {
    // `argv` and `envp` point into the strings of `arguments` and `environment`, so neither vector
    // may change once Pointers has run. Each `standard` slot holds a descriptor or one of the
    // markers for console and closed, which RunChild resolves.
    std::string path;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string terminalName;
    int standard[3] = {internal::STANDARD_CONSOLE, internal::STANDARD_CONSOLE, internal::STANDARD_CONSOLE};
};

void Pointers(std::vector<std::string>& texts, std::vector<char*>& pointers) {
    pointers.clear();
    for (std::string& text : texts) pointers.push_back(text.data());
    // execve finds the end of both lists by this null pointer.
    pointers.push_back(nullptr);
}

void PrepareLaunch(Launch& launch, const std::string& path, const ChildRequest& request) {
    launch.path = path;
    launch.arguments = {path};
    for (std::string& argument : SplitCommandTail(request.tail)) launch.arguments.push_back(std::move(argument));
    for (int handle = 0; handle < 3; ++handle) launch.standard[handle] = internal::StandardDescriptor(handle);
    launch.environment = LinuxEnvironmentFor(request.environment);
    auto set = [&](const std::string& name, const std::string& value) {
        auto& env = launch.environment;
        // Any inherited entry of that name goes first, so the child cannot meet two values for one
        // variable.
        env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; }),
                  env.end());
        env.push_back(name + "=" + value);
    };
    set(TAIL_VARIABLE, request.tail);
    // Set just when standard output goes to the pseudo terminal; with redirected output the child
    // keeps the TERM it inherits.
    if (launch.standard[1] == internal::STANDARD_CONSOLE) set("TERM", "ansi");
    // These two calls come last because any later change to the strings could leave the pointers
    // dangling.
    Pointers(launch.arguments, launch.argv);
    Pointers(launch.environment, launch.envp);
}

// The terminal's controller side; its other side's name goes to `launch`.
int OpenTerminal(Launch& launch) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return -1;
    }
    launch.terminalName = name;
    // The size of the text window the output is shown in (the status bar's
    // rows are not the child's).
    struct winsize size = {};
    // Window edges are inclusive: columns 0 to 79 give 79 - 0 + 1 = 80.
    size.ws_col = static_cast<unsigned short>(pc::WindowRight() - pc::WindowLeft() + 1);
    size.ws_row = static_cast<unsigned short>(pc::WindowBottom() - pc::WindowTop() + 1);
    ioctl(master, TIOCSWINSZ, &size);
    // RelayOutput reads until the terminal has nothing left, and key presses are written without
    // waiting; with a blocking descriptor either one could stall the whole wait.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return master;
}

// Sends errno through the pipe that RunLinuxProgram is reading. _exit skips the exit handlers and
// stdio buffers copied from the parent, which exit would run and flush a second time.
[[noreturn]] void ChildFails(int report) {
    const int error = errno;
    [[maybe_unused]] const ssize_t written = write(report, &error, sizeof error);
    _exit(127);
}

// In the forked child: a session of its own on the terminal, the standard
// descriptors, nothing else, default signals, then the program.
[[noreturn]] void RunChild(const Launch& launch, int report) {
    // A new session is required before the terminal can become the controlling one. It also makes
    // the child leader of its own process group, which the hang-up in WaitForChild relies on.
    if (setsid() < 0) ChildFails(report);
    const int terminal = open(launch.terminalName.c_str(), O_RDWR);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) ChildFails(report);
    int sources[3];
    for (int handle = 0; handle < 3; ++handle) {
        int source = launch.standard[handle];
        if (source == internal::STANDARD_CONSOLE) source = terminal;
        // A closed handle gets /dev/null so that the number stays taken; otherwise the first file
        // the program opens could land on a standard descriptor.
        if (source == internal::STANDARD_CLOSED) source = open("/dev/null", O_RDWR);
        // All three sources are copied to 10 or above before any is put in place. If handle 0 were
        // to come from 1 and handle 1 from 0, direct dup2 calls would overwrite the second source
        // with the first.
        sources[handle] = fcntl(source, F_DUPFD, 10);   // out of the way of 0..2
        if (sources[handle] < 0) ChildFails(report);
    }
    for (int handle = 0; handle < 3; ++handle)
        if (dup2(sources[handle], handle) < 0) ChildFails(report);
    // Marking the descriptors close-on-exec, not closing them, keeps `report` usable if execve
    // fails. The fallback closes them directly and spares `report`, which pipe2 already marked.
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_SET_CLOEXEC) != 0) {
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != report) close(fd);
    }
    struct sigaction normal = {};
    normal.sa_handler = SIG_DFL;
    // Ignored signals stay ignored across execve, so each is set back to its default; calls for
    // numbers that cannot be changed just fail. The mask is inherited as well and is opened last,
    // when no handler of the parent is left to run.
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &normal, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Returns only on failure. On success the close-on-exec pipe end vanishes, and the parent
    // reads that as a good start.
    execve(launch.path.c_str(), launch.argv.data(), launch.envp.data());
    ChildFails(report);
}

// ---- While the child runs --------------------------------------------------------------------------

// UTF-8 from the child's terminal into code page 437 (a character the code
// page lacks shows as '?'); sequences may be split across reads.
class Utf8ToCp437 {
public:
    void Feed(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& out) {
        for (std::size_t i = 0; i < count; ++i) Feed(bytes[i], out);
    }

private:
    void Feed(uint8_t byte, std::vector<uint8_t>& out) {
        // Each continuation byte adds six bits. For C3 A9, Start keeps 0x03, then (0x03 << 6) |
        // 0x29 gives U+00E9, which comes out as the single byte 0x82.
        if (remaining_ > 0 && (byte & 0xC0) == 0x80) {
            codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
            if (--remaining_ == 0) out.push_back(cp437::UnicodeToCp437(codePoint_).value_or('?'));
            return;
        }
        // The interrupted sequence gives one '?', and the new byte is then handled in its own
        // right: E2 41 becomes "?A".
        if (remaining_ > 0) out.push_back('?');   // a sequence cut short
        remaining_ = 0;
        if (byte < 0x80) return out.push_back(byte);
        if ((byte & 0xE0) == 0xC0) return Start(byte & 0x1F, 1);
        if ((byte & 0xF0) == 0xE0) return Start(byte & 0x0F, 2);
        if ((byte & 0xF8) == 0xF0) return Start(byte & 0x07, 3);
        out.push_back('?');
    }
    void Start(uint32_t bits, int remaining) {
        codePoint_ = bits;
        remaining_ = remaining;
    }

    char32_t codePoint_ = 0;
    int remaining_ = 0;
};

// Whether output reached the screen that a rate-limited frame may not show yet.
bool unshownOutput = false;

// A sink takes the place of the screen write, but the frame is presented either way. The flag set
// here makes WaitForChild force out a last frame before it sleeps.
void Deliver(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    unshownOutput = true;
    if (State().sink != nullptr) {
        State().sink(bytes.data(), bytes.size());
    } else {
        for (uint8_t byte : bytes) pc::WriteChar(byte);
    }
    pc::Present();
}

// Reads what the terminal holds, at most `limit` bytes; false once its
// other side is gone.
bool RelayOutput(int master, Utf8ToCp437& decoder, std::size_t limit) {
    uint8_t buffer[RELAY_CHUNK];
    for (std::size_t taken = 0; taken < limit;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            std::vector<uint8_t> converted;
            decoder.Feed(buffer, static_cast<std::size_t>(got), converted);
            Deliver(converted);
            taken += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && errno == EAGAIN;
    }
    return true;
}

// Keys go to the terminal as they come; what it has no room for is dropped.
// False when the input has ended.
bool RelayInput(int input, int master) {
    uint8_t buffer[RELAY_CHUNK];
    const ssize_t got = read(input, buffer, sizeof buffer);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    [[maybe_unused]] const ssize_t written = write(master, buffer, static_cast<std::size_t>(got));
    return true;
}

// A key as a Linux terminal sends it: characters as UTF-8 (Backspace as
// DEL, what Linux terminals send), the cursor block as ANSI sequences;
// other extended keys have no such form and are dropped.
std::string KeyBytes(const platform::PcKey& key) {
    constexpr uint8_t BACKSPACE = 0x08, DEL = 0x7F;
    std::string bytes;
    // Tested before the general ASCII case, which would otherwise send Backspace as 0x08.
    if (key.character == BACKSPACE) return std::string(1, static_cast<char>(DEL));
    if (key.character != 0 && key.character < 0x80) return std::string(1, static_cast<char>(key.character));
    if (key.character != 0) {
        cp437::AppendCp437Glyph(bytes, key.character);
        return bytes;
    }
    switch (key.scanCode) {
    case 0x48: return "\x1b[A";
    case 0x50: return "\x1b[B";
    case 0x4D: return "\x1b[C";
    case 0x4B: return "\x1b[D";
    case 0x47: return "\x1b[H";
    case 0x4F: return "\x1b[F";
    case 0x49: return "\x1b[5~";
    case 0x51: return "\x1b[6~";
    case 0x52: return "\x1b[2~";
    case 0x53: return "\x1b[3~";
    default: return {};
    }
}

// Viewers of the sysop console type into the child's terminal too.
void RelayViewerKeys(int master) {
    platform::ServiceConsole();
    std::vector<platform::PcKey> keys;
    platform::TakeConsoleKeys(keys);
    std::string bytes;
    for (const platform::PcKey& key : keys) bytes += KeyBytes(key);
    if (!bytes.empty()) {
        [[maybe_unused]] const ssize_t written = write(master, bytes.data(), bytes.size());
    }
}

std::vector<int> ChildInputs() {
    // Works on a copy, so an input that ends during one child is dropped for that wait and not
    // from the registered list. Standard input joins just when the terminal is in raw mode, and
    // not twice.
    std::vector<int> inputs = State().inputs;
    if (platform::TerminalInputRaw() && std::find(inputs.begin(), inputs.end(), STDIN_FILENO) == inputs.end())
        inputs.push_back(STDIN_FILENO);
    return inputs;
}

// The high byte tells how the child ended and the low byte carries its code: exit status 3 gives
// 0x0003, while death by signal 9 gives the critical-error type above a low byte of 9.
uint16_t ReturnCodeOf(int status) {
    if (WIFEXITED(status)) return static_cast<uint16_t>(WEXITSTATUS(status) & 0xFF);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) return TERMINATION_CTRL_C << 8;
    if (WIFSIGNALED(status)) return static_cast<uint16_t>(TERMINATION_CRITICAL_ERROR << 8 | (WTERMSIG(status) & 0xFF));
    return TERMINATION_CRITICAL_ERROR << 8;
}

int WaitTimeout(bool viewers, bool pidfd, const internal::ChildWatch& watch) {
    int timeout = watch.TimeoutMs();
    const auto atMost = [&](int limit) { timeout = timeout < 0 ? limit : std::min(timeout, limit); };
    if (viewers) atMost(VIEWER_SERVICE_MS);
    if (!pidfd) atMost(NO_PIDFD_POLL_MS);
    return timeout;
}

// Waits in the kernel until the child has ended, relaying its terminal and
// ending it when the watch says so.
uint16_t WaitForChild(pid_t child, int master) {
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    std::vector<int> inputs = ChildInputs();
    const bool viewers = platform::ConsoleHasSockets();
    internal::ChildWatch watch(child, State().stopCheck, State().stopWake, State().timeLeft);
    Utf8ToCp437 decoder;
    bool terminalOpen = true;
    int status = 0;
    for (;;) {
        std::vector<pollfd> waits;
        if (exited >= 0) waits.push_back({exited, POLLIN, 0});
        if (terminalOpen) waits.push_back({master, POLLIN, 0});
        for (int input : inputs) waits.push_back({input, POLLIN, 0});
        const std::size_t watched = waits.size();
        watch.AddWaits(waits);
        if (unshownOutput) {   // everything the child wrote is on the screen before the door sleeps
            pc::PresentNow();
            unshownOutput = false;
        }
        const int ready = poll(waits.data(), waits.size(), WaitTimeout(viewers, exited >= 0, watch));
        if (ready < 0) {
            for (pollfd& wait : waits) wait.revents = 0;
        }
        if (viewers) RelayViewerKeys(master);
        watch.Look(waits);
        if (terminalOpen) terminalOpen = RelayOutput(master, decoder, RELAY_PASS_BYTES);
        for (std::size_t i = 0; i < watched; ++i) {
            const pollfd& wait = waits[i];
            if (wait.fd == master || wait.fd == exited || (wait.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            if (!RelayInput(wait.fd, master)) inputs.erase(std::find(inputs.begin(), inputs.end(), wait.fd));
        }
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) break;
    }
    if (terminalOpen) RelayOutput(master, decoder, RELAY_LAST_BYTES);   // what it wrote last
    if (unshownOutput) pc::PresentNow();
    unshownOutput = false;
    if (exited >= 0) close(exited);
    return ReturnCodeOf(status);
}

uint16_t RunLinuxProgram(const std::string& path, const ChildRequest& request, uint16_t& returnCode) {
    Launch launch;
    PrepareLaunch(launch, path, request);
    const int master = OpenTerminal(launch);
    if (master < 0) return DOS_TOO_MANY_OPEN_FILES;
    // Tells a failed start from a successful one: the read below gets an errno if the child could
    // not run the program, and end of file once execve has succeeded.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(master);
        return DOS_TOO_MANY_OPEN_FILES;
    }
    const pid_t child = fork();
    if (child == 0) RunChild(launch, report[1]);
    // Must happen before the read, since the parent's own copy of the write end would keep end of
    // file from ever arriving.
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        close(master);
        return DOS_NOT_ENOUGH_MEMORY;
    }
    int error = 0;
    ssize_t got;
    do got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == sizeof error) {
        int status = 0;
        // The child has already given up, but it must still be collected or it would remain as a
        // zombie.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        close(master);
        return ExecErrorFromErrno(error);
    }
    returnCode = WaitForChild(child, master);
    close(master);
    return DOS_OK;
}

}  // namespace

uint16_t Exec(std::string_view program, uint16_t blockSegment, uint16_t blockOffset) {
    EnsureDosMemory();
    const std::string path = ResolveDosName(program);
    if (internal::UntilNul(program).empty()) return DOS_FILE_NOT_FOUND;
    if (const uint16_t error = CheckProgram(path); error != DOS_OK) return error;
    ChildRequest request;
    if (const uint16_t error = ReadRequest(blockSegment, blockOffset, request); error != DOS_OK) return error;
    ChildMemory memory;
    if (const uint16_t error = AllocateChildMemory(request, path, memory); error != DOS_OK) return error;
    const uint16_t parent = CurrentPsp();
    SetCurrentPsp(memory.psp);
    uint16_t returnCode = 0;
    // What the devices and then the lines hold back leaves before the
    // program stops: nothing services the lines while the child runs.
    pc::LetHeldOutputGo();
    platform::SendHeldLineOutput(HELD_OUTPUT_WAIT_MS);
    const uint16_t error = RunLinuxProgram(path, request, returnCode);
    pc::CatchUpDevices();   // the machine's hardware ran on while the child did
    SetCurrentPsp(parent);
    FreeChildMemory(memory);
    if (error == DOS_OK) State().returnCode = returnCode;
    return error;
}

// Hands the code out once; a second call before another child has ended gives 0.
uint16_t TakeChildReturnCode() {
    const uint16_t code = State().returnCode;
    State().returnCode = 0;
    return code;
}

// Blanks separate arguments outside quotes. A pair of quotes alone yields an empty argument, and a
// quote left open runs to the end of the tail.
std::vector<std::string> SplitCommandTail(std::string_view tail) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        if (i >= tail.size()) break;
        std::string argument;
        bool quoted = false;
        for (; i < tail.size() && (quoted || (tail[i] != ' ' && tail[i] != '\t')); ++i) {
            if (tail[i] == '\\') {
                std::size_t run = 0;
                while (i + run < tail.size() && tail[i + run] == '\\') ++run;
                // Backslashes are special just before a quote: each pair gives one, and an odd one
                // left over makes the quote literal. So a\\"b c" becomes a\b c, and \"x becomes
                // "x, while C:\DIR keeps its backslash.
                if (i + run < tail.size() && tail[i + run] == '"') {
                    argument.append(run / 2, '\\');
                    i += run;
                    if (run % 2 == 1) {
                        argument += '"';
                        continue;
                    }
                    quoted = !quoted;
                    continue;
                }
                argument.append(run, '\\');
                // Stops on the last backslash of the run, because the loop's own increment steps
                // past it.
                i += run - 1;
                continue;
            }
            if (tail[i] == '"') {
                quoted = !quoted;
                continue;
            }
            argument += tail[i];
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

void SetChildOutputSink(ChildOutputSink sink) { State().sink = sink; }

// Takes effect with the next child, as a running wait has its own copy of the list. Remove a
// descriptor before closing it, or its number would still be polled.
void AddChildInput(int fd) {
    auto& inputs = State().inputs;
    if (std::find(inputs.begin(), inputs.end(), fd) == inputs.end()) inputs.push_back(fd);
}

void RemoveChildInput(int fd) {
    auto& inputs = State().inputs;
    inputs.erase(std::remove(inputs.begin(), inputs.end(), fd), inputs.end());
}

void SetChildStopCheck(ChildStopCheck check, int wakeDescriptor) {
    State().stopCheck = check;
    State().stopWake = wakeDescriptor;
}

void SetChildTimeLeft(ChildTimeLeft timeLeft) { State().timeLeft = timeLeft; }

}  // namespace dos
