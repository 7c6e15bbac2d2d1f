// The door's memory while a shell child runs. The door's main block is
// filled (a door's code, data and heap are real bytes), then ExecProgram
// runs a child that reads its parent's resident set size from
// /proc/PPID/status; the figure before the shell is read the same way.
//
//   BM_ShellMemory/medium  medium 0 no swap (a free block large enough),
//                          1 EMS, 2 XMS, 4 file; counters: rss_before_kb,
//                          rss_during_kb (the door while the child runs);
//                          the time is one whole shell (swap out, child,
//                          swap in).
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos_interrupt.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"
#include "shell/dos_calls.h"
#include "shell/program_exec.h"

namespace {

namespace fs = std::filesystem;

long ResidentKilobytes(const std::string& statusText) {
    const std::size_t at = statusText.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(statusText.c_str() + at + 6);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The door's main block above the resident piece, filled with bytes.
void FillMainBlock() {
    const uint16_t psp = dos_calls::CurrentPsp();
    const uint16_t paragraphs = dos_calls::ReadBlock(static_cast<uint16_t>(psp - 1)).size;
    std::vector<uint8_t> line(16);
    for (uint32_t p = RESIDENT_PARAGRAPHS; p < paragraphs; ++p) {
        for (int i = 0; i < 16; ++i) line[i] = static_cast<uint8_t>(p * 31 + i);
        pc::WriteMemory(static_cast<uint16_t>(psp + p), 0, line.data(), 16);
    }
}

void BM_ShellMemory(benchmark::State& state) {
    const auto medium = static_cast<uint8_t>(state.range(0));
    const fs::path root = fs::temp_directory_path() / ("shell-memory-bench-" + std::to_string(getpid()));
    fs::create_directories(root / "bin");
    fs::create_directories(root / "tmp");
    const fs::path report = root / "rss.txt";
    {
        std::ofstream(root / "bin/RSS.COM") << "#!/bin/sh\ncat /proc/$PPID/status > '" << report.string() << "'\n";
    }
    chmod((root / "bin/RSS.COM").c_str(), 0755);
    setenv("MORVAK_DRIVES", ("C=" + root.string()).c_str(), 1);
    setenv("DOS_PATH", "C:\\BIN", 1);
    setenv("DOS_TMP", "C:\\TMP", 1);
    setenv("MORVAK_MACHINE", medium == SWAP_TO_FILE ? "ems=none;xms=none" : "", 1);
    dos::LoadDos();
    pc::ResetMachine();
    FillMainBlock();
    const uint16_t methods = medium == SWAP_TO_XMS ? (SWAP_XMS | SWAP_EMS | XMS_FIRST) : (SWAP_EMS | SWAP_XMS | SWAP_FILE);
    const uint16_t needed = medium == SWAP_NONE ? 0 : 0xFFFF;
    const long before = ResidentKilobytes(ReadFile("/proc/self/status"));
    long during = -1;
    for (auto _ : state) {
        const uint16_t result = ExecProgram("RSS", "", methods, needed, true);
        if (result != 0 || LastSwapMethod() != medium) {
            state.SkipWithError("the shell did not run as asked");
            break;
        }
        during = ResidentKilobytes(ReadFile(report));
    }
    state.counters["rss_before_kb"] = static_cast<double>(before);
    state.counters["rss_during_kb"] = static_cast<double>(during);
    fs::remove_all(root);
}
BENCHMARK(BM_ShellMemory)->Arg(SWAP_NONE)->Arg(SWAP_TO_EMS)->Arg(SWAP_TO_XMS)->Arg(SWAP_TO_FILE)->Unit(benchmark::kMillisecond);

}  // namespace
