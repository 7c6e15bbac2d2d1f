#include "tools/host_files/dos_commands.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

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

uint16_t OpenOrCreateForAppend(const std::string& name, dos::Handle& handle) {
    const uint16_t opened =
        dos::Open(name, dos::OpenModeByte(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_WRITE), handle);
    if (opened != dos::DOS_FILE_NOT_FOUND) return opened;
    return dos::Create(name, 0, handle);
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

// Cuts the file at `position` (a count of 0 ends the file there).
void CutAt(dos::Handle handle, uint64_t position) {
    uint64_t here = 0;
    std::size_t none = 0;
    dos::Seek(handle, static_cast<int64_t>(position), dos::SEEK_FROM_START, here);
    dos::Write(handle, nullptr, 0, none);
}

uint16_t WriteAtEnd(dos::Handle handle, std::span<const uint8_t> bytes, std::size_t recordSize,
                    AppendOutcome& outcome) {
    if (const uint16_t sought = dos::Seek(handle, 0, dos::SEEK_FROM_END, outcome.sizeBefore)) return sought;
    outcome.tornBytes = outcome.sizeBefore % recordSize;
    const uint64_t wholeEnd = outcome.sizeBefore - outcome.tornBytes;
    if (outcome.tornBytes != 0) CutAt(handle, wholeEnd);
    std::size_t written = 0;
    if (const uint16_t wrote = dos::Write(handle, bytes.data(), bytes.size(), written)) return wrote;
    if (written == bytes.size()) return dos::Commit(handle);
    // A short write: take the part back so no half record is left behind.
    CutAt(handle, wholeEnd);
    return dos::DOS_WRITE_FAULT;
}

}  // namespace

AppendOutcome AppendToFile(const std::string& name, std::span<const uint8_t> bytes, std::size_t recordSize) {
    AppendOutcome outcome;
    dos::Handle handle = dos::NO_HANDLE;
    outcome.dosError = OpenOrCreateForAppend(name, handle);
    if (outcome.dosError != dos::DOS_OK) return outcome;
    {
        const TerminationHeldOff held;
        outcome.dosError = WriteAtEnd(handle, bytes, recordSize, outcome);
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
