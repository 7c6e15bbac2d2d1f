#include "tools/host_standin/telnet_caller.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/host_standin/monotonic_clock.h"
#include "tools/host_standin/stop_requests.h"

namespace standin {

namespace {

constexpr int SETTLE_MAX_MS = 150;             // longest wait for late negotiation
constexpr int SETTLE_QUIET_MS = 40;            // ... ended early by this much quiet

}  // namespace

TelnetCaller::TelnetCaller(int socket) : socket_(socket) {
    std::vector<uint8_t> wire;
    codec_.Start(wire);
    SendWire(wire);
}

void TelnetCaller::Send(const std::string& text) {
    std::vector<uint8_t> wire;
    codec_.Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), wire);
    SendWire(wire);
}

bool TelnetCaller::ReadLine(std::string& line, std::size_t limit, int waitMs, bool utf8) {
    line.clear();
    const long long deadline = MonotonicMs() + waitMs;
    for (;;) {
        const int byte = NextByte(deadline);
        if (byte < 0) return false;
        if (byte == '\r' || byte == '\n') {
            Send("\r\n");
            if (!line.empty()) return true;
            continue;
        }
        if ((byte == 8 || byte == 127) && !line.empty()) {
            while (utf8 && line.size() > 1 && (static_cast<uint8_t>(line.back()) & 0xC0) == 0x80) line.pop_back();
            line.pop_back();
            Send("\b \b");
        } else if (byte >= 32 && byte != 127 && line.size() < limit) {
            line.push_back(static_cast<char>(byte));
            Send(std::string(1, static_cast<char>(byte)));
        }
    }
}

// The next byte the caller sends before `deadline` (a monotonic time in

void TelnetCaller::SettleNegotiation() {
    const long long end = MonotonicMs() + SETTLE_MAX_MS;
    for (long long now = MonotonicMs(); now < end; now = MonotonicMs()) {
        pollfd fd{socket_, POLLIN, 0};
        const int wait = static_cast<int>(std::min<long long>(SETTLE_QUIET_MS, end - now));
        if (poll(&fd, 1, wait) <= 0 || ReadSome() <= 0) break;
    }
    pending_.clear();
}

std::vector<uint8_t> TelnetCaller::TakeTyped() {
    std::vector<uint8_t> typed(pending_.begin(), pending_.end());
    pending_.clear();
    return typed;
}

int TelnetCaller::NextByte(long long deadline) {
    while (pending_.empty()) {
        const long long left = deadline - MonotonicMs();
        if (stopRequested || left <= 0) return -1;
        pollfd fd{socket_, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || ReadSome() <= 0) return -1;
    }
    const int byte = pending_.front();
    pending_.erase(pending_.begin());
    return byte;
}

ssize_t TelnetCaller::ReadSome() {
    uint8_t buffer[512];
    const ssize_t got = read(socket_, buffer, sizeof buffer);
    if (got <= 0) return got;
    std::vector<uint8_t> data, replies;
    codec_.Decode(buffer, static_cast<std::size_t>(got), data, replies);
    SendWire(replies);
    pending_.insert(pending_.end(), data.begin(), data.end());
    return got;
}

void TelnetCaller::SendWire(const std::vector<uint8_t>& wire) {
    std::size_t sent = 0;
    while (sent < wire.size()) {
        const ssize_t n = write(socket_, wire.data() + sent, wire.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace standin
