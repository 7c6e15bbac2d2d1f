#include "tools/host_standin/host_directory.h"

#include <fcntl.h>
#include <sys/file.h>

#include "tools/host_standin/standin_failure.h"

namespace standin {

namespace {

constexpr int NODE_COUNT = 10;
constexpr int CLAIM_ROUNDS = 4;

}  // namespace

std::string HostFile(const Options& options, const std::string& name) { return options.hostDir + "/" + name; }

void ClaimHostDirectory(const Options& options) {
    const int directory = open(options.hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) Fail("cannot open the host directory " + options.hostDir);
    if (flock(directory, LOCK_EX | LOCK_NB) != 0)
        Fail("another host_standin already keeps the host directory " + options.hostDir +
             "; give each stand-in a host directory of its own");
}

int ClaimNode(const Options& options, dos::Handle& lock) {
    // With a drop file the nodes are 1 to 9 (one digit, as the door's -N
    // switch takes it): locks 0 to 8.
    const int nodes = options.launch == Launch::Existing ? NODE_COUNT : NODE_COUNT - 1;
    for (int round = 0; round < CLAIM_ROUNDS; ++round) {
        if (round > 0) usleep(static_cast<useconds_t>(1000 + (getpid() * 7919 + round * 104729) % 4000));
        for (int node = 0; node < nodes; ++node) {
            const std::string name = HostFile(options, "NODE" + std::to_string(node) + ".LCK");
            if (!dos::FileExists(name)) {
                dos::Handle created = dos::NO_HANDLE;
                if (dos::Create(name, 0, created) == dos::DOS_OK) dos::Close(created);
            }
            if (dos::Open(name, dos::OpenModeByte(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL), lock) == dos::DOS_OK)
                return node;
        }
    }
    return -1;
}

bool WriteHostFile(const std::string& name, const uint8_t* bytes, std::size_t size) {
    dos::Handle handle = dos::NO_HANDLE;
    if (WhileHeldElsewhere(name, [&] { return dos::Create(name, 0, handle); }) != dos::DOS_OK) return false;
    std::size_t written = 0;
    const bool ok = dos::Write(handle, bytes, size, written) == dos::DOS_OK && written == size;
    dos::Commit(handle);
    dos::Close(handle);
    return ok;
}

bool ReadHostFile(const std::string& name, uint8_t* bytes, std::size_t size) {
    dos::Handle handle = dos::NO_HANDLE;
    const uint8_t mode = dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_WRITE);
    if (WhileHeldElsewhere(name, [&] { return dos::Open(name, mode, handle); }) != dos::DOS_OK) return false;
    std::size_t got = 0;
    const bool ok = dos::Read(handle, bytes, size, got) == dos::DOS_OK && got == size;
    dos::Close(handle);
    return ok;
}

}  // namespace standin
