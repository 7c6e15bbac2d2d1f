// The kinds of line a COM port can be connected to, chosen by a description
// "KIND[:ARGUMENTS][,OPTION]..." (docs/serial-lines.md), and the list of the
// backends that exist, which the yield waits on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/lines/fd_line.h"
#include "platform/lines/line_backend.h"
#include "platform/lines/pty_line.h"
#include "platform/lines/serial_device_line.h"
#include "platform/lines/tcp_line.h"
#include "platform/lines/utf8_caller_line.h"

namespace platform {

namespace {

// Never destroyed: lines owned by other static objects (the machine) leave
// the list while the program's statics are being torn down.
std::vector<LineBackend*>& LiveList() {
    static auto* lines = new std::vector<LineBackend*>;
    return *lines;
}

struct LineOptions {
    bool paced = false;
    FdLine::Framing framing = FdLine::Framing::Raw;   // fd lines only
    std::string link;      // pty: symbolic link to the slave
    bool utf8 = false;     // the caller's terminal shows UTF-8
    bool keepOpen = false; // fd and serial-fd: a hang-up never ends the host's connection
    int answerSeconds = TcpLine::ANSWER_WAIT_MS / 1000;   // tcp-listen: how long to wait for the caller
};

constexpr int LONGEST_ANSWER_SECONDS = 3600;

using LineMaker = std::unique_ptr<LineBackend> (*)(const std::string& arguments, const LineOptions& options,
                                                   std::string& error);

std::unique_ptr<LineBackend> MakePty(const std::string& arguments, const LineOptions& options, std::string& error) {
    if (!arguments.empty()) {
        error = "pty takes no arguments (use pty,link=PATH)";
        return nullptr;
    }
    return PtyLine::Open(options.link, options.paced, error);
}

std::unique_ptr<LineBackend> MakeTcp(const std::string& arguments, const LineOptions& options, std::string& error) {
    TcpLine::Endpoint endpoint;
    if (!TcpLine::ParseEndpoint(arguments, endpoint, error)) {
        return nullptr;
    }
    return TcpLine::Connect(endpoint, options.paced, error);
}

std::unique_ptr<LineBackend> MakeTcpListen(const std::string& arguments, const LineOptions& options,
                                           std::string& error) {
    TcpLine::Endpoint endpoint;
    if (!TcpLine::ParseEndpoint(arguments, endpoint, error)) {
        return nullptr;
    }
    std::unique_ptr<TcpLine> line = TcpLine::Listen(endpoint, options.paced, error);
    if (line) line->SetAnswerWait(options.answerSeconds * 1000);
    return line;
}

bool ParseDescriptor(const std::string& text, int& fd) {
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    fd = std::atoi(text.c_str());
    return true;
}

// "IN,OUT" (the comma splits the descriptors; options follow after another).
bool ParseFdArguments(const std::string& arguments, int& in, int& out) {
    in = 0;
    out = 1;
    if (arguments.empty()) {
        return true;
    }
    const auto comma = arguments.find(',');
    const std::string inText = arguments.substr(0, comma);
    const std::string outText = comma == std::string::npos ? inText : arguments.substr(comma + 1);
    return ParseDescriptor(inText, in) && ParseDescriptor(outText, out);
}

std::unique_ptr<LineBackend> MakeFd(const std::string& arguments, const LineOptions& options, std::string& error) {
    int in = 0, out = 1;
    if (!ParseFdArguments(arguments, in, out)) {
        error = "fd wants IN,OUT descriptor numbers, not \"" + arguments + "\"";
        return nullptr;
    }
    return FdLine::Open(in, out, options.paced, error, options.framing, options.keepOpen);
}

const char* const SERIAL_FD_FORM = "serial-fd wants one descriptor number (serial-fd:3)";

std::unique_ptr<LineBackend> MakeSerialFd(const std::string& arguments, const LineOptions& options,
                                          std::string& error) {
    int fd = -1;
    if (!ParseDescriptor(arguments, fd)) {
        error = std::string(SERIAL_FD_FORM) + ", not \"" + arguments + "\"";
        return nullptr;
    }
    return SerialDeviceLine::Adopt(fd, options.paced, options.keepOpen, error);
}

std::unique_ptr<LineBackend> MakeSerial(const std::string& arguments, const LineOptions& options,
                                        std::string& error) {
    if (arguments.empty()) {
        error = "serial wants a device path (serial:/dev/ttyS0)";
        return nullptr;
    }
    return SerialDeviceLine::Open(arguments, options.paced, error);
}

struct LineKind {
    const char* name;
    LineMaker make;
};

constexpr LineKind LINE_KINDS[] = {
    {"pty", MakePty},
    {"tcp", MakeTcp},
    {"tcp-listen", MakeTcpListen},
    {"fd", MakeFd},
    {"serial", MakeSerial},
    {"serial-fd", MakeSerialFd},
};

// Takes the trailing ",OPTION" words off `description`; a comma followed by
// anything else belongs to the arguments (the descriptors of fd:IN,OUT).
bool TakeOptions(std::string& description, LineOptions& options, std::string& error) {
    for (;;) {
        const auto comma = description.rfind(',');
        if (comma == std::string::npos) {
            return true;
        }
        const std::string word = description.substr(comma + 1);
        if (word == "paced") {
            options.paced = true;
        } else if (word == "telnet") {
            options.framing = FdLine::Framing::Telnet;
        } else if (word == "telnet-negotiated") {
            options.framing = FdLine::Framing::TelnetNegotiated;
        } else if (word == "utf8") {
            options.utf8 = true;
        } else if (word == "keep-open") {
            options.keepOpen = true;
        } else if (word.rfind("link=", 0) == 0 && word.size() > 5) {
            options.link = word.substr(5);
        } else if (word.rfind("answer=", 0) == 0) {
            const std::string seconds = word.substr(7);
            if (seconds.empty() || seconds.size() > 4 ||
                !std::all_of(seconds.begin(), seconds.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                std::atoi(seconds.c_str()) > LONGEST_ANSWER_SECONDS) {
                error = "answer= wants the seconds to wait for the caller, 0 to " +
                        std::to_string(LONGEST_ANSWER_SECONDS) + ", not \"" + seconds + "\"";
                return false;
            }
            options.answerSeconds = std::atoi(seconds.c_str());
        } else if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
            return true;
        } else {
            error = "unknown line option \"" + word + "\" (known: paced, link=PATH, answer=SECONDS, telnet, telnet-negotiated, utf8, keep-open)";
            return false;
        }
        description.erase(comma);
    }
}

}  // namespace

LineBackend::LineBackend() {
    LiveList().push_back(this);
}

LineBackend::~LineBackend() {
    auto& lines = LiveList();
    lines.erase(std::remove(lines.begin(), lines.end(), this), lines.end());
}

const std::vector<LineBackend*>& LiveLineBackends() {
    return LiveList();
}

void GiveBackInheritedModes() {
    for (LineBackend* line : LiveList()) line->GiveBackInheritedModes();
}

namespace {

long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

// The lines are pushed oldest first, so a translating line (made after the
// connection it wraps) hands its held bytes on before the connection is
// pushed again on the next round.
bool SendHeldLineOutput(int timeoutMs) {
    const long long deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        std::vector<pollfd> waits;
        bool held = false;
        for (LineBackend* line : LiveList()) {
            line->Push();
            if (!line->WantsWritable()) continue;
            held = true;
            if (const int fd = line->WriteWaitDescriptor(); fd >= 0) waits.push_back({fd, POLLOUT, 0});
        }
        if (!held) return true;
        const long long left = deadline - MonotonicMs();
        if (waits.empty() || left <= 0) return false;
        if (::poll(waits.data(), waits.size(), static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
}

namespace {

// The kind and the arguments of a description, its options taken off.
bool SplitDescription(const std::string& description, LineOptions& options, const LineKind*& kind,
                      std::string& arguments, std::string& error) {
    std::string rest = description;
    if (!TakeOptions(rest, options, error)) return false;
    const auto colon = rest.find(':');
    const std::string name = rest.substr(0, colon);
    arguments = colon == std::string::npos ? "" : rest.substr(colon + 1);
    for (const LineKind& candidate : LINE_KINDS) {
        if (name == candidate.name) {
            kind = &candidate;
            // Only a line on a host's descriptor can leave it to the host.
            if (options.keepOpen && name != "fd" && name != "serial-fd")
                return error = "keep-open is for fd and serial-fd lines (a host's descriptor), not " + name, false;
            return true;
        }
    }
    error = "unknown line kind \"" + name + "\" (known: pty, tcp, tcp-listen, fd, serial, serial-fd)";
    return false;
}

bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// The descriptors a host hands over must be there when the door starts.
bool CheckInheritedDescriptors(const std::vector<int>& fds, bool wantTty, std::string& error) {
    for (int fd : fds) {
        if (!IsOpenDescriptor(fd)) return error = "descriptor " + std::to_string(fd) + " is not open", false;
        if (wantTty && !::isatty(fd))
            return error = "descriptor " + std::to_string(fd) + " is not a serial device (a tty)", false;
    }
    return true;
}

}  // namespace

bool CheckLineDescription(const std::string& description, std::string& error) {
    LineOptions options;
    const LineKind* kind = nullptr;
    std::string arguments;
    if (!SplitDescription(description, options, kind, arguments, error)) return false;
    const std::string name = kind->name;
    if (name == "tcp" || name == "tcp-listen") {
        TcpLine::Endpoint endpoint;
        return TcpLine::ParseEndpoint(arguments, endpoint, error);
    }
    if (name == "fd") {
        int in = 0, out = 0;
        if (ParseFdArguments(arguments, in, out)) return CheckInheritedDescriptors({in, out}, false, error);
        return error = "fd wants IN,OUT descriptor numbers, not \"" + arguments + "\"", false;
    }
    if (name == "serial-fd") {
        int fd = -1;
        if (ParseDescriptor(arguments, fd)) return CheckInheritedDescriptors({fd}, true, error);
        return error = std::string(SERIAL_FD_FORM) + ", not \"" + arguments + "\"", false;
    }
    if (name == "serial" && arguments.empty()) return error = "serial wants a device path (serial:/dev/ttyS0)", false;
    if (name == "pty" && !arguments.empty()) return error = "pty takes no arguments (use pty,link=PATH)", false;
    return true;
}

std::vector<int> InheritedDescriptors(const std::string& description) {
    LineOptions options;
    const LineKind* kind = nullptr;
    std::string arguments, error;
    if (!SplitDescription(description, options, kind, arguments, error)) {
        return {};
    }
    const std::string name = kind->name;
    int in = 0, out = 1;
    if (name == "fd" && ParseFdArguments(arguments, in, out)) {
        return {in, out};
    }
    if (name == "serial-fd" && ParseDescriptor(arguments, in)) {
        return {in};
    }
    return {};
}

std::unique_ptr<LineBackend> MakeLineBackend(const std::string& description, std::string& error) {
    // A write to a pipe whose reader is gone must fail (and drop carrier),
    // not end the program.
    signal(SIGPIPE, SIG_IGN);
    LineOptions options;
    const LineKind* kind = nullptr;
    std::string arguments;
    if (!SplitDescription(description, options, kind, arguments, error)) return nullptr;
    std::unique_ptr<LineBackend> line = kind->make(arguments, options, error);
    if (line == nullptr && error.empty()) error = "cannot open line \"" + description + "\"";
    if (line != nullptr && options.utf8) line = std::make_unique<Utf8CallerLine>(std::move(line));
    return line;
}

}  // namespace platform
