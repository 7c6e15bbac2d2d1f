// Throughput and wake-up delay of a loopback TCP line: the line is driven as
// a driver would (offer bytes, take what is there, yield when nothing moved)
// and a peer thread on a plain blocking socket reads or writes the far end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/idle.h"
#include "platform/lines/line_backend.h"
#include "platform/lines/tcp_line.h"

namespace {

// Measures a TCP line over loopback from inside one process. LoopbackLine builds a listening line
// and connects a plain socket to it; each benchmark then drives the line on its own thread while a
// helper thread works the socket. The two threads share the socket descriptor and, in the
// throughput runs, a stop flag. A helper must be joined before its LoopbackLine goes, because the
// destructor closes that descriptor.
double NowSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Owns both ends of one connection; the constructor returns only once the line reports carrier.
struct LoopbackLine {
    std::unique_ptr<platform::LineBackend> line;
    int peer = -1;

    explicit LoopbackLine(const std::string& options) {
        std::string error;
        line = platform::MakeLineBackend("tcp-listen:127.0.0.1:0" + options, error);
        // Port 0 in the description lets the kernel pick a free port, so the real number has to be
        // read back before connecting.
        const int port = static_cast<platform::TcpLine&>(*line).LocalPort();
        peer = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The kernel can complete the connect before the line has accepted it, so wait for
        // carrier.
        while (!line->CarrierDetect()) {
            platform::YieldTimeSlice();
        }
    }
    ~LoopbackLine() {
        ::shutdown(peer, SHUT_WR);
        // Does nothing after BM_LineSend, which has already dropped the line.
        line.reset();
        ::close(peer);
    }
};

// The flag is looked at only between reads; end of stream or an error also ends the loop.
void Drain(int fd, std::atomic<bool>& stop) {
    std::vector<uint8_t> sink(1 << 16);
    while (!stop && ::read(fd, sink.data(), sink.size()) > 0) {
    }
}

// Line to peer, in chunks of the given size per Send.
void BM_LineSend(benchmark::State& state, const std::string& options, long baud) {
    LoopbackLine loop(options);
    loop.line->SetLineFormat(baud, 8, 0, 1);
    std::atomic<bool> stop{false};
    std::thread reader(Drain, loop.peer, std::ref(stop));
    const std::vector<uint8_t> chunk(static_cast<std::size_t>(state.range(0)), 0x5A);
    long long bytes = 0;
    for (auto _ : state) {
        const std::size_t put = loop.line->Send(chunk.data(), chunk.size());
        bytes += static_cast<long long>(put);
        // The part not taken is not resent. The next round offers a whole chunk again, which is
        // harmless as every byte is 0x5A.
        if (put < chunk.size()) {
            platform::YieldTimeSlice();
        }
    }
    state.SetBytesProcessed(bytes);
    if (baud > 0 && options.find("paced") != std::string::npos) {
        // Ten bits per character: 115200 baud gives 11520 bytes a second, so 11520 bytes sent in
        // one second reads as 100 percent.
        state.counters["line_rate_percent"] = benchmark::Counter(
            static_cast<double>(bytes) * 100.0 / (static_cast<double>(baud) / 10.0), benchmark::Counter::kIsRate);
    }
    // The reader may be blocked in read, where it cannot see the flag; shutting down the receiving
    // side ends that read so the join can return.
    stop = true;
    ::shutdown(loop.peer, SHUT_RD);
    loop.line.reset();
    reader.join();
}

// Peer to line.
void BM_LineReceive(benchmark::State& state) {
    LoopbackLine loop("");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::vector<uint8_t> chunk(1 << 16, 0xA5);
        while (!stop && ::write(loop.peer, chunk.data(), chunk.size()) > 0) {
        }
    });
    std::vector<uint8_t> buffer(static_cast<std::size_t>(state.range(0)));
    long long bytes = 0;
    for (auto _ : state) {
        const std::size_t got = loop.line->Receive(buffer.data(), buffer.size());
        bytes += static_cast<long long>(got);
        if (got == 0) {
            platform::YieldTimeSlice();
        }
    }
    state.SetBytesProcessed(bytes);
    stop = true;
    ::shutdown(loop.peer, SHUT_RDWR);
    writer.join();
}

// From the peer's write of one byte to the yield returning with it.
void BM_WakeUpDelay(benchmark::State& state) {
    LoopbackLine loop("");
    for (auto _ : state) {
        std::atomic<double> sentAt{0};
        std::thread sender([&] {
            ::usleep(2000);
            // Stamped before the write, so the time is set by the time the byte can arrive, and
            // the delay includes the write call.
            sentAt = NowSeconds();
            const uint8_t byte = 1;
            (void)!::write(loop.peer, &byte, 1);
        });
        uint8_t got = 0;
        while (loop.line->Receive(&got, 1) == 0) {
            platform::YieldTimeSlice();
        }
        const double delay = NowSeconds() - sentAt;
        sender.join();
        // Leaves thread start, the 2 ms sleep and the join out of the reported time.
        state.SetIterationTime(delay);
    }
}

BENCHMARK_CAPTURE(BM_LineSend, unpaced_raw, std::string(""), 0L)->Arg(1)->Arg(4096)->UseRealTime();
BENCHMARK_CAPTURE(BM_LineSend, unpaced_telnet, std::string(":telnet"), 0L)->Arg(4096)->UseRealTime();
BENCHMARK_CAPTURE(BM_LineSend, paced_115200, std::string(",paced"), 115200L)->Arg(16)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_LineReceive)->Arg(1)->Arg(4096)->UseRealTime();
// With a fixed count the unreported sleeps add up to at least 0.4 s.
BENCHMARK(BM_WakeUpDelay)->UseManualTime()->Iterations(200);

}  // namespace
