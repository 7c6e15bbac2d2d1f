// host_standin: plays the host BBS for tests, demos and a sysop's first try.
//
// It keeps a host directory, listens for telnet callers on a TCP port, asks
// each caller's name (or takes it from --name), picks a free node 0..9,
// writes that node's drop file and host configuration, starts the door with
// -N<node> and its COM1 wired to the caller's connection, waits for the
// door's exit level, reads the drop file back and appends the call to
// LASTCALL.DAT, so that the next caller sees this one. Each caller is served
// by a process of its own, so several can call at once.
//
//   host_standin --host DIR --door-dir DIR --door PATH [--port 2323]
//                [--address 127.0.0.1] [--name NAME] [--time-left MINUTES]
//                [--calls N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "door/caller_log_record.h"
#include "platform/dos_files.h"
#include "platform/telnet_codec.h"
#include "runtime/session/host_config.h"
#include "runtime/session/session_record.h"

namespace {

constexpr int NODE_COUNT = 10;
constexpr int HOST_FILE_ATTEMPTS = 200;        // the host waits longer than a door
constexpr std::size_t NAME_LENGTH = 30;

struct Options {
    std::string hostDir;
    std::string doorDir;
    std::string door;
    std::string address = "127.0.0.1";
    int port = 2323;
    std::string name;          // empty: ask the caller
    int timeLeft = 30;
    long calls = -1;           // stop after this many callers; -1: never
};

void Usage() {
    std::fprintf(stderr,
                 "usage: host_standin --host DIR --door-dir DIR --door PATH [--port N] [--address A]\n"
                 "                    [--name NAME] [--time-left MINUTES] [--calls N]\n");
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) Usage();
        const std::string value = argv[++i];
        if (flag == "--host") options.hostDir = value;
        else if (flag == "--door-dir") options.doorDir = value;
        else if (flag == "--door") options.door = value;
        else if (flag == "--port") options.port = std::atoi(value.c_str());
        else if (flag == "--address") options.address = value;
        else if (flag == "--name") options.name = value;
        else if (flag == "--time-left") options.timeLeft = std::atoi(value.c_str());
        else if (flag == "--calls") options.calls = std::atol(value.c_str());
        else Usage();
    }
    if (options.hostDir.empty() || options.doorDir.empty() || options.door.empty()) Usage();
    return options;
}

// ---- the caller's connection, in telnet ------------------------------------------------

class TelnetCaller {
public:
    explicit TelnetCaller(int socket) : socket_(socket) {
        std::vector<uint8_t> wire;
        codec_.Start(wire);
        SendWire(wire);
    }

    void Send(const std::string& text) {
        std::vector<uint8_t> wire;
        codec_.Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), wire);
        SendWire(wire);
    }

    // Reads a line the caller types, echoing it; false when the caller left.
    bool ReadLine(std::string& line, std::size_t limit) {
        line.clear();
        for (;;) {
            int byte = NextByte();
            if (byte < 0) return false;
            if (byte == '\r' || byte == '\n') {
                Send("\r\n");
                if (!line.empty()) return true;
                continue;
            }
            if ((byte == 8 || byte == 127) && !line.empty()) {
                line.pop_back();
                Send("\b \b");
            } else if (byte >= 32 && byte != 127 && line.size() < limit) {
                line.push_back(static_cast<char>(byte));
                Send(std::string(1, static_cast<char>(byte)));
            }
        }
    }

    // Answers the caller's negotiation for a moment, so that none of it is
    // still on its way when the door takes the line over.
    void SettleNegotiation(int milliseconds) {
        for (int waited = 0; waited < milliseconds; waited += 20) {
            pollfd fd{socket_, POLLIN, 0};
            if (poll(&fd, 1, 20) > 0 && ReadSome() <= 0) return;
        }
        pending_.clear();
    }

