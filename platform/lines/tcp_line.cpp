#include "platform/lines/tcp_line.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first != nullptr) {
            freeaddrinfo(first);
        }
    }
};

bool Resolve(const TcpLine::Endpoint& endpoint, bool passive, AddressList& list, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    const char* host = endpoint.host.empty() ? nullptr : endpoint.host.c_str();
    const int result = getaddrinfo(host, endpoint.port.c_str(), &hints, &list.first);
    if (result != 0) {
        error = endpoint.host + ":" + endpoint.port + ": " + gai_strerror(result);
        return false;
    }
    return true;
}

int BoundPort(int socket) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Waits for a non-blocking connect to finish; 0 or the errno it failed with.
int FinishConnect(int socket, int timeoutMs) {
    struct pollfd out{socket, POLLOUT, 0};
    const int ready = ::poll(&out, 1, timeoutMs);
    if (ready == 0) {
        return ETIMEDOUT;
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    if (ready < 0 || getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) {
        return errno;
    }
    return failure;
}

}  // namespace

bool TcpLine::ParseEndpoint(const std::string& text, Endpoint& endpoint, std::string& error) {
    std::string rest = text;
    endpoint = Endpoint{};
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            error = "unclosed [ in \"" + text + "\"";
            return false;
        }
        endpoint.host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (rest.empty() || rest.front() != ':') {
            error = "no port in \"" + text + "\"";
            return false;
        }
        rest = rest.substr(1);
    } else {
        const auto colon = rest.find(':');
        if (colon == std::string::npos) {
            error = "no port in \"" + text + "\" (want HOST:PORT[:telnet])";
            return false;
        }
        endpoint.host = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
    }
    const auto colon = rest.find(':');
    endpoint.port = rest.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string mode = rest.substr(colon + 1);
        if (mode == "telnet") {
            endpoint.telnet = true;
        } else if (mode != "raw") {
            error = "unknown mode \"" + mode + "\" (want telnet or raw)";
            return false;
        }
    }
    if (endpoint.port.empty()) {
        error = "no port in \"" + text + "\"";
        return false;
    }
    return true;
}

namespace {

// A non-blocking socket for one resolved address; -1 with `failure` set.
int OpenSocket(const addrinfo& address, int& failure) {
    const int socket = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                address.ai_protocol);
    if (socket < 0) failure = errno;
    return socket;
}

}  // namespace

std::unique_ptr<TcpLine> TcpLine::Connect(const Endpoint& endpoint, bool paced, std::string& error) {
    AddressList addresses;
    if (!Resolve(endpoint, false, addresses, error)) {
        return nullptr;
    }
    int failure = ECONNREFUSED;
    for (addrinfo* address = addresses.first; address != nullptr; address = address->ai_next) {
        const int socket = OpenSocket(*address, failure);
        if (socket < 0) continue;
        failure = ::connect(socket, address->ai_addr, address->ai_addrlen) == 0 ? 0 : errno;
        if (failure == EINPROGRESS) {
            failure = FinishConnect(socket, CONNECT_TIMEOUT_MS);
        }
        if (failure == 0) {
            std::unique_ptr<TcpLine> line(new TcpLine(endpoint, paced));
            line->Connected(socket);
            return line;
        }
        ::close(socket);
    }
    error = endpoint.host + ":" + endpoint.port + ": " + std::strerror(failure);
    return nullptr;
}

std::unique_ptr<TcpLine> TcpLine::Listen(const Endpoint& endpoint, bool paced, std::string& error) {
    AddressList addresses;
    if (!Resolve(endpoint, true, addresses, error)) {
        return nullptr;
    }
    int failure = EADDRNOTAVAIL;
    for (addrinfo* address = addresses.first; address != nullptr; address = address->ai_next) {
        const int socket = OpenSocket(*address, failure);
        if (socket < 0) continue;
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(socket, address->ai_addr, address->ai_addrlen) == 0 && ::listen(socket, 1) == 0) {
            std::unique_ptr<TcpLine> line(new TcpLine(endpoint, paced));
            line->listener_ = true;
            line->listening_ = true;
            line->listenFd_ = socket;
            line->localPort_ = BoundPort(socket);
            return line;
        }
        failure = errno;
        ::close(socket);
    }
    error = endpoint.host + ":" + endpoint.port + ": " + std::strerror(failure);
    return nullptr;
}

void TcpLine::Connected(int socket) {
    const int on = 1;
    // Output is already gathered into large writes; a keystroke's echo should
    // not wait for an acknowledgement.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ConnectionUp(socket, socket);
    if (endpoint_.telnet) {
        codec_.Start(output_.Back());
        FlushOutput();
    }
}

// A listener answers only while DTR is up, as a modem does.
void TcpLine::Advance() {
    if (!listening_ || link_ != Link::Waiting || !dtr_) {
        return;
    }
    const int caller = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (caller < 0) {
        return;
    }
    ::close(listenFd_);
    listenFd_ = -1;
    listening_ = false;
    Connected(caller);
}

// Says on standard error where the caller is awaited (port 0 picks one), then
// sleeps in poll() until the caller comes, the answer time is up, or a signal
// (a stop request, which the program acts on at its next idle point).
void TcpLine::AwaitCaller() {
    if (!listening_ || !dtr_ || answerWaitMs_ <= 0) {
        return;
    }
    std::fprintf(stderr, "line: %s: waiting up to %d s for the caller\n", Describe().c_str(),
                 (answerWaitMs_ + 999) / 1000);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (listening_) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1'000'000;
        if (waited >= answerWaitMs_) {
            return;
        }
        pollfd ready{listenFd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(answerWaitMs_ - waited)) <= 0) {
            return;
        }
        Advance();
    }
}

void TcpLine::Decode(const uint8_t* wire, std::size_t count) {
    if (endpoint_.telnet) {
        codec_.Decode(wire, count, input_.Back(), output_.Back());
    } else {
        input_.Append(wire, count);
    }
}

void TcpLine::Encode(const uint8_t* data, std::size_t count) {
    if (endpoint_.telnet) {
        codec_.Encode(data, count, output_.Back());
    } else {
        output_.Append(data, count);
    }
}

int TcpLine::WaitDescriptor() const {
    return listening_ ? (dtr_ ? listenFd_ : -1) : DescriptorLine::WaitDescriptor();
}

bool TcpLine::WantsReadable() const {
    return listening_ ? dtr_ : DescriptorLine::WantsReadable();
}

TcpLine::~TcpLine() {
    if (link_ == Link::Up || link_ == Link::Draining) {
        DrainFor(HANGUP_DRAIN_MS);
        BeginLingering();
    }
    if (link_ == Link::Lingering) {
        LingerFor(HANGUP_DRAIN_MS);
    }
    CloseDescriptors();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
}

std::string TcpLine::Describe() const {
    std::string text = listener_ ? "tcp-listen:" : "tcp:";
    const bool v6 = endpoint_.host.find(':') != std::string::npos;
    text += v6 ? "[" + endpoint_.host + "]" : endpoint_.host;
    text += ":" + (listener_ ? std::to_string(localPort_) : endpoint_.port);
    if (endpoint_.telnet) {
        text += ":telnet";
    }
    return text;
}

}  // namespace platform
