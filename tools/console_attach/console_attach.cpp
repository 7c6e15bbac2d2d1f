// console_attach: watch and steer a running door from a terminal.
//
//   console_attach [--detach-key ^X] PATH
//
// PATH is a door's console socket (what MORVAK_CONSOLE=unix:PATH named; the
// "unix:" prefix may be kept). The terminal is put in raw mode and on its
// alternate screen, the door's screen is shown as the door draws it, and
// every key goes to the door as the sysop's local keyboard. The terminal's
// size goes to the door when attaching and after every change, as the
// report ESC [ 8 ; ROWS ; COLUMNS t. Ctrl-] (or the --detach-key) detaches
// and leaves the door running; the terminal comes back as it was.
//
// For terminals that send no Shift form of a key (the Linux console, PuTTY,
// or an xterm that keeps Shift-PgUp and Shift-Insert for itself), Ctrl-^
// (Ctrl-6 on most keyboards) makes the next key a Shift key: the cursor
// keys, Home, End, Insert, Delete, PgUp and PgDn then go to the door in
// xterm's Shift form (ESC [1;2A, ESC [5;2~); a letter goes as Alt with that
// letter (ESC letter), for terminals whose Alt key sends something else.
// Ctrl-^ twice sends one Ctrl-^.
//
// Exit status: 0 after detaching or when the door ended, 1 when the socket
// cannot be reached, 2 on a wrong command line.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ascii_case.h"
#include "platform/lines/write_all.h"
#include "tools/tool_options.h"

namespace {

using platform::WriteAll;

constexpr unsigned char DEFAULT_DETACH_KEY = 0x1D;     // Ctrl-]
constexpr unsigned char SHIFT_NEXT_KEY = 0x1E;         // Ctrl-^
constexpr unsigned char ESC = 0x1B;
constexpr char ENTER_SCREEN[] = "\x1b[?1049h";
constexpr char LEAVE_SCREEN[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";

volatile sig_atomic_t resized = 1;                      // the first size goes out at once
termios savedModes;
bool modesSaved = false;

volatile sig_atomic_t stopped = 0;

void OnResize(int) { resized = 1; }
void OnStop(int) { stopped = 1; }

void TakeTerminal() {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &savedModes) != 0) {
        return;
    }
    termios raw = savedModes;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        modesSaved = true;
        WriteAll(STDOUT_FILENO, ENTER_SCREEN, sizeof ENTER_SCREEN - 1);
    }
}

void GiveTerminalBack() {
    if (modesSaved) {
        WriteAll(STDOUT_FILENO, LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
        modesSaved = false;
    }
}

bool SendSize(int door) {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return true;                                    // not a terminal: the door's default stands
    }
    char report[32];
    const int length = std::snprintf(report, sizeof report, "\x1b[8;%u;%ut", std::min<unsigned>(size.ws_row, 9999),
                                     std::min<unsigned>(size.ws_col, 9999));
    return WriteAll(door, report, static_cast<size_t>(length));
}

int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "console_attach: the socket path is empty or too long\n");
        return -1;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "console_attach: cannot attach to %s: %s\n", path.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

bool ParseKey(const std::string& text, unsigned char& key) {
    if (text.size() == 2 && text[0] == '^') {
        const char upper = AsciiUpper(text[1]);
        if (upper < '@' || upper > '_') return false;
        key = static_cast<unsigned char>(upper - '@');
        return true;
    }
    return false;
}

// Gives the next key typed after Ctrl-^ its Shift form. Bytes come in as
// typed; a key's sequence is complete at its final byte.
class ShiftNext {
public:
    void Arm() { armed_ = true, held_.clear(); }
    bool Armed() const { return armed_; }
    bool Fresh() const { return held_.empty(); }
    // Takes one byte while armed; appends what to send.
    void Take(unsigned char byte, std::string& out) {
        held_.push_back(static_cast<char>(byte));
        if (held_.size() == 1) {
            if (byte == ESC) return;
            const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
            Finish(letter ? "\x1b" + held_ : held_, out);   // a letter: Alt; others as typed
            return;
        }
        if (held_.size() == 2) {
            if (byte == '[' || byte == 'O') return;
            Finish(held_, out);
            return;
        }
        if (byte >= 0x40 && byte <= 0x7E) {
            Finish(Shifted(), out);
        } else if (held_.size() > 8) {
            Finish(held_, out);
        }
    }

private:
    // ESC [ A / ESC O A  -> ESC [1;2A;  ESC [ n ~ -> ESC [n;2~; others as typed.
    std::string Shifted() const {
        const char final = held_.back();
        const std::string middle = held_.substr(2, held_.size() - 3);
        if (middle.empty() && std::string("ABCDHF").find(final) != std::string::npos) {
            return std::string("\x1b[1;2") + final;
        }
        if (final == '~' && !middle.empty() && middle.find(';') == std::string::npos) {
            return "\x1b[" + middle + ";2~";
        }
        return held_;
    }
    void Finish(const std::string& text, std::string& out) {
        out += text;
        armed_ = false;
        held_.clear();
    }

