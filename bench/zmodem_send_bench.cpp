// Z-modem downloads side by side: zmodem_send (through the emulated UART
// and through the resident FOSSIL driver) and Debian's sz, each sending a
// file of random data to Debian's rz over a socket pair and over TCP
// loopback. A run is one whole transfer, timed from the sender's start to
// the end of both programs; the received file's SHA-256 must equal the
// sent one's. Counters: throughput (bytes_per_second), the sender's
// processor time per MiB (sender_cpu_ms_per_mib), and for zmodem_send its
// speed against an sz transfer made just before it (vs_sz).
//
// A second benchmark sends through the UART over a line paced at
// 115,200 bps and reports the efficiency the transfer window shows: file
// bytes a second against the line's 11,520 characters a second.
//
// MORVAK_BENCH_TRANSFER_MIB sets the file size (default 32) and
// MORVAK_BENCH_REPETITIONS the runs per case (default 5, the median is the
// figure to read).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

long EnvNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atol(value) : fallback;
}

const long FILE_MIB = EnvNumber("MORVAK_BENCH_TRANSFER_MIB", 32);
const int REPETITIONS = static_cast<int>(EnvNumber("MORVAK_BENCH_REPETITIONS", 5));

std::string BuildDir() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    self = self.substr(0, self.rfind('/'));          // build/bench
    return self.substr(0, self.rfind('/'));          // build
}

