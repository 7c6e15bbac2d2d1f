// DOS file handles on Linux: the handle table, open and create with access,
// sharing and the read-only attribute, and read, write, seek, close, commit.

#include "platform/dos/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include "platform/dos/dos_files_internal.h"

namespace dos {
namespace internal {

// Works on the text before the last slash: "/srv/bbs/A.TXT" checks "/srv/bbs", "/A.TXT" checks
// "/", and a path without a slash checks ".". A parent that exists but is not a directory counts
// as missing, hence the S_ISDIR test.
uint16_t MissingPathError(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string directory = (slash == std::string::npos) ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat status;
    if (stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return DOS_FILE_NOT_FOUND;
    return DOS_PATH_NOT_FOUND;
}

// ENOENT alone cannot tell a missing file from a missing directory, so that case goes back to the
// file system through MissingPathError. Callers must pass errno before another library call can
// change it.
uint16_t ErrorFromErrno(int error, const std::string& missingPath) {
    switch (error) {
    case ENOENT: return MissingPathError(missingPath);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return DOS_TOO_MANY_OPEN_FILES;
    // Being the catch-all, this also takes any errno without a case of its own, so an unfamiliar
    // failure still reaches the caller as an error and not as DOS_OK.
    default: return DOS_ACCESS_DENIED;  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY and the rest
    }
}

}  // namespace internal

namespace {

constexpr Handle FIRST_FILE_HANDLE = 5;  // 0..4 are the DOS standard handles
// With the first file handle at 5, the highest handle is 254; 255 and above are refused by SlotOf
// and ForceDuplicate.
constexpr std::size_t MAX_OPEN_FILES = 250;
// Bits 3 and 7 of the mode byte are in neither mask, so Open ignores them: C2h is handled exactly
// as 42h, read-write with deny-none.
constexpr uint8_t ACCESS_BITS = 0x07;
constexpr uint8_t SHARING_BITS = 0x70;
// Write bits of owner, group and others together: a file counts as read-only when all three are
// clear, whoever runs the process.
constexpr mode_t WRITE_PERMISSIONS = 0222;
constexpr mode_t NEW_FILE_PERMISSIONS = 0666;  // narrowed by the umask
// O_CLOEXEC keeps table descriptors from leaking into a program started by exec; O_NOCTTY keeps an
// opened terminal from becoming the controlling terminal.
constexpr int COMMON_FLAGS = O_CLOEXEC | O_NOCTTY;
constexpr int UNIQUE_NAME_ATTEMPTS = 1000;

// A handle refers to a Linux descriptor, or (console) to the console
// device the standard handles start on.
struct OpenFile {
    int fd = -1;
    bool canRead = false;
    bool canWrite = false;
    bool console = false;
    // The console has no descriptor, so testing fd alone would make a console slot look free and
    // let FreeSlot hand it out again.
    bool InUse() const { return fd >= 0 || console; }
};

// Its fd of -1 is what separates SlotOf from FileOf: a console handle can be closed and
// duplicated, while Read, Write, Seek and Commit answer DOS_BAD_HANDLE for it.
constexpr OpenFile CONSOLE{-1, true, true, true};

// Index i is handle i + 5. The table owns its descriptors: a slot filled by Store or by
// duplication keeps its descriptor open until Close resets it. There is no lock around it, which
// relies on one thread using the services.
std::array<OpenFile, MAX_OPEN_FILES> openFiles;
std::array<OpenFile, FIRST_FILE_HANDLE> standardHandles = {CONSOLE, CONSOLE, CONSOLE, CONSOLE, CONSOLE};

// Any handle in use, the console ones included.
OpenFile* SlotOf(Handle handle) {
    // Null covers both a number out of range and a slot not in use, so callers need a single test
    // for DOS_BAD_HANDLE. Handle 7 maps to openFiles[2], handle 2 to standardHandles[2].
    OpenFile* slot = nullptr;
    if (handle >= 0 && handle < FIRST_FILE_HANDLE) {
        slot = &standardHandles[static_cast<std::size_t>(handle)];
    } else if (handle >= FIRST_FILE_HANDLE && handle < FIRST_FILE_HANDLE + static_cast<Handle>(MAX_OPEN_FILES)) {
        slot = &openFiles[static_cast<std::size_t>(handle - FIRST_FILE_HANDLE)];
    }
    return slot != nullptr && slot->InUse() ? slot : nullptr;
}

// A handle on a Linux file: what read, write, seek and commit work on.
OpenFile* FileOf(Handle handle) {
    OpenFile* slot = SlotOf(handle);
    return slot != nullptr && slot->fd >= 0 ? slot : nullptr;
}

// The lowest free slot wins, so a closed handle number is the next to be reused once those below
// it are taken. Nothing is reserved: the caller must fill the slot before anything else asks for
// one.
std::optional<std::size_t> FreeSlot() {
    for (std::size_t i = 0; i < openFiles.size(); ++i) {
        if (!openFiles[i].InUse()) return i;
    }
    return std::nullopt;
}

bool IsReadOnly(const struct stat& status) { return (status.st_mode & WRITE_PERMISSIONS) == 0; }

// A descriptor for an open; `readable` tells whether it can carry sharing
// locks. A write-only open uses a read-write descriptor when the permissions
// allow one (Read still refuses it through the handle's access), so that its
// sharing state is visible to other opens.
struct Descriptor {
    int fd = -1;
    bool readable = false;
};

// `path` is taken from `directory` (a descriptor, or AT_FDCWD).
Descriptor OpenDescriptor(int directory, const std::string& path, uint8_t access, int extraFlags) {
    // O_NONBLOCK keeps a FIFO from stalling the open; it is cleared afterwards.
    const int flags = COMMON_FLAGS | O_NONBLOCK | extraFlags;
    if (access == ACCESS_READ) return {openat(directory, path.c_str(), flags | O_RDONLY, NEW_FILE_PERMISSIONS), true};
    const int fd = openat(directory, path.c_str(), flags | O_RDWR, NEW_FILE_PERMISSIONS);
    if (fd >= 0 || access == ACCESS_READ_WRITE || errno != EACCES) return {fd, true};
    return {openat(directory, path.c_str(), flags | O_WRONLY, NEW_FILE_PERMISSIONS), false};
}

Descriptor OpenDescriptor(const std::string& path, uint8_t access, int extraFlags) {
    return OpenDescriptor(AT_FDCWD, path, access, extraFlags);
}

bool SameIdentity(int fd, const SearchRecord::Identity& identity) {
    struct stat status;
    return fstat(fd, &status) == 0 && static_cast<uint64_t>(status.st_dev) == identity.device &&
           static_cast<uint64_t>(status.st_ino) == identity.inode;
}

// The search's directory, if it is still the one the search listed.
int OpenSearchedDirectory(const SearchRecord& record) {
    const int directory = open(record.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || SameIdentity(directory, record.directoryIdentity)) return directory;
    close(directory);
    return -1;
}

// Runs once the open is admitted. With the flag left on, a read from an empty FIFO would fail with
// EAGAIN, which Read turns into DOS_ACCESS_DENIED, where a DOS program expects to wait for data.
void ClearNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

Handle Store(std::size_t slot, int fd, uint8_t access) {
    // The access rights come from the mode asked for, not from the descriptor: a write-only open
    // may sit on a read-write descriptor, and canRead being false is what makes Read refuse it.
    openFiles[slot] = OpenFile{fd, access != ACCESS_WRITE, access != ACCESS_READ};
    return FIRST_FILE_HANDLE + static_cast<Handle>(slot);
}

// The checks after the Linux open that DOS makes before handing out a handle:
// no directories, the read-only attribute (unless this open just made the
// file), then sharing. Closes the descriptor on failure.
uint16_t AdmitOpen(const Descriptor& descriptor, uint8_t access, uint8_t sharing, bool created = false) {
    struct stat status;
    uint16_t error = DOS_OK;
    // Linux lets a directory be opened for reading, so the open itself does not filter it out.
    if (fstat(descriptor.fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        error = DOS_ACCESS_DENIED;
    } else if (access != ACCESS_READ && !created && IsReadOnly(status)) {
        error = DOS_ACCESS_DENIED;
    } else {
        // Sharing comes last, so an open refused for another reason leaves no claim for others to
        // run into.
        error = internal::ClaimSharing(descriptor.fd, descriptor.readable, internal::ClaimForMode(access, sharing));
    }
    // The descriptor belongs to this function on failure; callers must return the error without
    // closing it again.
    if (error != DOS_OK) close(descriptor.fd);
    return error;
}

}  // namespace

uint16_t Open(std::string_view name, uint8_t mode, Handle& handle) {
    handle = NO_HANDLE;
    const uint8_t access = mode & ACCESS_BITS;
    const uint8_t sharing = mode & SHARING_BITS;
    // Access values 3 to 7 and sharing values 50h to 70h are refused. Mode 42h splits into access
    // 2 and sharing 40h and passes; 43h fails on access 3.
    if (access > ACCESS_READ_WRITE || sharing > SHARE_DENY_NONE) return DOS_BAD_ACCESS_CODE;
    if (internal::UntilNul(name).empty()) return DOS_FILE_NOT_FOUND;
    std::string path;
    if (const uint16_t error = ResolveDosName(name, path); error != DOS_OK) return error;
    // The slot is looked up before the file is touched, so a full table costs no descriptor to
    // clean up. It stays free until Store, as nothing in between fills slots.
    const std::optional<std::size_t> slot = FreeSlot();
    if (!slot) return DOS_TOO_MANY_OPEN_FILES;
    const Descriptor descriptor = OpenDescriptor(path, access, 0);
    if (descriptor.fd < 0) return internal::ErrorFromErrno(errno, path);
    if (const uint16_t error = AdmitOpen(descriptor, access, sharing); error != DOS_OK) return error;
    ClearNonBlocking(descriptor.fd);
    handle = Store(*slot, descriptor.fd, access);
    return DOS_OK;
}

uint16_t OpenFound(const SearchRecord& record, uint8_t mode, Handle& handle) {
    handle = NO_HANDLE;
    const uint8_t access = mode & ACCESS_BITS;
    const uint8_t sharing = mode & SHARING_BITS;
    if (access > ACCESS_READ_WRITE || sharing > SHARE_DENY_NONE) return DOS_BAD_ACCESS_CODE;
    if (record.next == 0 || record.name.empty()) return DOS_NO_MORE_FILES;
    // A search never finds these; a record changed by hand could lead out.
    if (record.name.find('/') != std::string::npos || record.name == "." || record.name == "..")
        return DOS_FILE_NOT_FOUND;
    const std::optional<std::size_t> slot = FreeSlot();
    if (!slot) return DOS_TOO_MANY_OPEN_FILES;
    const int directory = OpenSearchedDirectory(record);
    if (directory < 0) return DOS_FILE_NOT_FOUND;
    // A link the search followed is followed again; any other entry must not
    // have become one since. Either way the file must be the one it saw.
    const Descriptor descriptor =
        OpenDescriptor(directory, record.name, access, record.entryIsLink ? 0 : O_NOFOLLOW);
    const int openError = errno;
    close(directory);
    if (descriptor.fd < 0) {
        if (openError == ELOOP) return DOS_FILE_NOT_FOUND;  // became a link
        return internal::ErrorFromErrno(openError, record.directory + "/" + record.name);
    }
    if (!SameIdentity(descriptor.fd, record.entryIdentity)) {
        close(descriptor.fd);
        return DOS_FILE_NOT_FOUND;
    }
    if (const uint16_t error = AdmitOpen(descriptor, access, sharing); error != DOS_OK) return error;
    ClearNonBlocking(descriptor.fd);
    handle = Store(*slot, descriptor.fd, access);
    return DOS_OK;
}

uint16_t Create(std::string_view name, uint8_t attributes, Handle& handle) {
    handle = NO_HANDLE;
    if (attributes & (ATTR_DIRECTORY | ATTR_VOLUME)) return DOS_ACCESS_DENIED;
    if (internal::UntilNul(name).empty()) return DOS_PATH_NOT_FOUND;
    std::string path;
    if (const uint16_t error = ResolveDosName(name, path); error != DOS_OK) return error;
    // Must come before the open: with a full table, O_CREAT would otherwise leave a new empty file
    // behind a call that failed.
    const std::optional<std::size_t> slot = FreeSlot();
    if (!slot) return DOS_TOO_MANY_OPEN_FILES;
    // Not O_TRUNC: an existing file is cut only once the sharing check passed.
    Descriptor descriptor = OpenDescriptor(path, ACCESS_READ_WRITE, O_CREAT | O_EXCL);
    // Trying O_EXCL first tells a file made here from one that was there before, which decides
    // whether the read-only check applies. EEXIST leads to a plain open of the existing file.
    const bool created = descriptor.fd >= 0;
    if (!created && errno == EEXIST) descriptor = OpenDescriptor(path, ACCESS_READ_WRITE, 0);
    if (descriptor.fd < 0) return internal::ErrorFromErrno(errno, path);
    if (const uint16_t error = AdmitOpen(descriptor, ACCESS_READ_WRITE, SHARE_COMPATIBILITY, created);
        error != DOS_OK) {
        return error;
    }
    ClearNonBlocking(descriptor.fd);
    struct stat status = {};
    // Only regular files are cut, since ftruncate fails on devices and FIFOs and would turn a
    // valid create on them into an error.
    if (fstat(descriptor.fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(descriptor.fd, 0) != 0) {
        // Kept aside because close may overwrite errno.
        const int error = errno;
        close(descriptor.fd);
        return internal::ErrorFromErrno(error, path);
    }
    // Works through the open descriptor, which keeps its write access after the bits are gone:
    // mode 0644 becomes 0444, yet this handle can still write.
    if (attributes & ATTR_READ_ONLY) fchmod(descriptor.fd, status.st_mode & ~WRITE_PERMISSIONS & 07777);
    handle = Store(*slot, descriptor.fd, ACCESS_READ_WRITE);
    return DOS_OK;
}

uint16_t CreateNew(std::string_view name, uint8_t attributes, Handle& handle) {
    handle = NO_HANDLE;
    if (attributes & (ATTR_DIRECTORY | ATTR_VOLUME)) return DOS_ACCESS_DENIED;
    if (internal::UntilNul(name).empty()) return DOS_PATH_NOT_FOUND;
    const std::optional<std::size_t> slot = FreeSlot();
    if (!slot) return DOS_TOO_MANY_OPEN_FILES;
    const std::string path = ResolveDosName(name);
    const Descriptor descriptor = OpenDescriptor(path, ACCESS_READ_WRITE, O_CREAT | O_EXCL);
    // O_EXCL makes the existence test and the creation one step, so two processes asking for the
    // same name cannot both succeed.
    if (descriptor.fd < 0) return errno == EEXIST ? uint16_t{DOS_FILE_EXISTS} : internal::ErrorFromErrno(errno, path);
    if (const uint16_t error = AdmitOpen(descriptor, ACCESS_READ_WRITE, SHARE_COMPATIBILITY, true); error != DOS_OK) {
        // The file was made by this call, so a refused admission removes it again instead of
        // leaving an empty file.
        unlink(path.c_str());
        return error;
    }
    ClearNonBlocking(descriptor.fd);
    struct stat status = {};
    if ((attributes & ATTR_READ_ONLY) && fstat(descriptor.fd, &status) == 0)
        fchmod(descriptor.fd, status.st_mode & ~WRITE_PERMISSIONS & 07777);
    handle = Store(*slot, descriptor.fd, ACCESS_READ_WRITE);
    return DOS_OK;
}

uint16_t CreateUnique(std::string_view directory, uint8_t attributes, std::string& name, Handle& handle) {
    static uint32_t sequence = 0;
    std::string prefix(internal::UntilNul(directory));
    // A separator is added only where one is missing: "C:\TMP" becomes "C:\TMP\", while "C:" and
    // an empty directory stay as they are and keep meaning the current directory.
    if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':') prefix += '\\';
    for (int attempt = 0; attempt < UNIQUE_NAME_ATTEMPTS; ++attempt) {
        char unique[9];
        // The counter is multiplied by an odd number, so within one second and one process each
        // attempt gives a different value. Other processes may still hit the same name, which is
        // why CreateNew's exclusive creation decides and the loop retries.
        const uint32_t value = static_cast<uint32_t>(time(nullptr)) * 2654435761u ^ static_cast<uint32_t>(getpid()) << 8 ^
                               ++sequence * 40503u;
        std::snprintf(unique, sizeof unique, "%08X", value);
        name = prefix + unique;
        const uint16_t error = CreateNew(name, attributes, handle);
        // Only a name already taken is worth another try; success and every other error end the
        // loop at once.
        if (error != DOS_FILE_EXISTS) return error;
    }
    name.clear();
    return DOS_ACCESS_DENIED;
}

int internal::DescriptorOf(Handle handle) {
    const OpenFile* file = FileOf(handle);
    return file != nullptr ? file->fd : -1;
}

uint16_t Read(Handle handle, void* buffer, std::size_t count, std::size_t& got) {
    got = 0;
    const OpenFile* file = FileOf(handle);
    if (file == nullptr) return DOS_BAD_HANDLE;
    if (!file->canRead) return DOS_ACCESS_DENIED;
    auto* bytes = static_cast<char*>(buffer);
    // One read may return less than asked, for instance from a pipe, so the loop goes on until the
    // count is met or a read gives 0. On a fault, `got` still holds the bytes moved before it.
    while (got < count) {
        const ssize_t result = read(file->fd, bytes + got, count - got);
        if (result == 0) break;
        if (result < 0) {
            if (errno == EINTR) continue;
            return errno == EIO ? DOS_READ_FAULT : DOS_ACCESS_DENIED;
        }
        got += static_cast<std::size_t>(result);
    }
    return DOS_OK;
}

uint16_t Write(Handle handle, const void* buffer, std::size_t count, std::size_t& written) {
    written = 0;
    const OpenFile* file = FileOf(handle);
    if (file == nullptr) return DOS_BAD_HANDLE;
    if (!file->canWrite) return DOS_ACCESS_DENIED;
    if (count == 0) {
        // At position 100, a 500-byte file is cut to 100 bytes and a 40-byte file grows to 100
        // with zeros. Something that cannot seek fails here with DOS_ACCESS_DENIED.
        const off_t here = lseek(file->fd, 0, SEEK_CUR);
        if (here < 0 || ftruncate(file->fd, here) != 0) return DOS_ACCESS_DENIED;
        return DOS_OK;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    while (written < count) {
        const ssize_t result = write(file->fd, bytes + written, count - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSPC || errno == EFBIG) break;  // a short write, as DOS reports a full disk
            return errno == EIO ? DOS_WRITE_FAULT : DOS_ACCESS_DENIED;
        }
        written += static_cast<std::size_t>(result);
    }
    return DOS_OK;
}

uint16_t Seek(Handle handle, int64_t offset, uint8_t origin, uint64_t& position) {
    position = 0;
    const OpenFile* file = FileOf(handle);
    if (file == nullptr) return DOS_BAD_HANDLE;
    int whence = SEEK_SET;
    switch (origin) {
    case SEEK_FROM_START: whence = SEEK_SET; break;
    case SEEK_FROM_CURRENT: whence = SEEK_CUR; break;
    case SEEK_FROM_END: whence = SEEK_END; break;
    default: return DOS_INVALID_FUNCTION;
    }
    // A position before the start is refused and the file stays where it was.
    const off_t result = lseek(file->fd, static_cast<off_t>(offset), whence);
    if (result < 0) {
        // Saved before the second lseek can change it. A seek of -10 from position 4 gives EINVAL,
        // so the caller gets DOS_INVALID_FUNCTION with `position` 4; a pipe gives
        // DOS_ACCESS_DENIED with `position` 0.
        const int error = errno;
        const off_t here = lseek(file->fd, 0, SEEK_CUR);
        position = here < 0 ? 0 : static_cast<uint64_t>(here);
        return error == EINVAL ? DOS_INVALID_FUNCTION : DOS_ACCESS_DENIED;
    }
    position = static_cast<uint64_t>(result);
    return DOS_OK;
}

uint16_t Close(Handle handle) {
    // SlotOf and not FileOf, so that console handles can be closed too; they have no descriptor to
    // release.
    OpenFile* file = SlotOf(handle);
    if (file == nullptr) return DOS_BAD_HANDLE;
    // The last descriptor of an open description releases its sharing locks.
    if (file->fd >= 0) close(file->fd);
    *file = OpenFile{};
    return DOS_OK;
}

namespace {

// A copy of `source` with a descriptor of its own on the same open file.
std::optional<OpenFile> Copy(const OpenFile& source) {
    OpenFile copy = source;
    if (source.fd >= 0) {
        // The new descriptor refers to the same open file description, which is how the file
        // position and sharing locks come to be shared. The close-on-exec flag is not inherited by
        // a duplicate and has to be asked for.
        copy.fd = fcntl(source.fd, F_DUPFD_CLOEXEC, 0);
        if (copy.fd < 0) return std::nullopt;
    }
    return copy;
}

}  // namespace

uint16_t DuplicateHandle(Handle handle, Handle& duplicate) {
    duplicate = NO_HANDLE;
    const OpenFile* source = SlotOf(handle);
    if (source == nullptr) return DOS_BAD_HANDLE;
    const std::optional<std::size_t> slot = FreeSlot();
    if (!slot) return DOS_TOO_MANY_OPEN_FILES;
    const std::optional<OpenFile> copy = Copy(*source);
    if (!copy) return DOS_TOO_MANY_OPEN_FILES;
    openFiles[*slot] = *copy;
    duplicate = FIRST_FILE_HANDLE + static_cast<Handle>(*slot);
    return DOS_OK;
}

uint16_t ForceDuplicate(Handle handle, Handle target) {
    const OpenFile* source = SlotOf(handle);
    if (source == nullptr) return DOS_BAD_HANDLE;
    if (target < 0 || target >= FIRST_FILE_HANDLE + static_cast<Handle>(MAX_OPEN_FILES)) return DOS_BAD_HANDLE;
    if (target == handle) return DOS_OK;
    // Copied before the target is closed, so running out of descriptors leaves the target open and
    // unchanged. The equal-handle case has returned by now; otherwise Close would take the source
    // away as well.
    const std::optional<OpenFile> copy = Copy(*source);
    if (!copy) return DOS_TOO_MANY_OPEN_FILES;
    if (SlotOf(target) != nullptr) Close(target);
    if (target < FIRST_FILE_HANDLE)
        standardHandles[static_cast<std::size_t>(target)] = *copy;
    else
        openFiles[static_cast<std::size_t>(target - FIRST_FILE_HANDLE)] = *copy;
    return DOS_OK;
}

int internal::StandardDescriptor(Handle handle) {
    const OpenFile* slot = (handle >= 0 && handle < FIRST_FILE_HANDLE) ? SlotOf(handle) : nullptr;
    // A handle outside 0 to 4 is reported as closed too, even when it is an open file.
    if (slot == nullptr) return internal::STANDARD_CLOSED;
    return slot->console ? internal::STANDARD_CONSOLE : slot->fd;
}

uint16_t Commit(Handle handle) {
    const OpenFile* file = FileOf(handle);
    if (file == nullptr) return DOS_BAD_HANDLE;
    // EINVAL comes from things that cannot be synced, such as pipes, and EROFS from a read-only
    // file system; neither has data waiting for a disk, so both count as success.
    if (fdatasync(file->fd) != 0 && errno != EINVAL && errno != EROFS) return DOS_WRITE_FAULT;
    return DOS_OK;
}

}  // namespace dos
