// A door's serial link for the serial-layer benchmarks: an emulated PC whose
// COM1 (a 16550A at 3F8h, IRQ 4) is wired to a loopback TCP line
// "tcp:127.0.0.1:PORT[:telnet][,paced]", the port opened as the door opens
// it, through the UART driver (5000-byte rings, RTS/CTS flow control at
// 4000/500) or through the resident FOSSIL driver (the door's FOSSIL port
// options, hardware flow control on), and the far end: a plain blocking
// socket the benchmark accepted and that peer threads read or write. With
// telnet the peer agrees to the door's opening negotiation, as a caller's
// terminal program does, so both directions run in BINARY.
//
// Every byte takes the real road: driver operations, the interrupt handler
// and the UART model (or interrupt 14h and the resident driver's buffers),
// the line backend and the kernel's socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comm/fossil_driver.h"
#include "comm/port.h"
#include "comm/uart_driver.h"
#include "platform/idle.h"
#include "platform/lines/kernel_wait.h"
#include "platform/lines/tcp_line.h"
#include "platform/lines/telnet_codec.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"

namespace bench_link {

inline double NowSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The byte at position i of every stream: never IAC, so a telnet line
// carries it one to one and the far end can check every byte.
inline uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>(i % 251); }

struct LinkOptions {
    bool telnet = false;
    bool paced = false;
    bool fifo = false;          // 16550A FIFO on (trigger 14) as the host left it
    long baud = 115200;
    bool fossil = false;        // through the resident FOSSIL driver instead of the UART driver
};

// Door-side settings, as the runtime opens the caller's port.
inline constexpr uint16_t RING_SIZE = 5000;
inline constexpr uint16_t HARD_STOP_AT = 4000;
inline constexpr uint16_t HARD_RESUME_AT = 500;
inline constexpr uint16_t HARD_FLOW_OPTIONS = 10;   // RTS follows the receive ring; sending waits on CTS
inline constexpr uint16_t DOOR_FOSSIL_OPTIONS = OPT_FOSSIL_WAIT_SEND | OPT_FOSSIL_ADJUST;

class UartLink {
public:
    explicit UartLink(const LinkOptions& options) {
        const int listener = Listen();
        pc::MachineDescription machine;
        pc::ComPortDescription com;
        com.line.baud = options.baud;
        com.line.fifoOn = options.fifo;
        com.line.fifoTrigger = 14;
        com.lineDescription = "tcp:127.0.0.1:" + std::to_string(listenPort_) + (options.telnet ? ":telnet" : "") +
                              (options.paced ? ",paced" : "");
        machine.comPorts = {com};
        if (options.fossil) machine.fossilPorts = {1};
        pc::ResetMachine(machine);
        if (options.fossil)
            InstallFossilDriver();
        else
            InstallUartDriver();
        PortStatus = 0;
        OpenPortKeepLine(port, 0, RING_SIZE, RING_SIZE);   // the first register access connects the line
        if (PortStatus != 0) throw std::runtime_error("open failed: " + std::to_string(PortStatus));
        if (options.fossil) SetPortOptions(port, DOOR_FOSSIL_OPTIONS);
        EnableHardwareFlow(port, HARD_STOP_AT, HARD_RESUME_AT, HARD_FLOW_OPTIONS);
        peer = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        if (peer < 0) throw std::runtime_error("no connection");
        if (options.telnet) AgreeTelnet();
    }

    ~UartLink() {
        if (port != nullptr) ClosePort(port);
        ::shutdown(peer, SHUT_WR);
        pc::ResetMachine(pc::MachineDescription{});   // closes the line (an orderly hang-up)
        ::close(peer);
    }

    UartLink(const UartLink&) = delete;
    UartLink& operator=(const UartLink&) = delete;

