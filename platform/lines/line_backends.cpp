// The kinds of line a COM port can be connected to, chosen by a description
// "KIND[:ARGUMENTS][,OPTION]..." (docs/serial-lines.md), and the list of the
// backends that exist, which the yield waits on.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/lines/fd_line.h"
#include "platform/lines/line_backend.h"
#include "platform/lines/pty_line.h"
#include "platform/lines/serial_device_line.h"
#include "platform/lines/tcp_line.h"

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
};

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
    return TcpLine::Listen(endpoint, options.paced, error);
}

bool ParseDescriptor(const std::string& text, int& fd) {
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    fd = std::atoi(text.c_str());
    return true;
}

// "IN,OUT" (the comma splits the descriptors; options follow after another).
std::unique_ptr<LineBackend> MakeFd(const std::string& arguments, const LineOptions& options, std::string& error) {
    int in = 0, out = 1;
    if (!arguments.empty()) {
        const auto comma = arguments.find(',');
        const std::string inText = arguments.substr(0, comma);
        const std::string outText = comma == std::string::npos ? inText : arguments.substr(comma + 1);
        if (!ParseDescriptor(inText, in) || !ParseDescriptor(outText, out)) {
            error = "fd wants IN,OUT descriptor numbers, not \"" + arguments + "\"";
            return nullptr;
        }
    }
    return FdLine::Open(in, out, options.paced, error, options.framing);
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
        } else if (word.rfind("link=", 0) == 0 && word.size() > 5) {
            options.link = word.substr(5);
        } else if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
            return true;
        } else {
            error = "unknown line option \"" + word + "\" (known: paced, link=PATH, telnet, telnet-negotiated)";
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

std::unique_ptr<LineBackend> MakeLineBackend(const std::string& description, std::string& error) {
    // A write to a pipe whose reader is gone must fail (and drop carrier),
    // not end the program.
    signal(SIGPIPE, SIG_IGN);
    std::string rest = description;
    LineOptions options;
    if (!TakeOptions(rest, options, error)) {
        return nullptr;
    }
    const auto colon = rest.find(':');
    const std::string kind = rest.substr(0, colon);
    const std::string arguments = colon == std::string::npos ? "" : rest.substr(colon + 1);
    for (const LineKind& candidate : LINE_KINDS) {
        if (kind == candidate.name) {
            std::unique_ptr<LineBackend> line = candidate.make(arguments, options, error);
            if (line == nullptr && error.empty()) {
                error = "cannot open line \"" + description + "\"";
            }
            return line;
        }
    }
    error = "unknown line kind \"" + kind + "\" (known: pty, tcp, tcp-listen, fd, serial)";
    return nullptr;
}

}  // namespace platform
