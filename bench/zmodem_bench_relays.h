// Relays the Z-modem benchmark puts between a sender and rz, so that every
// sender, ours and sz alike, meets the same line:
//
// - PacedLine: a serial line at 115,200 bps 8N1. Each direction carries at
//   most 11,520 characters a second, as the wire of a real line does both
//   ways; a byte reaches the far side when its character has been on the
//   wire, in steps of at most one 16-byte FIFO.
// - TelnetClient: what a caller's telnet program does to a connection: it
//   answers the sender's option negotiation (BINARY, SUPPRESS-GO-AHEAD and
//   the sender's ECHO agreed, all else refused), takes commands out of the
//   data and undoubles IAC towards rz, and doubles IAC in rz's answers. Raw,
//   it passes the bytes both ways untouched, for a sender that speaks no
//   telnet (sz).
//
// Each relay owns the two descriptors it is given and runs a thread per
// direction. A direction ends when its source ends (the far side then
// reads the end too) or its destination is gone (its source is then shut
// for reading, so a writer there fails instead of waiting). Join() waits
// for both; it returns once both programs have closed their ends.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace zbench {

using Clock = std::chrono::steady_clock;

// Writes all of `data` to a socket; false when the peer is gone.
inline bool SendAll(int socket, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

inline ssize_t Receive(int socket, uint8_t* buffer, std::size_t size, int flags) {
    for (;;) {
        const ssize_t got = recv(socket, buffer, size, flags);
        if (got >= 0 || errno != EINTR) return got;
    }
}

class RelayThreads {
public:
    RelayThreads(int first, int second) : first_(first), second_(second) {}
    ~RelayThreads() { Join(); }
    RelayThreads(const RelayThreads&) = delete;
    RelayThreads& operator=(const RelayThreads&) = delete;

    void Join() {
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
        threads_.clear();
        if (first_ >= 0) close(first_);
        if (second_ >= 0) close(second_);
        first_ = second_ = -1;
    }

protected:
    int first_, second_;
    std::vector<std::thread> threads_;
};

// A 115,200 bps 8N1 line between `senderEnd` and `receiverEnd`.
class PacedLine : public RelayThreads {
public:
    static constexpr long CHARACTERS_PER_SECOND = 11520;   // 10 bits a character

    PacedLine(int senderEnd, int receiverEnd) : RelayThreads(senderEnd, receiverEnd) {
        threads_.emplace_back([senderEnd, receiverEnd] { PaceOneWay(senderEnd, receiverEnd); });
        threads_.emplace_back([senderEnd, receiverEnd] { PaceOneWay(receiverEnd, senderEnd); });
    }

private:
    // The wire's schedule is kept as a run: the time the line last went
    // from idle to busy and the characters sent since, so sleeping late
    // never stretches the line (the next step catches up instead).
    static void PaceOneWay(int from, int to) {
        uint8_t fifo[16];
        Clock::time_point runStart = Clock::now();
        uint64_t runCharacters = 0;
        for (;;) {
            ssize_t got = Receive(from, fifo, sizeof fifo, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd readable{from, POLLIN, 0};
                (void)poll(&readable, 1, -1);
                got = Receive(from, fifo, sizeof fifo, 0);
                const Clock::time_point now = Clock::now();
                if (now > WireFreeAt(runStart, runCharacters)) {   // the line was idle
                    runStart = now;
                    runCharacters = 0;
                }
            }
            if (got <= 0) break;
            runCharacters += static_cast<uint64_t>(got);
            std::this_thread::sleep_until(WireFreeAt(runStart, runCharacters));
            if (!SendAll(to, fifo, static_cast<std::size_t>(got))) {
                shutdown(from, SHUT_RD);
                return;
            }
        }
        shutdown(to, SHUT_WR);
    }

    static Clock::time_point WireFreeAt(Clock::time_point runStart, uint64_t characters) {
        const auto nanoseconds = static_cast<int64_t>(characters * 1'000'000'000ULL / CHARACTERS_PER_SECOND);
        return runStart + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds));
    }
};

// The client side of telnet's framing, fed the sender's wire bytes: data
// for rz comes out, and the answers the negotiation needs.
class TelnetClientDecoder {
public:
    static constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

