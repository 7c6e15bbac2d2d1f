#include "tools/host_files/dos_commands.h"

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

uint16_t WriteAtEnd(dos::Handle handle, std::span<const uint8_t> bytes, uint64_t& sizeBefore) {
    if (const uint16_t sought = dos::Seek(handle, 0, dos::SEEK_FROM_END, sizeBefore)) return sought;
    std::size_t written = 0;
    if (const uint16_t wrote = dos::Write(handle, bytes.data(), bytes.size(), written)) return wrote;
    if (written == bytes.size()) return dos::Commit(handle);
    // A short write: take the part back so no half record is left behind.
    uint64_t position = 0;
    std::size_t none = 0;
    dos::Seek(handle, static_cast<int64_t>(sizeBefore), dos::SEEK_FROM_START, position);
    dos::Write(handle, nullptr, 0, none);
    return dos::DOS_WRITE_FAULT;
}

}  // namespace

AppendOutcome AppendToFile(const std::string& name, std::span<const uint8_t> bytes) {
    AppendOutcome outcome;
    dos::Handle handle = dos::NO_HANDLE;
    outcome.dosError = OpenOrCreateForAppend(name, handle);
    if (outcome.dosError != dos::DOS_OK) return outcome;
    outcome.dosError = WriteAtEnd(handle, bytes, outcome.sizeBefore);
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
