/*
 * Answers whether a DOS drive or an open DOS handle lies on network storage. Both queries combine
 * two sources: the filesystem type the kernel reports and the drive letters in an environment
 * setting. That setting is read afresh by each query, so nothing is cached between calls. A drive
 * is matched by its letter, while a handle has to be traced back to a path and compared with the
 * directories of the listed drives. The setting's syntax is checked separately, because the
 * queries themselves scan it character by character and report no faults.
 */
#include "platform/dos/remote_drives.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/dos_files_internal.h"

namespace dos {
namespace {

constexpr const char* REMOTE_SETTING = "MORVAK_REMOTE_DRIVES";
constexpr uint16_t INVALID_DRIVE = 15;

// Filesystem magic numbers of network filesystems (statfs f_type).
constexpr std::array<unsigned long, 9> NETWORK_FILESYSTEMS = {
    0x6969,       // NFS
    0x517B,       // SMB
    0xFF534D42,   // CIFS
    0xFE534D42,   // SMB2
    0x01021997,   // 9P
    0x5346414F,   // AFS
    0x73757245,   // Coda
    0x65735546,   // FUSE
    0x00C36400,   // Ceph
};

bool IsNetwork(const struct statfs& status) {
    for (unsigned long type : NETWORK_FILESYSTEMS)
        if (static_cast<unsigned long>(status.f_type) == type) return true;
    return false;
}

// Looks at single characters without splitting at commas, so "d,E" matches both D and E in either
// case.
bool ListedRemote(char letter) {
    const char* setting = std::getenv(REMOTE_SETTING);
    if (setting == nullptr) return false;
    for (const char* c = setting; *c != '\0'; ++c)
        if (internal::AsciiUpper(*c) == internal::AsciiUpper(letter)) return true;
    return false;
}

// Whether the file behind `fd` lies below the root of a listed drive.
bool OnListedDrive(int fd) {
    const char* setting = std::getenv(REMOTE_SETTING);
    if (setting == nullptr) return false;
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminating NUL; the zeroed buffer and the byte held back from the size
    // supply it.
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0) return false;
    const std::string path = target;
    for (const char* c = setting; *c != '\0'; ++c) {
        const char letter = internal::AsciiUpper(*c);
        if (letter < 'A' || letter > 'Z') continue;
        std::string root = ResolveDosName(std::string(1, letter) + ":\\");
        // The closing slash keeps a drive rooted at /srv/d from claiming a file under /srv/data.
        if (root != "/") root += '/';
        if (path.rfind(root, 0) == 0) return true;
    }
    return false;
}

}  // namespace

uint16_t DriveIsRemote(uint8_t drive, bool& remote) {
    remote = false;
    if (drive > 26) return INVALID_DRIVE;
    std::string root = "\\";
    if (drive > 0) {
        const char letter = static_cast<char>('A' + drive - 1);
        // A listed letter is remote before its directory is looked up, so it succeeds even when
        // that directory is missing. The comma expression sets the result and returns DOS_OK.
        if (ListedRemote(letter)) return remote = true, DOS_OK;
        root = std::string(1, letter) + ":\\";
    }
    struct statfs status;
    if (statfs(ResolveDosName(root).c_str(), &status) != 0) return INVALID_DRIVE;
    remote = IsNetwork(status);
    return DOS_OK;
}

uint16_t HandleIsRemote(int handle, bool& remote) {
    remote = false;
    const int fd = internal::DescriptorOf(handle);
    if (fd < 0) return DOS_BAD_HANDLE;
    struct statfs status;
    if (fstatfs(fd, &status) != 0) return DOS_BAD_HANDLE;
    // The path comparison runs only when the filesystem type has not already settled the answer.
    remote = IsNetwork(status) || OnListedDrive(fd);
    return DOS_OK;
}

bool CheckRemoteDrivesSetting(std::string& problem) {
    problem.clear();
    const char* setting = std::getenv(REMOTE_SETTING);
    if (setting == nullptr) return true;
    const std::string text = setting;
    std::size_t start = 0;
    // The bound includes text.size() so that the entry after a last comma is visited too. With "D,
    // E" the entries start at 0 and 2, then start becomes 5 and the loop ends. Empty entries, as
    // in "D,,E", are accepted.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::string entry = text.substr(start, comma - start);
        entry.erase(0, entry.find_first_not_of(' '));
        entry.erase(entry.find_last_not_of(' ') + 1);
        const char letter = entry.size() == 1 ? internal::AsciiUpper(entry[0]) : '\0';
        if (!entry.empty() && (letter < 'A' || letter > 'Z'))
            return problem = "\"" + entry + "\" is not a drive letter (want letters like \"D,E\")", false;
        start = comma + 1;
    }
    return true;
}

}  // namespace dos
