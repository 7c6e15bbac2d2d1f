// Sustained throughput of the serial layer: bytes from the door's PutByte,
// PutBlock and PutBlockDirect through the UART driver, its interrupt handler
// and the emulated 16550A to a loopback TCP peer, and bytes the peer sends
// read back with GetByte; unpaced and paced at 115,200 bps, raw and telnet,
// the FIFO off and on. The same through the resident FOSSIL driver: PutByte
// with the door's options (a status call and a waiting send, functions 03h
// and 01h, per byte), PutBlock with the no-wait send (one function 0Bh call
// per byte), and GetByte. An iteration moves a block end to end: a sending
// iteration ends when the peer has the block's last byte, a receiving one
// when the door has taken it, so buffers on the way cannot flatter a figure.
// The peer checks every byte it gets, and the door every byte it takes
// (counter "mismatches", always 0).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/uart_bench_link.h"
#include "comm/block_writes.h"

namespace {

using bench_link::LinkOptions;
using bench_link::PatternByte;
using bench_link::UartLink;

constexpr uint64_t UNPACED_BLOCK = 4u << 20;
constexpr uint64_t PACED_BLOCK = 11520;   // one second of 115,200 bps 8N1
constexpr double PACED_CHARACTERS_PER_SECOND = 115200.0 / 10;

enum class Writer { PutByte, PutBlock, PutBlockDirect };
enum class Driver { Uart, Fossil, FossilNoWait };

LinkOptions Options(bool telnet, bool paced, bool fifo, Driver driver = Driver::Uart) {
    LinkOptions options;
    options.telnet = telnet;
    options.paced = paced;
    options.fifo = fifo;
    options.fossil = driver != Driver::Uart;
    return options;
}

void ReportLineRate(benchmark::State& state, double bytes, bool paced) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (paced) {
        state.counters["line_rate_percent"] =
            benchmark::Counter(bytes * 100.0 / PACED_CHARACTERS_PER_SECOND, benchmark::Counter::kIsRate);
    }
}

// The door's output primitive: wait (yielding) for room, then one PutByte.
void SendByPutByte(Port port, uint64_t& next, uint64_t end) {
    while (next < end) {
        while (!TransmitReady(port)) platform::YieldTimeSlice();
        PutByte(port, PatternByte(next++));
    }
}

// Blocks of up to 256 bytes, each written once the ring has room for it.
void SendByBlocks(Port port, uint64_t& next, uint64_t end, Writer writer) {
    constexpr uint16_t BLOCK = 256;
    uint8_t block[BLOCK];
    while (next < end) {
        const uint16_t length = static_cast<uint16_t>(std::min<uint64_t>(BLOCK, end - next));
        for (uint16_t i = 0; i < length; ++i) block[i] = PatternByte(next + i);
        while (OutBufferFree(port) < length) platform::YieldTimeSlice();
        uint16_t sent = 0;
        if (writer == Writer::PutBlock)
            PutBlock(port, block, length, sent);
        else
            PutBlockDirect(port, block, length, sent);
        next += sent;
    }
}

void BM_Send(benchmark::State& state, Writer writer, bool telnet, bool paced, Driver driver = Driver::Uart) {
    UartLink link(Options(telnet, paced, true, driver));
    if (driver == Driver::FossilNoWait) ClearPortOptions(link.port, OPT_FOSSIL_WAIT_SEND);
    bench_link::PeerSink sink(link.peer);
    const uint64_t block = paced ? PACED_BLOCK : UNPACED_BLOCK;
    uint64_t next = 0;
    for (auto _ : state) {
        const uint64_t end = next + block;
        if (writer == Writer::PutByte)
            SendByPutByte(link.port, next, end);
        else
            SendByBlocks(link.port, next, end, writer);
        link.MoveOnUntil([&] { return sink.Received() >= end; });
    }
    ReportLineRate(state, static_cast<double>(next), paced);
    state.counters["mismatches"] = static_cast<double>(sink.Mismatches());
}

