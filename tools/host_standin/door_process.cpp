#include "tools/host_standin/door_process.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace standin {

namespace {

// console_attach as built beside the door, or by its bare name.
std::string AttachTool(const Options& options) {
    const std::string beside = options.door.substr(0, options.door.rfind('/') + 1) + "console_attach";
    return access(beside.c_str(), X_OK) == 0 ? beside : "console_attach";
}

long long Milliseconds(const timeval& time) { return static_cast<long long>(time.tv_sec) * 1000 + time.tv_usec / 1000; }

}  // namespace

std::string ConsolePath(const Options& options, int node) {
    if (options.consoleDir.empty()) return "";
    return options.consoleDir + "/node" + std::to_string(node) + ".console";
}

void PrepareDoorProcess(const Options& options, int node) {
    if (chdir(options.doorDir.c_str()) != 0) _exit(127);
    setenv("MORVAK_LOCAL_TERMINAL", "off", 1);
    const std::string console = ConsolePath(options, node);
    setenv("MORVAK_CONSOLE", console.empty() ? "off" : ("unix:" + console).c_str(), 1);
    for (const auto& [name, value] : options.shellSettings) setenv(name.c_str(), value.c_str(), 1);
}

void ReportUsage(const Options& options, int node, const DoorRun& run) {
    if (options.usage) {
        std::printf("node %d: door peak memory %ld KiB, CPU %lld ms user + %lld ms system, %lld ms in all\n", node,
                    run.usage.ru_maxrss, Milliseconds(run.usage.ru_utime), Milliseconds(run.usage.ru_stime),
                    run.wallMs);
    }
    std::fflush(stdout);
}

void TellHowToWatch(const Options& options, int node) {
    if (const std::string console = ConsolePath(options, node); !console.empty()) {
        std::printf("node %d: watch and steer with: %s %s\n", node, AttachTool(options).c_str(), console.c_str());
        std::fflush(stdout);
    }
}

}  // namespace standin