private:
    int NextByte() {
        while (pending_.empty()) {
            if (ReadSome() <= 0) return -1;
        }
        const int byte = pending_.front();
        pending_.erase(pending_.begin());
        return byte;
    }

    ssize_t ReadSome() {
        uint8_t buffer[512];
        const ssize_t got = read(socket_, buffer, sizeof buffer);
        if (got <= 0) return got;
        std::vector<uint8_t> data, replies;
        codec_.Decode(buffer, static_cast<std::size_t>(got), data, replies);
        SendWire(replies);
        pending_.insert(pending_.end(), data.begin(), data.end());
        return got;
    }

    void SendWire(const std::vector<uint8_t>& wire) {
        std::size_t sent = 0;
        while (sent < wire.size()) {
            const ssize_t n = write(socket_, wire.data() + sent, wire.size() - sent);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int socket_;
    platform::TelnetCodec codec_;
    std::vector<uint8_t> pending_;
};

// ---- the host's files -------------------------------------------------------------------

std::string HostFile(const Options& options, const std::string& name) { return options.hostDir + "/" + name; }

// Holds NODE<n>.LCK open with deny all while node n is in use; -1 when every
// node is busy.
int ClaimNode(const Options& options, dos::Handle& lock) {
    for (int node = 0; node < NODE_COUNT; ++node) {
        const std::string name = HostFile(options, "NODE" + std::to_string(node) + ".LCK");
        if (!dos::FileExists(name)) {
            dos::Handle created = dos::NO_HANDLE;
            if (dos::Create(name, 0, created) == dos::DOS_OK) dos::Close(created);
        }
        if (dos::Open(name, dos::OpenModeByte(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL), lock) == dos::DOS_OK)
            return node;
    }
    return -1;
}

// Writes a whole file under deny all, retrying while a door still holds it.
bool WriteHostFile(const std::string& name, const uint8_t* bytes, std::size_t size) {
    for (int attempt = 0; attempt < HOST_FILE_ATTEMPTS; ++attempt) {
        dos::Handle handle = dos::NO_HANDLE;
        if (dos::Create(name, 0, handle) == dos::DOS_OK) {
            std::size_t written = 0;
            const bool ok = dos::Write(handle, bytes, size, written) == dos::DOS_OK && written == size;
            dos::Commit(handle);
            dos::Close(handle);
            return ok;
        }
        usleep(5000);
    }
    return false;
}

bool ReadHostFile(const std::string& name, uint8_t* bytes, std::size_t size) {
    for (int attempt = 0; attempt < HOST_FILE_ATTEMPTS; ++attempt) {
        dos::Handle handle = dos::NO_HANDLE;
        if (dos::Open(name, dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_WRITE), handle) == dos::DOS_OK) {
            std::size_t got = 0;
            const bool ok = dos::Read(handle, bytes, size, got) == dos::DOS_OK && got == size;
            dos::Close(handle);
            return ok;
        }
        usleep(5000);
    }
    return false;
}

SessionRecord MakeDropFile(const Options& options, const std::string& name, int node) {
    SessionRecord record;
    record.SetText(drop_file::USER_NAME, Text(name));
    record.SetText(drop_file::LOCATION, "Telnet caller");
    record.SetWord(drop_file::SECURITY_LEVEL, 10);
    record.SetWord(drop_file::SCREEN_LENGTH, 24);
    record.SetByte(drop_file::COM_PORT, 1);
    record.SetLong(drop_file::BAUD_RATE, 38400);
    record.SetLong(drop_file::LOCK_RATE, 38400);
    record.SetByte(drop_file::NODE, static_cast<uint8_t>(node));
    record.SetTimeLeft(static_cast<uint16_t>(options.timeLeft));
    record.SetByte(drop_file::ANSI_FLAG, 1);
    record.SetByte(drop_file::LOCAL_FLAG, 0);
    record.SetByte(drop_file::PORT_DRIVER, 0);
    return record;
}

HostConfig MakeHostConfig(const Options& options) {
    HostConfig config;
    WriteTextField(config.bytes, host_config::BOARD_NAME.offset, host_config::BOARD_NAME.size, "VEMO Test BBS");
    const Text sysop("The Sysop");
    WriteTextField(config.bytes, host_config::SYSOP_NAME, sysop.Length() + 1, sysop);
    const Text textFiles(options.hostDir + "\\");
    WriteTextField(config.bytes, host_config::TEXT_FILE_PATH, textFiles.Length() + 1, textFiles);
    return config;
}

std::string CallTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%y  %H:%M", &local);
    return text;
}

