#include "platform/terminal/terminal_state.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/lines/write_all.h"

namespace platform {
namespace {

// Alternate screen on, auto-wrap off (so the bottom-right cell never scrolls
// the terminal).
constexpr char ENTER_SEQUENCE[] = "\x1b[?1049h\x1b[?7l";
// Colours reset, cursor shown, auto-wrap on, alternate screen off.
constexpr char LEAVE_SEQUENCE[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";

constexpr int FATAL_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                 SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Read by the signal handlers, hence plain statics of signal-safe types.
struct termios savedModes;
volatile sig_atomic_t inputTaken = 0;
volatile sig_atomic_t outputTaken = 0;
volatile sig_atomic_t resized = 0;
bool outputBroken = false;
volatile sig_atomic_t outputGivenBack = 0;
bool attached = false;
bool screenKept = false;   // the normal screen stays: only the keys are taken
SysopTerminal taken;

void OnFatalSignal(int signalNumber) {
    const int savedErrno = errno;
    RestoreTerminal();
    errno = savedErrno;
    // SA_RESETHAND has put the default action back; the signal stays blocked
    // until this handler returns and then ends the process.
    ::raise(signalNumber);
}

// Does no more than set the flag; ordinary code collects it through TakeTerminalResized.
void OnResize(int) {
    resized = 1;
}

void InstallIfDefault(int signalNumber, void (*handler)(int), int flags) {
    struct sigaction current;
    // An ignored signal is left alone too, so a program started with SIGHUP ignored, as under
    // nohup, goes on ignoring it.
    if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0) {
        return;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

bool TakeInput() {
    // The modes read here are the ones RestoreTerminal writes back, so they must be fetched before
    // any change.
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &savedModes) != 0) {
        return false;
    }
    struct termios raw = savedModes;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 0;                // reads never wait: poll() does the waiting
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        return false;
    }
    inputTaken = 1;
    return true;
}

bool TakeOutput() {
    if (screenKept || !::isatty(STDOUT_FILENO)) {
        return false;
    }
    outputTaken = 1;
    WriteAll(STDOUT_FILENO, ENTER_SEQUENCE, sizeof ENTER_SEQUENCE - 1);
    return true;
}

bool TerminalSettingOff() {
    const char* setting = std::getenv("MORVAK_LOCAL_TERMINAL");
    return setting != nullptr && std::strcmp(setting, "off") == 0;
}

}  // namespace

SysopTerminal AttachSysopTerminal() {
    if (attached) {
        return taken;
    }
    // Set before the setting is read, so the decision is made once; with the setting off, later
    // calls also report neither input nor output.
    attached = true;
    if (TerminalSettingOff()) {
        return taken;
    }
    // Handlers first: a signal between taking the terminal and installing
    // them would leave it raw.
    for (int signalNumber : FATAL_SIGNALS) {
        InstallIfDefault(signalNumber, OnFatalSignal, SA_RESETHAND);
    }
    // Covers a normal exit; if the terminal was given back before, the cleared flags make this
    // call do nothing.
    std::atexit(RestoreTerminal);
    taken.input = TakeInput();
    taken.output = TakeOutput();
    if (taken.output) {
        // SA_RESTART lets system calls that can be restarted go on after a resize instead of
        // failing with EINTR.
        InstallIfDefault(SIGWINCH, OnResize, SA_RESTART);
    }
    return taken;
}

void KeepNormalScreen() { screenKept = true; }

void RestoreTerminal() {
    if (outputTaken) {
        // Cleared before the write, so a signal handler that interrupts it does not send the
        // sequence again.
        outputTaken = 0;
        WriteAll(STDOUT_FILENO, LEAVE_SEQUENCE, sizeof LEAVE_SEQUENCE - 1);
        outputGivenBack = 1;
    }
    if (inputTaken) {
        inputTaken = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
    }
}

bool TerminalInputRaw() {
    return inputTaken != 0;
}

void WriteToNormalScreen(std::string_view bytes) {
    if (outputGivenBack && !outputBroken) {
        outputBroken = !WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
    }
}

void WriteTerminal(std::string_view bytes) {
    if (!outputTaken || outputBroken) {
        return;
    }
    outputBroken = !WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

bool TerminalSize(int& columns, int& rows) {
    struct winsize size;
    // Some terminals report 0 by 0 when the size is not known; that counts as a failure, and the
    // caller's values stay unchanged.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return false;
    }
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

bool TakeTerminalResized() {
    if (!resized) {
        return false;
    }
    // Several changes before this call count as one. Callers should read the size after it, so
    // that a later change raises the flag again.
    resized = 0;
    return true;
}

}  // namespace platform
