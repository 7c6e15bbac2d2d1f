// The screen and keyboard on a real pseudo-terminal: the terminal is taken
// over while the program runs and given back exactly as it was at every
// ending; keys typed arrive decoded; what the terminal shows matches the page.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/terminal/terminal_state.h"
#include "reference_terminal.h"

namespace {

const std::string HELPER = std::string(MORVAK_BIN_DIR) + "/screen_pty_helper";
const std::string LEAVE_ALTERNATE_SCREEN = "\x1b[?1049l";

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Waits (5 s at most) until the file holds exactly `text`.
bool WaitForFileText(const std::string& path, const std::string& text) {
    for (int waited = 0; waited < 5000; waited += 5) {
        if (ReadFile(path) == text) return true;
        usleep(5'000);
    }
    return ReadFile(path) == text;
}

class PtyRun {
public:
    explicit PtyRun(std::vector<std::string> arguments, std::string screenDump = "") {
        struct winsize size{25, 80, 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
            return;
        }
        tcgetattr(slave_, &before_);
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            login_tty(slave_);
            struct rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            unsetenv("MORVAK_LOCAL_TERMINAL");
            if (screenDump.empty()) {
                unsetenv("MORVAK_SCREEN_DUMP");
            } else {
                setenv("MORVAK_SCREEN_DUMP", screenDump.c_str(), 1);
            }
            std::vector<char*> argv{const_cast<char*>(HELPER.c_str())};
            for (auto& argument : arguments) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            execv(HELPER.c_str(), argv.data());
            _exit(127);
        }
    }

    ~PtyRun() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    bool Started() const { return pid_ > 0; }

    // Reads the terminal's output until it holds `text` or 5 s have passed.
    bool WaitForOutput(const std::string& text) {
        for (int waited = 0; waited < 5000 && output_.find(text) == std::string::npos; waited += 20) {
            Drain(20);
        }
        return output_.find(text) != std::string::npos;
    }

    void Type(const std::string& bytes) {
        (void)!write(master_, bytes.data(), bytes.size());
    }

    // Waits for the program to end (5 s at most); its wait status.
    int Finish() {
        int status = -1;
        for (int waited = 0; waited < 5000; waited += 20) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                break;
            }
            Drain(20);
        }
        Drain(0);
        return status;
    }

    termios Modes() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }
    const termios& ModesBefore() const { return before_; }
    const std::string& Output() const { return output_; }
    pid_t Pid() const { return pid_; }

private:
    void Drain(int timeoutMs) {
        struct pollfd ready{master_, POLLIN, 0};
        while (poll(&ready, 1, timeoutMs) > 0 && (ready.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            output_.append(buffer, static_cast<size_t>(got));
            timeoutMs = 0;
        }
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    termios before_{};
    std::string output_;
};

void ExpectRawWhileRunning(const PtyRun& run) {
    const termios during = run.Modes();
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(during.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_TRUE(run.ModesBefore().c_lflag & ECHO);   // the pty started cooked
}

void ExpectGivenBack(const PtyRun& run) {
    EXPECT_TRUE(SameModes(run.Modes(), run.ModesBefore()));
    const size_t ready = run.Output().find("READY");
    const size_t left = run.Output().rfind(LEAVE_ALTERNATE_SCREEN);
    EXPECT_NE(left, std::string::npos);
    EXPECT_GT(left, ready);
}

TEST(TerminalOnPty, KeysArriveDecodedAndNormalEndGivesTheTerminalBack) {
    char dumpPath[] = "/tmp/pty_screen_dump_XXXXXX";
    close(mkstemp(dumpPath));
    char logPath[] = "/tmp/pty_key_log_XXXXXX";
    close(mkstemp(logPath));
    PtyRun run({"keys", logPath}, dumpPath);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForOutput("READY"));
    ExpectRawWhileRunning(run);

    // Each group is typed once the program has read the one before: a lone
    // Esc is told by the pause after it, and the pause is the program's own,
    // however late it gets to run on a loaded machine.
    run.Type("\x1b[1;2A" "x" "\x1bOP");
    ASSERT_TRUE(WaitForFileText(logPath, "0 2\n72 2\n120 0\n0 0\n59 0\n"));
    run.Type("\x1b");
    ASSERT_TRUE(WaitForFileText(logPath, "0 2\n72 2\n120 0\n0 0\n59 0\n27 0\n"));
    run.Type("\x7f" "q");
    ASSERT_EQ(run.Finish(), 0);
    ExpectGivenBack(run);

    // byte, then the flags the keyboard reported after reading it
    EXPECT_EQ(ReadFile(logPath), "0 2\n72 2\n120 0\n0 0\n59 0\n27 0\n8 0\n113 0\n");

    const std::string dump = ReadFile(dumpPath);
    EXPECT_EQ(dump.rfind("READY", 0), 0u);
    if (screen_test::ReferenceTerminalAvailable()) {
        // The last frame on a terminal written elsewhere is the page we
        // dumped; after the alternate screen is left, the same page is
        // written again as lines onto the normal screen, colours and all.
        const size_t left = run.Output().rfind(LEAVE_ALTERNATE_SCREEN);
        const auto shown = screen_test::ReplayOnReferenceTerminal(run.Output().substr(0, left), 80, 25);
        // (one row more: the line end after the last row moves the cursor below it)
        const auto kept = screen_test::ReplayOnReferenceTerminal(run.Output().substr(left), 80, 26);
        std::istringstream dumpLines(dump);
        for (int row = 0; row < 25; ++row) {
            std::string expected;
            std::getline(dumpLines, expected);
            ASSERT_LT(static_cast<size_t>(row), shown.characters.size());
            EXPECT_EQ(shown.characters[row], expected) << "row " << row + 1;
            EXPECT_EQ(kept.characters[row], expected) << "row " << row + 1 << " after the end";
        }
        for (const auto& screen : {shown, kept}) {
            EXPECT_EQ(screen.colours[0][0], screen_test::ReferenceColours(0x1E));
            EXPECT_EQ(screen.colours[3][0], screen_test::ReferenceColours(0x4F));
        }
    }
    std::remove(dumpPath);
    std::remove(logPath);
}

TEST(TerminalOnPty, FatalSignalsGiveTheTerminalBackAndStillEndTheProgram) {
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        PtyRun run({"wait"});
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.WaitForOutput("READY"));
        ExpectRawWhileRunning(run);
        kill(run.Pid(), signalNumber);
        const int status = run.Finish();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        ExpectGivenBack(run);
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool OWN_SEGV_HANDLER = false;   // the sanitizer keeps SIGSEGV for itself
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool OWN_SEGV_HANDLER = false;
#else
constexpr bool OWN_SEGV_HANDLER = true;
#endif
#else
constexpr bool OWN_SEGV_HANDLER = true;
#endif

TEST(TerminalOnPty, CrashAndPlainExitGiveTheTerminalBack) {
    if (OWN_SEGV_HANDLER) {
        PtyRun run({"crash"});
        ASSERT_TRUE(run.Started());
        const int status = run.Finish();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        ExpectGivenBack(run);
    }
    {
        PtyRun run({"exit"});             // no ShutdownScreen: the exit handler
        ASSERT_TRUE(run.Started());
        ASSERT_EQ(run.Finish(), 0);
        ExpectGivenBack(run);
    }
}

}  // namespace