    void Feed(const uint8_t* wire, std::size_t size, std::vector<uint8_t>& data, std::vector<uint8_t>& replies) {
        for (std::size_t i = 0; i < size; ++i) {
            if (state_ == State::Data) {   // the common case: a run of plain bytes at once
                const void* command = std::memchr(wire + i, IAC, size - i);
                const std::size_t end = command != nullptr ? static_cast<std::size_t>(static_cast<const uint8_t*>(command) - wire) : size;
                data.insert(data.end(), wire + i, wire + end);
                if (end == size) return;
                i = end;
                state_ = State::Command;
                continue;
            }
            Step(wire[i], data, replies);
        }
    }

private:
    enum class State { Data, Command, Option, Subnegotiation, SubnegotiationCommand };

    void Step(uint8_t byte, std::vector<uint8_t>& data, std::vector<uint8_t>& replies) {
        switch (state_) {
        case State::Command:
            if (byte == IAC) data.push_back(IAC);
            if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
                verb_ = byte;
                state_ = State::Option;
            } else {
                state_ = byte == SB ? State::Subnegotiation : State::Data;
            }
            break;
        case State::Option:
            Answer(byte, replies);
            state_ = State::Data;
            break;
        case State::Subnegotiation:
            if (byte == IAC) state_ = State::SubnegotiationCommand;
            break;
        case State::SubnegotiationCommand:
            state_ = byte == SE ? State::Data : State::Subnegotiation;
            break;
        case State::Data:
            break;
        }
    }

    // Each option is answered once, so two parties can never loop.
    void Answer(uint8_t option, std::vector<uint8_t>& replies) {
        constexpr uint8_t OPTION_BINARY = 0, OPTION_ECHO = 1, OPTION_SUPPRESS_GO_AHEAD = 3;
        const bool offered = verb_ == WILL, asked = verb_ == DO;
        if (!offered && !asked) return;
        bool& answered = (offered ? answeredWill_ : answeredDo_)[option];
        if (answered) return;
        answered = true;
        const bool agree = option == OPTION_BINARY || option == OPTION_SUPPRESS_GO_AHEAD || (offered && option == OPTION_ECHO);
        const uint8_t reply = offered ? (agree ? DO : DONT) : (agree ? WILL : WONT);
        replies.insert(replies.end(), {IAC, reply, option});
    }

    State state_ = State::Data;
    uint8_t verb_ = 0;
    bool answeredWill_[256] = {}, answeredDo_[256] = {};
};

// A telnet client (or, raw, a plain pipe) between the sender's connection
// `wire` and rz's `plain` end.
class TelnetClient : public RelayThreads {
public:
    TelnetClient(int wire, int plain, bool telnet) : RelayThreads(wire, plain) {
        threads_.emplace_back([this, wire, plain, telnet] { Inward(wire, plain, telnet); });
        threads_.emplace_back([this, wire, plain, telnet] { Outward(plain, wire, telnet); });
    }
    ~TelnetClient() { Join(); }   // before the mutex the threads use goes

private:
    static constexpr std::size_t CHUNK = 65536;

    void Inward(int wire, int plain, bool telnet) {
        TelnetClientDecoder decoder;
        std::vector<uint8_t> buffer(CHUNK), data, replies;
        for (;;) {
            const ssize_t got = Receive(wire, buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            data.clear();
            replies.clear();
            if (telnet) {
                decoder.Feed(buffer.data(), static_cast<std::size_t>(got), data, replies);
            } else {
                data.assign(buffer.data(), buffer.data() + got);
            }
            if (!replies.empty() && !SendToWire(wire, replies)) break;
            if (!SendAll(plain, data.data(), data.size())) {
                shutdown(wire, SHUT_RD);
                return;
            }
        }
        shutdown(plain, SHUT_WR);
    }

    void Outward(int plain, int wire, bool telnet) {
        std::vector<uint8_t> buffer(CHUNK), framed;
        for (;;) {
            const ssize_t got = Receive(plain, buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            framed.clear();
            for (ssize_t i = 0; i < got; ++i) {
                framed.push_back(buffer[static_cast<std::size_t>(i)]);
                if (telnet && buffer[static_cast<std::size_t>(i)] == TelnetClientDecoder::IAC) framed.push_back(TelnetClientDecoder::IAC);
            }
            if (!SendToWire(wire, framed)) {
                shutdown(plain, SHUT_RD);
                return;
            }
        }
        std::lock_guard<std::mutex> lock(wireWrites_);
        shutdown(wire, SHUT_WR);
    }

    // Both directions write to the wire (data one way, negotiation answers
    // the other); whole writes, or an answer could split a doubled IAC.
    bool SendToWire(int wire, const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> lock(wireWrites_);
        return SendAll(wire, bytes.data(), bytes.size());
    }

    std::mutex wireWrites_;
};

}  // namespace zbench