    bool armed_ = false;
    std::string held_;
};

// Relays both ways until the sysop detaches or the door closes the socket.
// True when the door ended it.
bool Relay(int door, unsigned char detachKey) {
    char buffer[8192];
    ShiftNext shift;
    while (!stopped) {
        if (resized) {
            resized = 0;
            if (!SendSize(door)) return true;
        }
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {door, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (waits[1].revents != 0) {
            const ssize_t count = ::read(door, buffer, sizeof buffer);
            if (count <= 0) return true;
            if (!WriteAll(STDOUT_FILENO, buffer, static_cast<size_t>(count))) return false;
        }
        if (waits[0].revents != 0) {
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count <= 0) return false;
            std::string out;
            for (ssize_t i = 0; i < count; ++i) {
                const auto byte = static_cast<unsigned char>(buffer[i]);
                if (byte == detachKey) {
                    return !out.empty() && !WriteAll(door, out.data(), out.size());
                }
                if (shift.Armed()) {
                    if (byte == SHIFT_NEXT_KEY && shift.Fresh()) {
                        out += static_cast<char>(byte);     // Ctrl-^ twice: one Ctrl-^
                        shift = ShiftNext();
                    } else {
                        shift.Take(byte, out);
                    }
                } else if (byte == SHIFT_NEXT_KEY) {
                    shift.Arm();
                } else {
                    out += static_cast<char>(byte);
                }
            }
            if (!out.empty() && !WriteAll(door, out.data(), out.size())) return true;
        }
    }
    return false;
}

void Usage(std::FILE* out = stderr) {
    std::fprintf(out, "usage: console_attach [--detach-key ^X] PATH\n"
                         "Attaches to a door's console socket; Ctrl-] detaches,\n"
                         "Ctrl-^ makes the next cursor-block key a Shift key, a letter an Alt key.\n");
}

// The options and PATH in any order.
constexpr const char* OPTION_LETTERS = "-:h";
constexpr int DETACH_KEY_OPTION = 0x100;
constexpr int PATH_WORD = 1;       // getopt's code for a word that is no option
constexpr option LONG_OPTIONS[] = {
    {"detach-key", required_argument, nullptr, DETACH_KEY_OPTION},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Takes PATH, once; "unix:" as MORVAK_CONSOLE writes it may stay in front.
bool TakePath(const std::string& word, std::string& path) {
    if (!path.empty()) return false;
    path = word.rfind("unix:", 0) == 0 ? word.substr(5) : word;
    return !path.empty();
}

int WrongCommandLine() {
    Usage();
    return 2;
}

// -1 when the command line is read, else the exit status.
int ReadCommandLine(int argc, char** argv, unsigned char& detachKey, std::string& path) {
    for (;;) {
        const int word = optind;
        switch (const int code = getopt_long(argc, argv, OPTION_LETTERS, LONG_OPTIONS, nullptr)) {
            case -1:
                // A PATH after "--" may start with "-".
                for (int i = optind; i < argc; ++i)
                    if (!TakePath(argv[i], path)) return WrongCommandLine();
                return path.empty() ? WrongCommandLine() : -1;
            case 'h': Usage(stdout); return 0;
            case DETACH_KEY_OPTION:
                if (ParseKey(optarg, detachKey)) break;
                std::fprintf(stderr, "console_attach: the detach key is written ^X (a control key)\n");
                return 2;
            case PATH_WORD:
                if (TakePath(optarg, path)) break;
                return WrongCommandLine();
            default:
                tool_options::Complain("console_attach", code, argv[word]);
                return WrongCommandLine();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned char detachKey = DEFAULT_DETACH_KEY;
    std::string path;
    if (const int status = ReadCommandLine(argc, argv, detachKey, path); status != -1) return status;
    const int door = Connect(path);
    if (door < 0) return 1;
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction action{};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = OnStop;
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) ::sigaction(signalNumber, &action, nullptr);
    TakeTerminal();
    const bool doorEnded = Relay(door, detachKey);
    GiveTerminalBack();
    ::close(door);
    std::fprintf(stderr, doorEnded ? "console_attach: the door closed its console\n"
                                   : "console_attach: detached; the door goes on\n");
    return 0;
}
