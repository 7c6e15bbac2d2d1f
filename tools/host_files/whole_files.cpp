#include "tools/host_files/whole_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace host_files {

bool ReadWholeFile(const std::string& path, std::string& contents, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = std::strerror(errno);
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        problem = "read error";
        return false;
    }
    contents = buffer.str();
    return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& problem) {
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            problem = std::strerror(errno);
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            problem = "write error";
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        problem = std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

namespace {

constexpr const char* REPLACEMENT_SUFFIX = ".replacing";

// Gives the new file the old one's permission bits and, when allowed, its
// owner and group (root can; others keep at least a group they belong to).
void CopyOwnership(int fd, const struct stat& old) {
    fchmod(fd, old.st_mode & 07777);
    if (old.st_uid == geteuid() && old.st_gid == getegid()) return;
    if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    fchmod(fd, old.st_mode & 07777);   // a change of owner clears set-id bits
}

}  // namespace

FileReplacement::~FileReplacement() { Abandon(); }

int FileReplacement::Begin(const std::string& path) {
    Abandon();
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    if (error) return error.value();
    struct stat old = {};
    if (stat(real.c_str(), &old) != 0) return errno;
    target_ = real.string();
    temporary_ = target_ + REPLACEMENT_SUFFIX;
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        const int failure = errno;
        temporary_.clear();
        return failure;
    }
    CopyOwnership(fd_, old);
    return 0;
}

int FileReplacement::Append(std::span<const uint8_t> bytes) {
    if (fd_ < 0) return EBADF;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd_, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        if (wrote == 0) return ENOSPC;
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

int FileReplacement::Finish() {
    if (fd_ < 0) return EBADF;
    // The bytes reach the disk before the name does, so even a crash finds
    // the old file or the whole new one.
    int failure = fsync(fd_) == 0 ? 0 : errno;
    if (close(fd_) != 0 && failure == 0) failure = errno;
    fd_ = -1;
    if (failure == 0 && rename(temporary_.c_str(), target_.c_str()) != 0) failure = errno;
    if (failure == 0) temporary_.clear();
    return failure;
}

void FileReplacement::Abandon() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace host_files
