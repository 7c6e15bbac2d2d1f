// What the far end of a line does in these tests, on a plain blocking
// descriptor: send a reproducible pattern, take in bytes and hash them, echo.
// Shared by the tests (peer threads) and the line_peer helper process. With
// `telnet` the peer speaks the wire form: it doubles IAC when sending and
// undoubles it when receiving (after skipping the server's opening
// negotiation, which it answers so that BINARY is in force both ways).
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace line_test {

inline std::vector<uint8_t> Pattern(std::size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed == 0 ? 1 : seed;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 11);
    }
    return bytes;
}

inline uint64_t Hash(const uint8_t* bytes, std::size_t count, uint64_t hash = 14695981039346656037ULL) {
    for (std::size_t i = 0; i < count; ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ULL;
    }
    return hash;
}

inline bool WriteAll(int fd, const uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

inline std::vector<uint8_t> Doubled(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> wire;
    wire.reserve(data.size() + data.size() / 128);
    for (uint8_t byte : data) {
        wire.push_back(byte);
        if (byte == 255) wire.push_back(255);
    }
    return wire;
}

// The peer's answer to the server's WILL ECHO, WILL SGA, WILL BINARY,
// DO BINARY, DO SGA: agree to all of it.
inline const std::vector<uint8_t>& TelnetClientAnswer() {
    static const std::vector<uint8_t> answer = {255, 253, 1, 255, 253, 3, 255, 253, 0, 255, 251, 0, 255, 251, 3};
    return answer;
}
inline constexpr std::size_t TELNET_OPENING_SIZE = 15;

// Reads until `dataCount` data bytes have come (or the line ends); returns
// their hash, and in `wireCount` how many bytes were on the wire. On a telnet
// line a doubled 0xFF is one data byte, and the server's opening (when
// `skipOpening`) is no data at all.
struct Received {
    uint64_t hash = Hash(nullptr, 0);
    std::size_t dataCount = 0;
    std::size_t wireCount = 0;
    bool ended = false;
};

inline Received ReceiveData(int fd, std::size_t dataCount, bool telnet, bool skipOpening = true) {
    Received got;
    uint8_t chunk[65536];
    bool pendingIac = false;
    std::size_t skip = telnet && skipOpening ? TELNET_OPENING_SIZE : 0;
    while (got.dataCount < dataCount) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            got.ended = true;
            break;
        }
        got.wireCount += static_cast<std::size_t>(n);
        for (ssize_t i = 0; i < n; ++i) {
            uint8_t byte = chunk[i];
            if (skip > 0) {
                --skip;
                continue;
            }
            if (telnet && byte == 255 && !pendingIac) {
                pendingIac = true;
                continue;
            }
            pendingIac = false;
            got.hash = Hash(&byte, 1, got.hash);
            ++got.dataCount;
        }
    }
    return got;
}

// What arrives on `fd` within `waitMs` (less when `count` bytes came).
inline std::string ReadFor(int fd, std::size_t count, int waitMs) {
    std::string got;
    while (got.size() < count) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, waitMs) <= 0) break;
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// Copies everything back until the input ends.
inline void Echo(int fd) {
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !WriteAll(fd, chunk, static_cast<std::size_t>(n))) return;
    }
}

}  // namespace line_test