// Appends one call to LASTCALL.DAT while no door reads it.
void AppendCall(const Options& options, const SessionRecord& drop, int node) {
    std::array<uint8_t, caller_log::RECORD_SIZE> record{};
    WriteByteAt(record, caller_log::NUMBER_BYTE.offset, static_cast<uint8_t>(node));
    WriteTextField(record, caller_log::CALLER_NAME.offset, caller_log::CALLER_NAME.size, drop.UserName());
    WriteTextField(record, caller_log::SECOND_TEXT.offset, caller_log::SECOND_TEXT.size,
                   drop.GetText(drop_file::LOCATION));
    WriteTextField(record, caller_log::THIRD_TEXT.offset, caller_log::THIRD_TEXT.size, Text(CallTime()));
    WriteByteAt(record, caller_log::FLAG_D.offset, 1);
    const std::string name = HostFile(options, "LASTCALL.DAT");
    for (int attempt = 0; attempt < HOST_FILE_ATTEMPTS; ++attempt) {
        dos::Handle handle = dos::NO_HANDLE;
        uint16_t error = dos::Open(name, dos::OpenModeByte(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL), handle);
        if (error == dos::DOS_FILE_NOT_FOUND) error = dos::Create(name, 0, handle);
        if (error == dos::DOS_OK) {
            uint64_t end = 0;
            dos::Seek(handle, 0, dos::SEEK_FROM_END, end);
            // A torn last record (a host that died mid-append) is written over.
            dos::Seek(handle, static_cast<int64_t>(end - end % caller_log::RECORD_SIZE), dos::SEEK_FROM_START, end);
            std::size_t written = 0;
            dos::Write(handle, record.data(), record.size(), written);
            dos::Commit(handle);
            dos::Close(handle);
            return;
        }
        usleep(5000);
    }
    std::fprintf(stderr, "host_standin: could not append to %s\n", name.c_str());
}

// ---- one caller ------------------------------------------------------------------------

int RunDoor(const Options& options, int socket, int node) {
    const pid_t child = fork();
    if (child == 0) {
        dup2(socket, 3);
        if (socket != 3) close(socket);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (chdir(options.doorDir.c_str()) != 0) _exit(127);
        setenv("PCEXPRESS", options.hostDir.c_str(), 1);
        setenv("MORVAK_MACHINE", "COM1=3F8,4,16550A,line=fd:3,3,telnet-negotiated", 1);
        setenv("MORVAK_LOCAL_TERMINAL", "off", 1);
        const std::string nodeSwitch = "-N" + std::to_string(node);
        execl(options.door.c_str(), options.door.c_str(), nodeSwitch.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ServeCaller(const Options& options, int socket) {
    TelnetCaller caller(socket);
    caller.Send("\r\nVEMO Test BBS - a stand-in host for door tests\r\n");
    std::string name = options.name;
    if (name.empty()) {
        caller.Send("What is your name? ");
        if (!caller.ReadLine(name, NAME_LENGTH)) return;
    }
    caller.SettleNegotiation(150);
    dos::Handle lock = dos::NO_HANDLE;
    const int node = ClaimNode(options, lock);
    if (node < 0) {
        caller.Send("\r\nEvery node is busy; call again later.\r\n");
        return;
    }
    caller.Send("\r\nHello " + name + ", you are on node " + std::to_string(node) + ".\r\n");
    SessionRecord drop = MakeDropFile(options, name, node);
    const HostConfig config = MakeHostConfig(options);
    const std::string dropName = HostFile(options, "PCEDOOR.DA" + std::to_string(node));
    const std::string configName = HostFile(options, "EXPRESS.CF" + std::to_string(node));
    WriteHostFile(dropName, drop.bytes.data(), drop.bytes.size());
    WriteHostFile(configName, config.bytes.data(), config.bytes.size());

    const int level = RunDoor(options, socket, node);

    ReadHostFile(dropName, drop.bytes.data(), drop.bytes.size());
    AppendCall(options, drop, node);
    std::printf("node %d: %s, exit level %d, %u minutes left\n", node, name.c_str(), level, drop.TimeLeft());
    std::fflush(stdout);
    caller.Send("\r\nBack at the host: the door ended with exit level " + std::to_string(level) + ".\r\n");
    dos::Close(lock);
}

int Listen(const Options& options) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
        std::perror("host_standin: listen");
        std::exit(1);
    }
    return listener;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    const int listener = Listen(options);
    std::printf("host_standin: host %s, door %s, telnet to %s port %d\n", options.hostDir.c_str(),
                options.door.c_str(), options.address.c_str(), options.port);
    std::fflush(stdout);
    long served = 0;
    int running = 0;
    while (options.calls < 0 || served < options.calls || running > 0) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) --running;
        if (options.calls >= 0 && served >= options.calls) {
            if (wait(nullptr) > 0) --running;
            continue;
        }
        pollfd fd{listener, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        const int caller = accept(listener, nullptr, nullptr);
        if (caller < 0) continue;
        const int noDelay = 1;
        setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        ++served;
        const pid_t child = fork();
        if (child == 0) {
            close(listener);
            ServeCaller(options, caller);
            shutdown(caller, SHUT_RDWR);
            close(caller);
            _exit(0);
        }
        if (child > 0) ++running;
        close(caller);
    }
    return 0;
}
