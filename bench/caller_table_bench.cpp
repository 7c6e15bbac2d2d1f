// Building the last-callers table costs the same whatever the caller log's
// length: the log is counted by its size and only the last ten records are
// read. Logs are made sparse, so ten million records take no disk space.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "door/caller_log.h"
#include "door/caller_log_record.h"
#include "runtime/session/session_state.h"

namespace {

std::filesystem::path MakeHostDirectory(int64_t records) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("caller-table-bench-" + std::to_string(getpid()) + "-" + std::to_string(records));
    std::filesystem::create_directories(dir);
    const auto log = dir / "LASTCALL.DAT";
    { std::ofstream create(log, std::ios::binary); }
    std::filesystem::resize_file(log, static_cast<uintmax_t>(records) * caller_log::RECORD_SIZE);
    return dir;
}

void BuildTable(benchmark::State& state) {
    const int64_t records = state.range(0);
    const auto dir = MakeHostDirectory(records);
    ResetSession();
    Session.HostPath = Text(dir.string() + "\\");
    for (auto _ : state) {
        BuildCallerTable();
        benchmark::DoNotOptimize(CallerTable);
    }
    state.SetLabel(std::to_string(records) + " records");
    std::filesystem::remove_all(dir);
}

BENCHMARK(BuildTable)->Arg(10)->Arg(10'000)->Arg(10'000'000);

}  // namespace
