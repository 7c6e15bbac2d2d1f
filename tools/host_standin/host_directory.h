// The host directory and the files in it that other programs share: the
// stand-in's hold on the directory, the node locks that hand each caller a
// node of its own, and whole-file writes and reads under DOS sharing modes
// that wait (and say so) while a door still holds a file.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dos/dos_files.h"
#include "tools/host_standin/monotonic_clock.h"
#include "tools/host_standin/standin_options.h"

namespace standin {

constexpr int HOST_FILE_WAIT_MS = 30'000;      // longest wait for a host file another program holds
constexpr int HOST_FILE_RETRY_MS = 5;
constexpr int HOST_FILE_PATIENCE_MS = 1'000;   // a longer hold is reported while it is waited out

// A file's path in the host directory.
std::string HostFile(const Options& options, const std::string& name);

// Keeps the host directory for this program while it runs (and its callers'
// processes, which inherit the lock); the doors do not inherit it.

void ClaimHostDirectory(const Options& options);

// Holds NODE<n>.LCK open with deny all while node n is in use; -1 when every
// node is busy. Two callers racing for the same free node can both be
// refused (each sees the other's claim), so the nodes are gone through a few
// times, with a short pause of a length of its own, before the caller is
// told every node is busy.

int ClaimNode(const Options& options, dos::Handle& lock);

// Tries `attempt` (a DOS call giving a DOS error) until it succeeds or fails
// with anything but a sharing violation, while another program holds the
// file, for up to HOST_FILE_WAIT_MS. A hold longer than a moment is reported
// on standard error, and so is giving up: a host file is never skipped
// without a word.
template <typename Attempt>
uint16_t WhileHeldElsewhere(const std::string& name, Attempt attempt) {
    const long long start = MonotonicMs();
    bool told = false;
    for (;;) {
        const uint16_t error = attempt();
        if (error != dos::DOS_SHARING_VIOLATION) return error;
        const long long waited = MonotonicMs() - start;
        if (waited >= HOST_FILE_WAIT_MS) {
            std::fprintf(stderr, "host_standin: %s was held by another program for %d s; gave up\n", name.c_str(),
                         HOST_FILE_WAIT_MS / 1000);
            return error;
        }
        if (!told && waited >= HOST_FILE_PATIENCE_MS) {
            std::fprintf(stderr, "host_standin: %s is held by another program; waiting up to %d s\n", name.c_str(),
                         HOST_FILE_WAIT_MS / 1000);
            told = true;
        }
        usleep(HOST_FILE_RETRY_MS * 1000);
    }
}

// Writes a whole file under deny all, waiting while a door still holds it.

bool WriteHostFile(const std::string& name, const uint8_t* bytes, std::size_t size);

// Reads a whole file under deny write, waiting while a door still holds it.
bool ReadHostFile(const std::string& name, uint8_t* bytes, std::size_t size);

}  // namespace standin
