// The door's key wait through the serial layer: ByteReady and a yield per
// pass, as the runtime waits for a caller's key. Measured: the delay from
// the peer writing one byte to ByteReady seeing it (raw and telnet, the FIFO
// off and on), the time until a whole ESC [ A sequence sent in one write is
// in the receive ring once the first byte shows, and the processor time the
// wait uses while nothing arrives.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "bench/uart_bench_link.h"

namespace {

using bench_link::LinkOptions;
using bench_link::NowSeconds;
using bench_link::UartLink;

LinkOptions Options(bool telnet, bool fifo) {
    LinkOptions options;
    options.telnet = telnet;
    options.fifo = fifo;
    return options;
}

void WaitForKey(Port port) {
    while (!ByteReady(port)) platform::YieldTimeSlice();
}

void TakeAll(Port port) {
    uint8_t byte = 0;
    while (ByteReady(port)) GetByte(port, byte);
}

// Counters: mean (the reported time), 90th percentile and worst delay in
// microseconds over the iterations.
void ReportDelays(benchmark::State& state, std::vector<double>& delays) {
    if (delays.empty()) return;
    std::sort(delays.begin(), delays.end());
    state.counters["p90_us"] = delays[delays.size() * 9 / 10] * 1e6;
    state.counters["max_us"] = delays.back() * 1e6;
}

// The peer writes `bytes` at a random moment 1 to 3 ms after the door has
// started waiting; the iteration's time is from that write until ByteReady
// (and, for several bytes, until all of them are in the ring).
void MeasureArrival(benchmark::State& state, const LinkOptions& options, const std::vector<uint8_t>& bytes) {
    UartLink link(options);
    std::mt19937 random(7);
    std::vector<double> delays;
    for (auto _ : state) {
        std::atomic<double> writtenAt{0};
        const int pauseUs = 1000 + static_cast<int>(random() % 2000);
        std::thread typist([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
            writtenAt = NowSeconds();
            (void)!::write(link.peer, bytes.data(), bytes.size());
        });
        WaitForKey(link.port);
        const double seenAt = NowSeconds();
        const bool whole = link.port->InCount >= bytes.size();
        typist.join();
        if (!whole) state.SkipWithError("the sequence was not whole when its first byte showed");
        delays.push_back(seenAt - writtenAt);
        state.SetIterationTime(seenAt - writtenAt);
        TakeAll(link.port);
    }
    ReportDelays(state, delays);
}

void BM_KeyDelay(benchmark::State& state, bool telnet, bool fifo) {
    MeasureArrival(state, Options(telnet, fifo), {'x'});
}

void BM_ArrowKeyDelay(benchmark::State& state, bool telnet, bool fifo) {
    MeasureArrival(state, Options(telnet, fifo), {27, '[', 'A'});
}

// A few seconds of waiting with a connected caller who types nothing.
void BM_IdleWaitCpu(benchmark::State& state, bool telnet) {
    UartLink link(Options(telnet, false));
    constexpr double SECONDS = 3.0;
    for (auto _ : state) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const double start = NowSeconds();
        long passes = 0;
        while (NowSeconds() - start < SECONDS) {
            (void)ByteReady(link.port);
            platform::YieldTimeSlice();
            ++passes;
        }
        const double wall = NowSeconds() - start;
        getrusage(RUSAGE_SELF, &after);
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                           seconds(before.ru_stime);
        state.counters["cpu_percent"] = cpu / wall * 100.0;
        state.counters["passes_per_second"] = static_cast<double>(passes) / wall;
    }
}

BENCHMARK_CAPTURE(BM_KeyDelay, raw_fifo_off, false, false)->UseManualTime()->Iterations(200);
BENCHMARK_CAPTURE(BM_KeyDelay, raw_fifo_on, false, true)->UseManualTime()->Iterations(200);
BENCHMARK_CAPTURE(BM_KeyDelay, telnet_fifo_off, true, false)->UseManualTime()->Iterations(200);
BENCHMARK_CAPTURE(BM_KeyDelay, telnet_fifo_on, true, true)->UseManualTime()->Iterations(200);
BENCHMARK_CAPTURE(BM_ArrowKeyDelay, raw_fifo_off, false, false)->UseManualTime()->Iterations(200);
BENCHMARK_CAPTURE(BM_ArrowKeyDelay, raw_fifo_on, false, true)->UseManualTime()->Iterations(200);
BENCHMARK_CAPTURE(BM_ArrowKeyDelay, telnet_fifo_on, true, true)->UseManualTime()->Iterations(200);
BENCHMARK_CAPTURE(BM_IdleWaitCpu, raw, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleWaitCpu, telnet, true)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