    // Lets the tail of what the door sent reach the peer: the port's rings
    // and the line's queue are moved on without the door's tick-long sleep,
    // which would only measure the yield's timeout. The resident FOSSIL
    // driver moves its buffer on at each call, so a status call is made.
    template <typename Done>
    void MoveOnUntil(Done done) {
        while (!done()) {
            if (!port->OwnRings) {
                (void)ReadLineStatus(port);
                platform::WaitForLineEvents(100);
            } else if (port->OutCount > 0) {
                platform::YieldTimeSlice();
            } else {
                pc::DeliverPendingInterrupts();
                platform::WaitForLineEvents(100);
            }
        }
    }

    Port port = nullptr;
    int peer = -1;

private:
    int Listen() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        listenPort_ = ntohs(address.sin_port);
        return listener;
    }

    // Reads the door's opening negotiation and accepts every offer and
    // request in it; returns once both sides are in BINARY.
    void AgreeTelnet() {
        using namespace platform::telnet;
        std::vector<uint8_t> opening;
        while (opening.size() < 15) {
            platform::YieldTimeSlice();
            pollfd ready{peer, POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0) continue;
            uint8_t chunk[64];
            const ssize_t got = ::read(peer, chunk, sizeof chunk);
            if (got <= 0) throw std::runtime_error("telnet opening lost");
            opening.insert(opening.end(), chunk, chunk + got);
        }
        std::vector<uint8_t> answers;
        for (std::size_t i = 0; i + 2 < opening.size(); i += 3) {
            const uint8_t verb = opening[i + 1];
            answers.insert(answers.end(), {IAC, static_cast<uint8_t>(verb == WILL ? DO : WILL), opening[i + 2]});
        }
        if (::write(peer, answers.data(), answers.size()) != static_cast<ssize_t>(answers.size()))
            throw std::runtime_error("telnet answer lost");
        const auto* line = dynamic_cast<const platform::TcpLine*>(pc::ComLine(0));
        while (!(line->Telnet()->WeWill(OPTION_BINARY) && line->Telnet()->PeerWill(OPTION_BINARY)))
            platform::YieldTimeSlice();
    }

    int listenPort_ = 0;
};

// Reads everything the door sends, checks it against the pattern and counts
// it; stops when the door hangs up.
class PeerSink {
public:
    explicit PeerSink(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~PeerSink() {
        ::shutdown(fd_, SHUT_RD);
        thread_.join();
    }
    uint64_t Received() const { return received_.load(std::memory_order_acquire); }
    uint64_t Mismatches() const { return mismatches_.load(); }

private:
    void Run() {
        std::vector<uint8_t> buffer(1 << 16);
        uint64_t at = 0;
        for (;;) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got <= 0) return;
            for (ssize_t i = 0; i < got; ++i)
                if (buffer[static_cast<std::size_t>(i)] != PatternByte(at + static_cast<uint64_t>(i))) ++mismatches_;
            at += static_cast<uint64_t>(got);
            received_.store(at, std::memory_order_release);
        }
    }
    int fd_;
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> mismatches_{0};
    std::thread thread_;
};

// Writes the pattern to the door as the benchmark asks for more.
class PeerSource {
public:
    explicit PeerSource(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~PeerSource() {
        stop_ = true;
        requested_.fetch_add(1);
        requested_.notify_one();
        ::shutdown(fd_, SHUT_WR);
        thread_.join();
    }
    void Request(uint64_t count) {
        requested_.fetch_add(count);
        requested_.notify_one();
    }

private:
    void Run() {
        std::vector<uint8_t> chunk(1 << 16);
        uint64_t written = 0;
        while (!stop_) {
            const uint64_t wanted = requested_.load();
            if (written >= wanted) {
                requested_.wait(wanted);
                continue;
            }
            const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), wanted - written));
            for (std::size_t i = 0; i < count; ++i) chunk[i] = PatternByte(written + i);
            const ssize_t put = ::write(fd_, chunk.data(), count);
            if (put <= 0) return;
            written += static_cast<uint64_t>(put);
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> requested_{0};
    std::thread thread_;
};

}  // namespace bench_link