// The door takes what the ring holds and yields when it is empty.
void BM_Receive(benchmark::State& state, bool telnet, bool paced, bool fifo, Driver driver = Driver::Uart) {
    UartLink link(Options(telnet, paced, fifo, driver));
    bench_link::PeerSource source(link.peer);
    const uint64_t block = paced ? PACED_BLOCK : UNPACED_BLOCK;
    uint64_t taken = 0;
    uint64_t mismatches = 0;
    for (auto _ : state) {
        const uint64_t end = taken + block;
        source.Request(block);
        while (taken < end) {
            bool any = false;
            while (ByteReady(link.port)) {
                uint8_t byte = 0;
                GetByte(link.port, byte);
                if (byte != PatternByte(taken) || PortStatus != 0) ++mismatches;
                ++taken;
                any = true;
            }
            if (!any) platform::YieldTimeSlice();
        }
    }
    ReportLineRate(state, static_cast<double>(taken), paced);
    state.counters["mismatches"] = static_cast<double>(mismatches);
}

// Both directions at once, as a file transfer with acknowledgements or a
// chat loads the line: the door sends and receives the same block size.
void BM_BothWays(benchmark::State& state, bool telnet) {
    UartLink link(Options(telnet, false, true));
    bench_link::PeerSink sink(link.peer);
    bench_link::PeerSource source(link.peer);
    uint64_t sent = 0, taken = 0, mismatches = 0;
    for (auto _ : state) {
        const uint64_t end = sent + UNPACED_BLOCK;
        source.Request(UNPACED_BLOCK);
        while (sent < end || taken < end) {
            bool moved = false;
            while (sent < end && TransmitReady(link.port)) {
                PutByte(link.port, PatternByte(sent++));
                moved = true;
            }
            while (ByteReady(link.port)) {
                uint8_t byte = 0;
                GetByte(link.port, byte);
                if (byte != PatternByte(taken)) ++mismatches;
                ++taken;
                moved = true;
            }
            if (!moved) platform::YieldTimeSlice();
        }
        link.MoveOnUntil([&] { return sink.Received() >= end; });
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent + taken));
    state.counters["mismatches"] = static_cast<double>(mismatches + sink.Mismatches());
}

#define SEND_CASES(name, writer)                                                                       \
    BENCHMARK_CAPTURE(BM_Send, name##_raw, writer, false, false)->UseRealTime()->MinTime(1.0);        \
    BENCHMARK_CAPTURE(BM_Send, name##_telnet, writer, true, false)->UseRealTime()->MinTime(1.0);      \
    BENCHMARK_CAPTURE(BM_Send, name##_paced_raw, writer, false, true)->UseRealTime()->Iterations(3);  \
    BENCHMARK_CAPTURE(BM_Send, name##_paced_telnet, writer, true, true)->UseRealTime()->Iterations(3)

SEND_CASES(PutByte, Writer::PutByte);
SEND_CASES(PutBlock, Writer::PutBlock);
SEND_CASES(PutBlockDirect, Writer::PutBlockDirect);

BENCHMARK_CAPTURE(BM_Receive, raw_fifo_off, false, false, false)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Receive, raw_fifo_on, false, false, true)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Receive, telnet_fifo_off, true, false, false)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Receive, telnet_fifo_on, true, false, true)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Receive, paced_raw_fifo_on, false, true, true)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Receive, paced_telnet_fifo_on, true, true, true)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Receive, paced_raw_fifo_off, false, true, false)->UseRealTime()->Iterations(3);

BENCHMARK_CAPTURE(BM_Send, Fossil_PutByte_raw, Writer::PutByte, false, false, Driver::Fossil)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Send, Fossil_PutByte_telnet, Writer::PutByte, true, false, Driver::Fossil)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Send, Fossil_PutBlock_nowait_raw, Writer::PutBlock, false, false, Driver::FossilNoWait)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Send, Fossil_PutByte_paced_raw, Writer::PutByte, false, true, Driver::Fossil)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Receive, Fossil_raw, false, false, false, Driver::Fossil)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Receive, Fossil_paced_raw, false, true, false, Driver::Fossil)->UseRealTime()->Iterations(3);

BENCHMARK_CAPTURE(BM_BothWays, raw, false)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_BothWays, telnet, true)->UseRealTime()->MinTime(1.0);

}  // namespace
