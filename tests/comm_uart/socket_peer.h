// The far end of a real connection for end-to-end tests: one end of a
// socketpair is handed to the emulated COM port ("fd:N,N"), the other is
// served by two threads that send a block of bytes and collect what comes
// back, the way a caller's terminal program would.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

inline std::vector<uint8_t> RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator() & 0xFF);
    return bytes;
}

class SocketPeer {
public:
    SocketPeer(std::vector<uint8_t> toSend, std::size_t toReceive) : toSend_(std::move(toSend)) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
        lineFd_ = fds_[1] >= 0 ? dup(fds_[1]) : -1;   // the line's own copy, whatever it does with it
        received_.reserve(toReceive);
        toReceive_ = toReceive;
    }
    // Starts sending and receiving (once the port is open: what a UART
    // holds when it is opened is discarded, as on the real machine).
    void Start() {
        writer_ = std::thread([this] { WriteAll(); });
        reader_ = std::thread([this] { ReadUpTo(toReceive_); });
    }
    ~SocketPeer() {
        if (fds_[0] >= 0) shutdown(fds_[0], SHUT_RDWR);   // unblocks the threads if the test gave up
        Finish();
        if (fds_[1] >= 0) close(fds_[1]);
    }

    // The line description for the door's end.
    std::string LineDescription() const {
        return "fd:" + std::to_string(lineFd_) + "," + std::to_string(lineFd_);
    }
    bool Ready() const { return fds_[0] >= 0; }

    // Waits for both threads; afterwards Received() is complete.
    void Finish() {
        if (writer_.joinable()) writer_.join();
        if (reader_.joinable()) reader_.join();
        if (fds_[0] >= 0) close(fds_[0]);
        fds_[0] = -1;
    }
    const std::vector<uint8_t>& Received() const { return received_; }
    std::size_t ReceivedCount() const { return receivedCount_.load(); }

private:
    void WriteAll() {
        std::size_t at = 0;
        while (at < toSend_.size()) {
            const ssize_t written = write(fds_[0], toSend_.data() + at, std::min<std::size_t>(8192, toSend_.size() - at));
            if (written <= 0) return;
            at += static_cast<std::size_t>(written);
        }
    }
    void ReadUpTo(std::size_t count) {
        uint8_t buffer[8192];
        while (received_.size() < count) {
            const ssize_t got = read(fds_[0], buffer, sizeof buffer);
            if (got <= 0) return;
            received_.insert(received_.end(), buffer, buffer + got);
            receivedCount_.store(received_.size());
        }
    }

    int fds_[2] = {-1, -1};
    int lineFd_ = -1;
    std::vector<uint8_t> toSend_;
    std::size_t toReceive_ = 0;
    std::vector<uint8_t> received_;
    std::atomic<std::size_t> receivedCount_{0};
    std::thread writer_;
    std::thread reader_;
};
