// Z-modem downloads side by side: zmodem_send (through the emulated UART
// and through the resident FOSSIL driver) and Debian's sz, each sending a
// file to Debian's rz. A run is one whole transfer, timed from the sender's
// start to the end of both programs; the received file's SHA-256 must
// equal the sent one's, or the benchmark stops with an error.
//
// BM_Pair: a file of random bytes over a socket pair, TCP loopback, a pty
// (the sender on the raw slave, rz on the master) or a telnet connection
// (a telnet client relay in front of rz; sz, which speaks no telnet, goes
// through the same relay raw). Each repetition is one pair: an sz run over
// the path, then the zmodem_send run. Its counters are that pair's: speeds,
// sender processor time per MiB and the ratios vs_sz (sz's time over
// ours: above 1 is faster than sz) and cpu_vs_sz (our CPU over sz's).
// The figure to read is the median over the repetitions of each pair's
// ratio (the "median" aggregate of the counter, or from the per-repetition
// entries of --benchmark_out).
//
// BM_Paced: a file of PACED_SECONDS of line time at 115,200 bps 8N1 (text
// or random bytes), as efficiency: file bytes a second over the line's
// 11,520 characters, in percent. Each repetition runs sz, then the UART
// and the FOSSIL sender through one pacing relay (the same line for all
// three), then both senders on the runtime's own paced line (what the
// door's callers get); *_minus_sz counters are ours minus sz's in
// percentage points, within the repetition.
//
// MORVAK_BENCH_TRANSFER_MIB sets BM_Pair's file size (default 32),
// MORVAK_BENCH_PACED_SECONDS the paced file's line time (default 10),
// MORVAK_BENCH_REPETITIONS the repetitions of each case (default 5) and
// MORVAK_BENCH_TCP_NODELAY (default 0) Nagle's algorithm on the TCP ends
// the benchmark makes (below).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>

#include <memory>

#include "zmodem_bench_processes.h"
#include "zmodem_bench_relays.h"

