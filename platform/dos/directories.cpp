// The current drive and directories on the Linux current directory, and the
// attribute and delete calls on Linux file status.

#include "platform/dos/directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/dos_files_internal.h"

namespace dos {
namespace {

using internal::AsciiUpper;

// Spelt as Linux spells the components, so that changing back to it finds
// the same directory even where names differ only in case.
std::string DosForm(std::string_view linuxRelative) {
    std::string result;
    // Only the separators change: "home/bbs" becomes "home\bbs".
    for (char c : linuxRelative) result += (c == '/') ? '\\' : c;
    return result;
}

bool ReadCurrentDirectory(std::string& path) {
    std::vector<char> buffer(4096);
    // getcwd fails with ERANGE when the path does not fit, so the buffer doubles until it does;
    // another error, such as a removed directory, ends the attempt.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return false;
        buffer.resize(buffer.size() * 2);
    }
    path = buffer.data();
    return true;
}

// The Linux directory the drive's root is (the drive is mapped).
std::string DriveRoot(char letter) {
    const char name[] = {letter, ':', '\\', '\0'};
    return ResolveDosName(name);
}

// The part of `path` below `root`, or false when `path` is not inside it.
bool RelativeTo(const std::string& root, const std::string& path, std::string& relative) {
    // The root "/" already ends in the separator, so the test further down, which wants a slash
    // after the root, would miss "/home".
    if (root == "/") {
        relative = path.substr(1);
        return true;
    }
    if (path == root) {
        relative.clear();
        return true;
    }
    // The slash after the root keeps "/srv/bbs2" from counting as inside "/srv/bbs";
    // "/srv/bbs/files" gives "files".
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
        relative = path.substr(root.size() + 1);
        return true;
    }
    return false;
}

uint16_t ErrorOfStatus(int error, const std::string& path) {
    if (error == ENOENT || error == ENOTDIR) return internal::MissingPathError(path);
    if (error == EACCES || error == EPERM) return DOS_ACCESS_DENIED;
    return DOS_GENERAL_FAILURE;
}

}  // namespace

// With drives mapped, the names module says which letters are drives.
bool DriveMapped(char letter) {
    // Without this variable no letter counts as a drive, and CurrentDrive returns 0.
    if (std::getenv("MORVAK_DRIVES") == nullptr) return false;
    const char root[] = {letter, ':', '\\', '\0'};
    std::string path;
    return ResolveDosName(root, path) == DOS_OK;
}

// Drive roots may lie inside one another, so the longest root holding the current directory wins:
// with C: on /srv and D: on /srv/bbs, /srv/bbs/files is on D:. Equal roots go to the earlier
// letter. The result is 0 when no root holds the directory or it cannot be read.
char CurrentDrive() {
    std::string current;
    if (!ReadCurrentDirectory(current)) return 0;
    char best = 0;
    std::size_t bestLength = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (!DriveMapped(letter)) continue;
        const std::string root = DriveRoot(letter);
        std::string relative;
        if (RelativeTo(root, current, relative) && (best == 0 || root.size() > bestLength)) {
            best = letter;
            bestLength = root.size();
        }
    }
    return best;
}

// The result has no drive letter and no leading backslash, so a drive's root gives an empty text.
// Drive 0 asks for the current drive; if there is none, the whole Linux path is given without its
// first slash.
uint16_t GetCurrentDirectory(char drive, std::string& directory) {
    directory.clear();
    std::string current;
    const bool currentKnown = ReadCurrentDirectory(current);
    if (drive == 0) {
        drive = CurrentDrive();
        if (drive == 0) {
            if (!currentKnown) return DOS_PATH_NOT_FOUND;
            directory = DosForm(current.substr(1));
            return DOS_OK;
        }
    }
    drive = AsciiUpper(drive);
    if (drive < 'A' || drive > 'Z' || !DriveMapped(drive)) return DOS_INVALID_DRIVE;
    const std::string root = DriveRoot(drive);
    struct stat status;
    if (stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return DOS_PATH_NOT_FOUND;
    std::string relative;
    // Linux keeps one current directory for the process, not one per drive. A drive that does not
    // hold it therefore reports its root: empty text and DOS_OK.
    if (currentKnown && RelativeTo(root, current, relative)) directory = DosForm(relative);
    return DOS_OK;
}

uint16_t ChangeDirectory(std::string_view name) {
    std::string path;
    if (const uint16_t error = ResolveDosName(name, path); error != DOS_OK) return error;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        const uint16_t error = ErrorOfStatus(errno, path);
        // A missing last component may come back as a missing file, but a directory was asked for,
        // so it is reported as a missing path.
        return error == DOS_FILE_NOT_FOUND ? static_cast<uint16_t>(DOS_PATH_NOT_FOUND) : error;
    }
    if (!S_ISDIR(status.st_mode)) return DOS_PATH_NOT_FOUND;
    // This moves the whole process, so CurrentDrive may give another letter afterwards.
    if (chdir(path.c_str()) != 0) return ErrorOfStatus(errno, path);
    return DOS_OK;
}

uint16_t GetAttributes(std::string_view name, uint8_t& attributes) {
    attributes = 0;
    std::string path;
    if (const uint16_t error = ResolveDosName(name, path); error != DOS_OK) return error;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return ErrorOfStatus(errno, path);
    if (S_ISDIR(status.st_mode)) attributes |= ATTR_DIRECTORY;
    else if (S_ISREG(status.st_mode)) attributes |= ATTR_ARCHIVE;
    else attributes |= ATTR_SYSTEM;
    const std::size_t slash = path.rfind('/');
    // A leading dot in the last component marks a hidden file. The length test covers a path that
    // ends in a slash, such as "/".
    if (slash != std::string::npos && slash + 1 < path.size() && path[slash + 1] == '.') attributes |= ATTR_HIDDEN;
    // Read-only means that nobody has a write bit: mode 0444 is, 0644 is not, whoever runs the
    // program.
    if ((status.st_mode & 0222) == 0) attributes |= ATTR_READ_ONLY;
    return DOS_OK;
}

uint16_t DeleteFile(std::string_view name) {
    std::string path;
    if (const uint16_t error = ResolveDosName(name, path); error != DOS_OK) return error;
    uint8_t attributes = 0;
    if (const uint16_t error = GetAttributes(name, attributes)) return error;
    // unlink needs write permission on the directory, not on the file, so Linux could delete a
    // read-only file; the DOS refusal has to be made here.
    if (attributes & (ATTR_DIRECTORY | ATTR_READ_ONLY)) return DOS_ACCESS_DENIED;
    if (unlink(path.c_str()) != 0) return ErrorOfStatus(errno, path);
    return DOS_OK;
}

}  // namespace dos
