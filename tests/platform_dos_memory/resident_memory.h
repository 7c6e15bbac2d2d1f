// How much of this process is in real memory, for the tests that show freed
// emulated memory going back to Linux.
#pragma once

#include <unistd.h>

#include <fstream>

namespace memory_test {

// The resident set, in KiB (from /proc/self/statm, which counts pages).
inline long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace memory_test