struct Workspace {
    std::string dir, source, received;
    Workspace(std::size_t bytes, bool random) {
        char pattern[] = "/tmp/zbXXXXXX";
        dir = mkdtemp(pattern);
        source = dir + "/DATA.BIN";
        received = dir + "/got";
        mkdir(received.c_str(), 0755);
        std::mt19937_64 generator(42);
        std::vector<char> data(bytes);
        const char* text = "The quick brown fox jumps over the lazy dog. ";
        for (std::size_t i = 0; i < bytes; ++i)
            data[i] = random ? static_cast<char>(generator()) : text[i % 45];
        std::ofstream(source, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    ~Workspace() { (void)std::system(("rm -rf " + dir).c_str()); }
    void ClearReceived() { (void)std::system(("rm -f " + received + "/*").c_str()); }
};

std::string Sha256(const std::string& path) {
    FILE* pipe = popen(("sha256sum '" + path + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return {};
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return got ? std::string(line).substr(0, 64) : std::string();
}

// Starts `argv` in `cwd` with `line` as descriptor 3 and also as standard
// input and output when `onStdio`; `environment` entries are added.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, int line, bool onStdio,
            const std::vector<std::string>& environment) {
    const pid_t child = fork();
    if (child != 0) return child;
    if (line >= 0) {
        dup2(line, 3);
        if (onStdio) {
            dup2(line, 0);
            dup2(line, 1);
        } else {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
        }
    }
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int fd = 4; fd < 256; ++fd) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> args;
    for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

struct Finished {
    int status = -1;
    double cpuSeconds = 0;
};

Finished Wait(pid_t pid) {
    Finished finished;
    rusage usage{};
    int status = 0;
    if (wait4(pid, &status, 0, &usage) == pid) finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    finished.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return finished;
}

enum class Sender { Sz, UartSend, FossilSend };
enum class Path { SocketPair, Tcp };

int Listen(int& port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

int Connect(int port) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return client;
}

std::vector<std::string> SenderCommand(Sender sender, const std::string& file) {
    const std::string send = BuildDir() + "/zmodem_send";
    if (sender == Sender::Sz) return {"sz", "-q", file};
    if (sender == Sender::FossilSend) return {send, "--fossil", file};
    return {send, file};
}

// One transfer; false when it failed. Seconds of wall time and of the
// sender's processor time come back.
bool Transfer(Sender sender, Path path, Workspace& work, const std::string& machineLine, double& wall,
              double& senderCpu) {
    work.ClearReceived();
    const auto started = std::chrono::steady_clock::now();
    pid_t receiver = -1, sending = -1;
    const std::string machine = "MORVAK_MACHINE=COM1=3F8,4,16550A,line=" + machineLine;
    const std::vector<std::string> environment = {machine, "TZ=UTC"};
    if (path == Path::SocketPair || sender == Sender::Sz) {
        int ends[2] = {-1, -1};
        if (path == Path::SocketPair) {
            socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        } else {
            int port = 0;
            const int listener = Listen(port);
            ends[0] = Connect(port);
            ends[1] = accept(listener, nullptr, nullptr);
            close(listener);
        }
        receiver = Spawn({"rz", "-q"}, work.received, ends[1], true, {});
        sending = Spawn(SenderCommand(sender, work.source), work.dir, ends[0], sender == Sender::Sz,
                        sender == Sender::Sz ? std::vector<std::string>{} : environment);
        close(ends[0]);
        close(ends[1]);
    } else {
        int port = 0;
        const int listener = Listen(port);
        const std::vector<std::string> tcpEnvironment = {
            "MORVAK_MACHINE=COM1=3F8,4,16550A,line=tcp:127.0.0.1:" + std::to_string(port), "TZ=UTC"};
        sending = Spawn(SenderCommand(sender, work.source), work.dir, -1, false, tcpEnvironment);
        const int connection = accept(listener, nullptr, nullptr);
        close(listener);
        receiver = Spawn({"rz", "-q"}, work.received, connection, true, {});
        close(connection);
    }
    const Finished sent = Wait(sending);
    const Finished got = Wait(receiver);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    senderCpu = sent.cpuSeconds;
    return sent.status == 0 && got.status == 0 && (Sha256(work.source) == Sha256(work.received + "/data.bin") || Sha256(work.source) == Sha256(work.received + "/DATA.BIN"));
}

// A zmodem_send run is paired with an sz run over the same path just
// before it, so the counter vs_sz (sz's time over this sender's) compares
// two transfers made in the same moment of a shared machine.
void BM_Transfer(benchmark::State& state, Sender sender, Path path) {
    const std::size_t bytes = static_cast<std::size_t>(FILE_MIB) << 20;
    Workspace work(bytes, true);
    double cpu = 0, ratioSum = 0;
    for (auto _ : state) {
        double szWall = 0, szCpu = 0;
        if (sender != Sender::Sz && !Transfer(Sender::Sz, path, work, "fd:3,3", szWall, szCpu)) {
            state.SkipWithError("sz's transfer failed or the file differs");
            return;
        }
        double wall = 0, senderCpu = 0;
        if (!Transfer(sender, path, work, "fd:3,3", wall, senderCpu)) {
            state.SkipWithError("the transfer failed or the file differs");
            return;
        }
        state.SetIterationTime(wall);
        cpu += senderCpu;
        ratioSum += sender != Sender::Sz ? szWall / wall : 1.0;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["sender_cpu_ms_per_mib"] = benchmark::Counter(cpu * 1000.0 / (static_cast<double>(FILE_MIB) * iterations));
    state.counters["vs_sz"] = benchmark::Counter(ratioSum / iterations);
}

// Through the UART on a line paced at 115,200 bps 8N1: file bytes a second
// against the line's 11,520 characters a second, in percent.
void BM_PacedEfficiency(benchmark::State& state, bool random) {
    const std::size_t bytes = 11520 * 10;   // ten seconds of the line
    Workspace work(bytes, random);
    double efficiency = 0;
    for (auto _ : state) {
        double wall = 0, senderCpu = 0;
        if (!Transfer(Sender::UartSend, Path::SocketPair, work, "fd:3,3,paced,baud=115200", wall, senderCpu)) {
            state.SkipWithError("the transfer failed or the file differs");
            return;
        }
        state.SetIterationTime(wall);
        efficiency = static_cast<double>(bytes) / wall / 11520.0 * 100.0;
    }
    state.counters["efficiency_percent"] = efficiency;
}

#define TRANSFER_CASE(name, sender, path)                                                             \
    BENCHMARK_CAPTURE(BM_Transfer, name, sender, path)                                                 \
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(REPETITIONS)      \
        ->ReportAggregatesOnly(true)

TRANSFER_CASE(sz_socketpair, Sender::Sz, Path::SocketPair);
TRANSFER_CASE(zmodem_send_uart_socketpair, Sender::UartSend, Path::SocketPair);
TRANSFER_CASE(zmodem_send_fossil_socketpair, Sender::FossilSend, Path::SocketPair);
TRANSFER_CASE(sz_tcp, Sender::Sz, Path::Tcp);
TRANSFER_CASE(zmodem_send_uart_tcp, Sender::UartSend, Path::Tcp);
TRANSFER_CASE(zmodem_send_fossil_tcp, Sender::FossilSend, Path::Tcp);

BENCHMARK_CAPTURE(BM_PacedEfficiency, random_115200, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(REPETITIONS > 3 ? 3 : REPETITIONS)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PacedEfficiency, text_115200, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(REPETITIONS > 3 ? 3 : REPETITIONS)
    ->ReportAggregatesOnly(true);

}  // namespace
