#include "tools/host_files/dos_commands.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tools/host_files/whole_files.h"

namespace host_files {

std::optional<dos::OpenAccess> AccessNamed(std::string_view word) {
    if (word == "read") return dos::ACCESS_READ;
    if (word == "write") return dos::ACCESS_WRITE;
    if (word == "readwrite") return dos::ACCESS_READ_WRITE;
    return std::nullopt;
}

std::optional<dos::ShareMode> ShareModeNamed(std::string_view word) {
    if (word == "compat") return dos::SHARE_COMPATIBILITY;
    if (word == "denyall") return dos::SHARE_DENY_ALL;
    if (word == "denywrite") return dos::SHARE_DENY_WRITE;
    if (word == "denyread") return dos::SHARE_DENY_READ;
    if (word == "denynone") return dos::SHARE_DENY_NONE;
    return std::nullopt;
}

std::string DosErrorText(uint16_t error) {
    switch (error) {
        case dos::DOS_FILE_NOT_FOUND: return "file not found";
        case dos::DOS_PATH_NOT_FOUND: return "path not found";
        case dos::DOS_TOO_MANY_OPEN_FILES: return "too many open files";
        case dos::DOS_ACCESS_DENIED: return "access denied";
        case dos::DOS_BAD_ACCESS_CODE: return "bad access code";
        case dos::DOS_WRITE_FAULT: return "write fault";
        case dos::DOS_READ_FAULT: return "read fault";
        case dos::DOS_SHARING_VIOLATION: return "sharing violation";
        case dos::DOS_LOCK_VIOLATION: return "lock violation";
        default: return "DOS error";
    }
}

namespace {

// Opens the log read-write, deny-write; a missing log is made (5Bh, so a log
// another appender has just made is opened, never emptied).
uint16_t OpenOrCreateForAppend(const std::string& name, dos::Handle& handle) {
    const uint8_t mode = dos::OpenModeByte(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_WRITE);
    const uint16_t opened = dos::Open(name, mode, handle);
    if (opened != dos::DOS_FILE_NOT_FOUND) return opened;
    const uint16_t made = dos::CreateNew(name, 0, handle);
    return made == dos::DOS_FILE_EXISTS ? dos::Open(name, mode, handle) : made;
}

// Holds off the signals that end a program on request (Ctrl-C, kill, a
// hang-up) for as long as it lives; one that came meanwhile is delivered
// when it ends.
class TerminationHeldOff {
public:
    TerminationHeldOff() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~TerminationHeldOff() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    TerminationHeldOff(const TerminationHeldOff&) = delete;
    TerminationHeldOff& operator=(const TerminationHeldOff&) = delete;

private:
    sigset_t previous_;
};

// The DOS error a failure of the replacement file stands for.
uint16_t DosErrorOf(int error) {
    switch (error) {
        case ENOENT: case ENOTDIR: return dos::DOS_PATH_NOT_FOUND;
        case EACCES: case EPERM: case EROFS: case ELOOP: case EISDIR: return dos::DOS_ACCESS_DENIED;
        case EMFILE: case ENFILE: return dos::DOS_TOO_MANY_OPEN_FILES;
        default: return dos::DOS_WRITE_FAULT;   // full disk, quota, I/O error
    }
}

constexpr std::size_t COPY_CHUNK = 64 * 1024;

// Copies the first `count` bytes of the open log into the replacement.
uint16_t CopyLog(dos::Handle handle, uint64_t count, FileReplacement& replacement) {
    uint64_t here = 0;
    if (const uint16_t sought = dos::Seek(handle, 0, dos::SEEK_FROM_START, here)) return sought;
    std::vector<uint8_t> chunk(COPY_CHUNK);
    while (count > 0) {
        std::size_t got = 0;
        const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(count, chunk.size()));
        if (const uint16_t read = dos::Read(handle, chunk.data(), wanted, got)) return read;
        if (got == 0) return dos::DOS_READ_FAULT;   // shorter than it was a moment ago
        if (const int failed = replacement.Append({chunk.data(), got})) return DosErrorOf(failed);
        count -= got;
    }
    return dos::DOS_OK;
}

// Writes the log's whole records and then `bytes` into a new file and puts
// it in the log's place. Appending in place cannot be made safe: a kill can
// stop even one write at any page boundary, mid-record.
uint16_t ReplaceWithAppended(const std::string& name, dos::Handle handle, std::span<const uint8_t> bytes,
                             std::size_t recordSize, AppendOutcome& outcome) {
    if (const uint16_t sought = dos::Seek(handle, 0, dos::SEEK_FROM_END, outcome.sizeBefore)) return sought;
    outcome.tornBytes = outcome.sizeBefore % recordSize;
    std::string path;
    if (const uint16_t resolved = dos::ResolveDosName(name, path)) return resolved;
    FileReplacement replacement;
    if (const int failed = replacement.Begin(path)) return DosErrorOf(failed);
    if (const uint16_t copied = CopyLog(handle, outcome.sizeBefore - outcome.tornBytes, replacement)) return copied;
    if (const int failed = replacement.Append(bytes)) return DosErrorOf(failed);
    if (const int failed = replacement.Finish()) return DosErrorOf(failed);
    return dos::DOS_OK;
}

}  // namespace

AppendOutcome AppendToFile(const std::string& name, std::span<const uint8_t> bytes, std::size_t recordSize) {
    AppendOutcome outcome;
    dos::Handle handle = dos::NO_HANDLE;
    outcome.dosError = OpenOrCreateForAppend(name, handle);
    if (outcome.dosError != dos::DOS_OK) return outcome;
    {
        // The replacement is made while this deny-write open keeps every
        // other writer of the log out; a request to end waits for it.
        const TerminationHeldOff held;
        outcome.dosError = ReplaceWithAppended(name, handle, bytes, recordSize, outcome);
    }
    const uint16_t closed = dos::Close(handle);
    if (outcome.dosError == dos::DOS_OK) outcome.dosError = closed;
    return outcome;
}

uint16_t HoldFile(const std::string& name, uint8_t mode, double seconds) {
    dos::Handle handle = dos::NO_HANDLE;
    if (const uint16_t opened = dos::Open(name, mode, handle)) return opened;
    std::fputs("holding\n", stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    dos::Close(handle);
    return dos::DOS_OK;
}

}  // namespace host_files