namespace {

using zbench::Clock;

const long FILE_MIB = zbench::EnvNumber("MORVAK_BENCH_TRANSFER_MIB", 32, 1);
const long PACED_SECONDS = zbench::EnvNumber("MORVAK_BENCH_PACED_SECONDS", 10, 1);
const int REPETITIONS = static_cast<int>(zbench::EnvNumber("MORVAK_BENCH_REPETITIONS", 5, 1));

enum class Sender { Sz, Uart, Fossil };
enum class Path { SocketPair, Tcp, Pty, Telnet };
// How a socket pair is paced: not at all, by the benchmark's relay (the
// same line for every sender), or by the runtime's own paced line.
enum class Pace { None, Relay, OwnLine };

// Set when a transfer failed: the program's exit status then says so
// (Google Benchmark itself reports a skipped case and exits 0).
bool aTransferFailed = false;

void Fail(benchmark::State& state, const std::string& why) {
    aTransferFailed = true;
    state.SkipWithError(why.c_str());
}

struct Run {
    bool intact = false;
    double wall = 0, senderCpu = 0;
};

// ---- the connections ----------------------------------------------------------------------------

int Listen(int& port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// The TCP ends the benchmark makes (sz's, and rz's for both senders) keep
// the kernel's default, Nagle's algorithm on, as a host hands sz a plain
// socket; a sender's own choice is part of what is measured (zmodem_send's
// TCP line turns Nagle off on its end). MORVAK_BENCH_TCP_NODELAY=1 turns it
// off on the benchmark's ends too: sz then writes a segment for each of its
// small writes and spends about twice the processor time a MiB.
const bool TCP_NODELAY_ON_OUR_ENDS = zbench::EnvNumber("MORVAK_BENCH_TCP_NODELAY", 0, 0, 1) != 0;

void NoDelay(int socket) {
    if (!TCP_NODELAY_ON_OUR_ENDS) return;
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The caller's connection, or -1 when nobody came within `seconds`.
int AcceptWithin(int listener, int seconds) {
    pollfd waiting{listener, POLLIN, 0};
    const int connection = poll(&waiting, 1, seconds * 1000) == 1 ? accept(listener, nullptr, nullptr) : -1;
    close(listener);
    if (connection >= 0) NoDelay(connection);
    return connection;
}

// Both ends of a TCP loopback connection.
bool TcpPair(int ends[2]) {
    int port = 0;
    const int listener = Listen(port);
    if (listener < 0) return false;
    ends[0] = socket(AF_INET, SOCK_STREAM, 0);
    NoDelay(ends[0]);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(ends[0], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(listener);
        close(ends[0]);
        return false;
    }
    ends[1] = AcceptWithin(listener, 10);
    return ends[1] >= 0;
}

// A pty's master and its slave in raw mode (as a serial port the host
// opened and set up).
bool RawPty(int& master, int& slave) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios modes{};
    if (slave < 0 || tcgetattr(slave, &modes) != 0) return false;
    cfmakeraw(&modes);
    return tcsetattr(slave, TCSANOW, &modes) == 0;
}

// ---- one transfer ---------------------------------------------------------------------------------

zbench::Launch SenderLaunch(Sender sender, const zbench::Workspace& work, int line, const std::string& ourLine) {
    zbench::Launch launch;
    launch.cwd = work.dir;
    launch.line = line;
    if (sender == Sender::Sz) {
        launch.argv = {"sz", "-q", work.source};
        launch.onStdio = true;
        return launch;
    }
    launch.argv = {zbench::BuildDir() + "/zmodem_send"};
    if (sender == Sender::Fossil) launch.argv.push_back("--fossil");
    launch.argv.push_back(work.source);
    launch.environment = {"MORVAK_MACHINE=COM1=3F8,4,16550A,line=" + ourLine, "TZ=UTC"};
    return launch;
}

zbench::Launch ReceiverLaunch(const zbench::Workspace& work, int line) {
    return {{"rz", "-q"}, work.received, line, true, {}};
}

// The descriptors of one path, set up before the programs start: the
// sender's end (or -1 when ours connects by itself), rz's end, and the
// relay between them, if any.
struct Connection {
    int senderEnd = -1, receiverEnd = -1;
    int listener = -1;            // ours connects here (TCP, telnet)
    std::string ourLine;          // the line description zmodem_send gets
    bool relayTelnet = false, relayRaw = false, relayPaced = false;
    int relaySender = -1, relayReceiver = -1;
};

Connection Prepare(Sender sender, Path path, Pace pace) {
    Connection c;
    int ends[2] = {-1, -1};
    int port = 0;
    const bool ours = sender != Sender::Sz;
    switch (path) {
    case Path::SocketPair:
        socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        c.senderEnd = ends[0];
        c.ourLine = pace == Pace::OwnLine ? "fd:3,3,paced,baud=115200" : "fd:3,3";
        if (pace == Pace::Relay) {
            // The sender queues little ahead of the wire, as into a UART.
            const int queue = 4096;
            setsockopt(c.senderEnd, SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
            int far[2] = {-1, -1};
            socketpair(AF_UNIX, SOCK_STREAM, 0, far);
            c.relaySender = ends[1];
            c.relayReceiver = far[0];
            c.receiverEnd = far[1];
            c.relayPaced = true;
        } else {
            c.receiverEnd = ends[1];
        }
        break;
    case Path::Tcp:
        if (ours) {
            c.listener = Listen(port);
            c.ourLine = "tcp:127.0.0.1:" + std::to_string(port);
        } else if (TcpPair(ends)) {
            c.senderEnd = ends[0];
            c.receiverEnd = ends[1];
        }
        break;
    case Path::Pty:
        RawPty(c.receiverEnd, c.senderEnd);
        c.ourLine = "serial-fd:3";
        break;
    case Path::Telnet: {
        int inner[2] = {-1, -1};
        socketpair(AF_UNIX, SOCK_STREAM, 0, inner);
        c.relayReceiver = inner[0];
        c.receiverEnd = inner[1];
        if (ours) {
            c.listener = Listen(port);
            c.ourLine = "tcp:127.0.0.1:" + std::to_string(port) + ":telnet";
            c.relayTelnet = true;
        } else if (TcpPair(ends)) {
            c.senderEnd = ends[0];
            c.relaySender = ends[1];
            c.relayRaw = true;
        }
        break;
    }
    }
    return c;
}

void CloseIfOpen(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

std::unique_ptr<zbench::RelayThreads> StartRelay(Connection& c) {
    std::unique_ptr<zbench::RelayThreads> relay;
    if (c.relaySender < 0 || c.relayReceiver < 0) return relay;
    if (c.relayPaced) relay = std::make_unique<zbench::PacedLine>(c.relaySender, c.relayReceiver);
    else relay = std::make_unique<zbench::TelnetClient>(c.relaySender, c.relayReceiver, c.relayTelnet);
    c.relaySender = c.relayReceiver = -1;   // the relay owns them now
    return relay;
}

std::chrono::seconds TimeLimit(Pace pace) {
    return std::chrono::seconds(pace == Pace::None ? 120 : 60 + 3 * PACED_SECONDS);
}

// One whole transfer; `intact` only when both programs succeeded and the
// received file is the sent one.
Run Transfer(Sender sender, Path path, Pace pace, const zbench::Workspace& work) {
    work.ClearReceived();
    Run run;
    const Clock::time_point started = Clock::now();
    const Clock::time_point deadline = started + TimeLimit(pace);
    Connection c = Prepare(sender, path, pace);
    const pid_t sending = zbench::Spawn(SenderLaunch(sender, work, c.senderEnd, c.ourLine));
    CloseIfOpen(c.senderEnd);
    if (c.listener >= 0) {   // ours dials in: rz (or the relay in front of it) gets the accepted call
        const int call = AcceptWithin(c.listener, 30);
        (c.relayTelnet ? c.relaySender : c.receiverEnd) = call;
    }
    std::unique_ptr<zbench::RelayThreads> relay = StartRelay(c);
    pid_t receiving = -1;
    if (c.receiverEnd >= 0) receiving = zbench::Spawn(ReceiverLaunch(work, c.receiverEnd));
    CloseIfOpen(c.receiverEnd);
    CloseIfOpen(c.relaySender);
    CloseIfOpen(c.relayReceiver);
    const zbench::Finished sent = zbench::Wait(sending, deadline);
    const zbench::Finished got = receiving > 0 ? zbench::Wait(receiving, deadline) : zbench::Finished{};
    if (relay) relay->Join();
    run.wall = std::chrono::duration<double>(Clock::now() - started).count();
    run.senderCpu = sent.cpuSeconds;
    run.intact = sent.exitedZero && got.exitedZero && work.ReceivedIntact();
    return run;
}

const char* SenderName(Sender sender) {
    return sender == Sender::Sz ? "sz" : sender == Sender::Uart ? "zmodem_send (UART)" : "zmodem_send (FOSSIL)";
}

// ---- the benchmarks -------------------------------------------------------------------------------

void BM_Pair(benchmark::State& state, Sender sender, Path path) {
    const std::size_t bytes = static_cast<std::size_t>(FILE_MIB) << 20;
    const double mib = static_cast<double>(FILE_MIB);
    const zbench::Workspace work(bytes, true);
    for (auto _ : state) {
        const Run sz = Transfer(Sender::Sz, path, Pace::None, work);
        const Run ours = sz.intact ? Transfer(sender, path, Pace::None, work) : Run{};
        if (!sz.intact || !ours.intact) {
            Fail(state, std::string(SenderName(sz.intact ? sender : Sender::Sz)) +
                            ": the transfer failed or the received file differs");
            return;
        }
        state.SetIterationTime(ours.wall);
        state.counters["mib_per_s"] = mib / ours.wall;
        state.counters["sz_mib_per_s"] = mib / sz.wall;
        state.counters["vs_sz"] = sz.wall / ours.wall;
        state.counters["cpu_ms_per_mib"] = ours.senderCpu * 1000.0 / mib;
        state.counters["sz_cpu_ms_per_mib"] = sz.senderCpu * 1000.0 / mib;
        state.counters["cpu_vs_sz"] = sz.senderCpu > 0 ? ours.senderCpu / sz.senderCpu : 0.0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_Paced(benchmark::State& state, bool random) {
    const std::size_t bytes = static_cast<std::size_t>(zbench::PacedLine::CHARACTERS_PER_SECOND * PACED_SECONDS);
    const zbench::Workspace work(bytes, random);
    struct Paced { const char* name; Sender sender; Pace pace; };
    const Paced runs[] = {{"sz_relay", Sender::Sz, Pace::Relay},
                          {"uart_relay", Sender::Uart, Pace::Relay},
                          {"fossil_relay", Sender::Fossil, Pace::Relay},
                          {"uart_own_line", Sender::Uart, Pace::OwnLine},
                          {"fossil_own_line", Sender::Fossil, Pace::OwnLine}};
    for (auto _ : state) {
        double szPercent = 0;
        for (const Paced& paced : runs) {
            const Run run = Transfer(paced.sender, Path::SocketPair, paced.pace, work);
            if (!run.intact) {
                Fail(state, std::string(paced.name) + ": the transfer failed or the received file differs");
                return;
            }
            const double percent = static_cast<double>(bytes) / run.wall / zbench::PacedLine::CHARACTERS_PER_SECOND * 100.0;
            if (paced.pace == Pace::Relay && percent > 100.0) {   // the file alone needs more line time than that
                Fail(state, std::string(paced.name) + ": the pacing relay let more through than the line carries");
                return;
            }
            state.counters[std::string(paced.name) + "_percent"] = percent;
            if (paced.sender == Sender::Sz) {
                szPercent = percent;
                state.SetIterationTime(run.wall);
            } else {
                state.counters[std::string(paced.name) + "_minus_sz"] = percent - szPercent;
            }
        }
    }
}

#define PAIR_CASE(name, sender, path)                                                                   \
    BENCHMARK_CAPTURE(BM_Pair, name, sender, path)                                                      \
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(REPETITIONS)       \
        ->DisplayAggregatesOnly(true)

PAIR_CASE(uart_socketpair, Sender::Uart, Path::SocketPair);
PAIR_CASE(fossil_socketpair, Sender::Fossil, Path::SocketPair);
PAIR_CASE(uart_tcp, Sender::Uart, Path::Tcp);
PAIR_CASE(fossil_tcp, Sender::Fossil, Path::Tcp);
PAIR_CASE(uart_pty, Sender::Uart, Path::Pty);
PAIR_CASE(fossil_pty, Sender::Fossil, Path::Pty);
PAIR_CASE(uart_telnet, Sender::Uart, Path::Telnet);
PAIR_CASE(fossil_telnet, Sender::Fossil, Path::Telnet);

BENCHMARK_CAPTURE(BM_Paced, random_115200, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(REPETITIONS)
    ->DisplayAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Paced, text_115200, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(REPETITIONS)
    ->DisplayAggregatesOnly(true);

}  // namespace

// Exit status 0 when every transfer was intact, 1 when one failed.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return aTransferFailed ? 1 : 0;
}
