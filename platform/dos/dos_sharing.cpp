// DOS sharing modes across handles and processes, kept as open-file-
// description locks on marker bytes far past any real data.
//
// Each open holds shared (read) locks on the markers that describe it: "has
// read access", "has write access", "denies read", "denies write". An open
// first takes its own markers, then asks whether any other open description
// holds a marker its claim conflicts with. Because both sides of a race lock
// before they test, two conflicting opens never both succeed (at worst both
// fail, and the callers retry). Open-file-description locks belong to the one
// descriptor, so closing another handle of the same file - in this process or
// any other - leaves them alone; they go when their descriptor closes, also
// when the process dies. Only shared locks are ever taken, so taking one never
// waits for or conflicts with another open.

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "platform/dos/dos_files.h"
#include "platform/dos/dos_files_internal.h"

namespace dos::internal {
namespace {

constexpr off_t MARKER_BASE = 0x7FFFFFFFFFFF0000;
enum Marker : off_t { HAS_READ = 0, HAS_WRITE = 1, DENIES_READ = 2, DENIES_WRITE = 3 };
constexpr off_t MARKER_COUNT = 4;

bool SetMarkerLock(int fd, short type, off_t start, off_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = MARKER_BASE + start;
    lock.l_len = length;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void ReleaseMarkers(int fd) { SetMarkerLock(fd, F_UNLCK, 0, MARKER_COUNT); }

// True when an open description other than `fd`'s holds `marker`. A failing
// test (no lock support on this file system) counts as nobody holding it.
bool OtherHolds(int fd, Marker marker) {
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = MARKER_BASE + marker;
    probe.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

// Takes the markers of `claim`. False when a foreign program holds an
// exclusive lock on one of them; file systems without locks are let through
// unshared, as DOS without sharing support would.
bool AnnounceClaim(int fd, const ShareClaim& claim) {
    const std::pair<bool, Marker> markers[] = {
        {claim.reads, HAS_READ},
        {claim.writes, HAS_WRITE},
        {claim.deniesRead, DENIES_READ},
        {claim.deniesWrite, DENIES_WRITE},
    };
    for (const auto& [held, marker] : markers) {
        if (!held || SetMarkerLock(fd, F_RDLCK, marker, 1)) continue;
        if (errno == EAGAIN || errno == EACCES) return false;
        ReleaseMarkers(fd);
        return true;
    }
    return true;
}

bool ConflictsWithOthers(int fd, const ShareClaim& claim) {
    return (claim.reads && OtherHolds(fd, DENIES_READ)) ||
           (claim.writes && OtherHolds(fd, DENIES_WRITE)) ||
           (claim.deniesRead && OtherHolds(fd, HAS_READ)) ||
           (claim.deniesWrite && OtherHolds(fd, HAS_WRITE));
}

}  // namespace

ShareClaim ClaimForMode(uint8_t access, uint8_t sharing) {
    ShareClaim claim;
    claim.reads = access != ACCESS_WRITE;
    claim.writes = access != ACCESS_READ;
    switch (sharing) {
    case SHARE_DENY_ALL: claim.deniesRead = claim.deniesWrite = true; break;
    case SHARE_DENY_WRITE: claim.deniesWrite = true; break;
    case SHARE_DENY_READ: claim.deniesRead = true; break;
    case SHARE_DENY_NONE: break;
    default:  // compatibility: readers may share with readers, writers with nobody
        claim.deniesWrite = true;
        claim.deniesRead = claim.writes;
        break;
    }
    return claim;
}

uint16_t ClaimSharing(int fd, bool fdReadable, const ShareClaim& claim) {
    if (fdReadable && !AnnounceClaim(fd, claim)) {
        ReleaseMarkers(fd);
        return DOS_SHARING_VIOLATION;
    }
    if (ConflictsWithOthers(fd, claim)) {
        if (fdReadable) ReleaseMarkers(fd);
        return DOS_SHARING_VIOLATION;
    }
    return DOS_OK;
}

}  // namespace dos::internal
