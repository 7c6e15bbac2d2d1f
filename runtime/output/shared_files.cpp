#include "runtime/output/shared_files.h"

#include <algorithm>

#include "comm/timers.h"
#include "platform/program.h"
#include "runtime/session/session_state.h"

namespace {
constexpr uint8_t RUN_ERROR_READ_PAST_END = 100;
constexpr uint8_t RUN_ERROR_DISK_WRITE = 101;
constexpr uint8_t RUN_ERROR_FILE_NOT_OPEN = 103;
constexpr uint8_t CTRL_Z = 26;
constexpr uint16_t FIRST_RETRY_PAUSE_MS = 10;
constexpr uint16_t LONGEST_RETRY_PAUSE_MS = 200;

// The pause before attempt `attempt` (from 1): 10 ms, doubling up to 200 ms.
uint16_t RetryPauseMs(int attempt) {
    uint16_t pause = FIRST_RETRY_PAUSE_MS;
    for (int k = 1; k < attempt && pause < LONGEST_RETRY_PAUSE_MS; ++k) pause = static_cast<uint16_t>(pause * 2);
    return std::min(pause, LONGEST_RETRY_PAUSE_MS);
}

dos::ShareMode ShareBits(Sharing sharing) {
    if (sharing.othersMayRead) return sharing.othersMayWrite ? dos::SHARE_DENY_NONE : dos::SHARE_DENY_WRITE;
    return sharing.othersMayWrite ? dos::SHARE_DENY_READ : dos::SHARE_DENY_ALL;
}
}  // namespace

uint8_t RecordOpenMode(Sharing sharing) { return dos::OpenModeByte(dos::ACCESS_READ_WRITE, ShareBits(sharing)); }

uint8_t ReadOnlyOpenMode(Sharing sharing) { return dos::OpenModeByte(dos::ACCESS_READ, ShareBits(sharing)); }

// ---- RecordFile -------------------------------------------------------------

// The attempts are there to bridge another node's hold on the file; tried
// back to back they would all fall inside the same hold, so after a sharing
// violation each next attempt first waits a pause that starts short (most
// holds are a write of one record) and grows to LONGEST_RETRY_PAUSE_MS: the
// 21 attempts of a host file then span about 3.3 seconds, which outlasts a
// hold of 2 s. The pauses are real time, as the other node's hold is, also
// under an emulated clock that runs fast. Other errors are not worth a pause.
uint16_t RecordFile::OpenWithMode(const Text& name, uint8_t mode, int attempts) {
    Close();
    uint16_t error = dos::DOS_FILE_NOT_FOUND;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0 && error == dos::DOS_SHARING_VIOLATION) RealDelayMs(RetryPauseMs(attempt));
        error = dos::Open(name.View(), mode, handle_);
        if (error == dos::DOS_OK) break;
        handle_ = dos::NO_HANDLE;
    }
    return error;
}

uint16_t RecordFile::OpenWithRetries(const Text& name, Sharing sharing, int attempts) {
    return OpenWithMode(name, RecordOpenMode(sharing), attempts);
}

uint16_t RecordFile::OpenForReading(const Text& name, Sharing sharing, int attempts) {
    return OpenWithMode(name, ReadOnlyOpenMode(sharing), attempts);
}

void RecordFile::Read(std::span<uint8_t> record) {
    if (!IsOpen()) dos::RunError(RUN_ERROR_FILE_NOT_OPEN);
    std::size_t got = 0;
    const uint16_t error = dos::Read(handle_, record.data(), recordSize_, got);
    if (error != dos::DOS_OK) dos::RunError(static_cast<uint8_t>(error));
    if (got != recordSize_) dos::RunError(RUN_ERROR_READ_PAST_END);
}

void RecordFile::Seek(uint64_t number) {
    if (!IsOpen()) dos::RunError(RUN_ERROR_FILE_NOT_OPEN);
    uint64_t position = 0;
    const uint16_t error = dos::Seek(handle_, static_cast<int64_t>(number * recordSize_), dos::SEEK_FROM_START, position);
    if (error != dos::DOS_OK) dos::RunError(static_cast<uint8_t>(error));
}

void RecordFile::Write(std::span<const uint8_t> record) {
    if (!IsOpen()) dos::RunError(RUN_ERROR_FILE_NOT_OPEN);
    std::size_t written = 0;
    const uint16_t error = dos::Write(handle_, record.data(), recordSize_, written);
    if (error != dos::DOS_OK || written != recordSize_) dos::RunError(RUN_ERROR_DISK_WRITE);
}

void RecordFile::Commit() {
    if (IsOpen() && dos::Commit(handle_) != dos::DOS_OK) dos::RunError(RUN_ERROR_DISK_WRITE);
}

uint64_t RecordFile::RecordCount() {
    if (!IsOpen()) dos::RunError(RUN_ERROR_FILE_NOT_OPEN);
    uint64_t here = 0, end = 0;
    dos::Seek(handle_, 0, dos::SEEK_FROM_CURRENT, here);
    dos::Seek(handle_, 0, dos::SEEK_FROM_END, end);
    dos::Seek(handle_, static_cast<int64_t>(here), dos::SEEK_FROM_START, here);
    return end / recordSize_;
}

bool RecordFile::Eof() {
    if (!IsOpen()) dos::RunError(RUN_ERROR_FILE_NOT_OPEN);
    uint64_t here = 0, end = 0;
    dos::Seek(handle_, 0, dos::SEEK_FROM_CURRENT, here);
    dos::Seek(handle_, 0, dos::SEEK_FROM_END, end);
    dos::Seek(handle_, static_cast<int64_t>(here), dos::SEEK_FROM_START, here);
    return end - here < recordSize_;
}

void RecordFile::Close() {
    if (IsOpen()) dos::Close(handle_);
    handle_ = dos::NO_HANDLE;
}

// ---- SharedTextFile ---------------------------------------------------------

void SharedTextFile::Assign(const Text& name, Sharing sharing) {
    Close();
    name_ = name.Copy(1, PATH_TEXT_LIMIT);
    sharing_ = sharing;
}

uint16_t SharedTextFile::Reset() {
    Close();
    const uint16_t error = dos::Open(name_.View(), ReadOnlyOpenMode(sharing_), handle_);
    if (error != dos::DOS_OK) handle_ = dos::NO_HANDLE;
    filled_ = next_ = 0;
    atEnd_ = false;
    return error;
}

bool SharedTextFile::Fill() {
    if (atEnd_) return false;
    std::size_t got = 0;
    const uint16_t error = dos::Read(handle_, buffer_, sizeof buffer_, got);
    if (error != dos::DOS_OK) dos::RunError(static_cast<uint8_t>(error));
    filled_ = got;
    next_ = 0;
    if (got == 0) atEnd_ = true;
    return got > 0;
}

int SharedTextFile::PeekByte() {
    if (next_ >= filled_ && !Fill()) return -1;
    const uint8_t byte = buffer_[next_];
    if (byte == CTRL_Z) {
        atEnd_ = true;
        filled_ = next_ = 0;
        return -1;
    }
    return byte;
}

Text SharedTextFile::ReadLine() {
    if (!IsOpen()) dos::RunError(RUN_ERROR_FILE_NOT_OPEN);
    Text line;
    for (int byte = PeekByte(); byte >= 0; byte = PeekByte()) {
        ++next_;
        if (byte == '\n') break;
        if (byte == '\r') {
            if (PeekByte() == '\n') ++next_;
            break;
        }
        line.Append(static_cast<char>(byte));  // past 255 the rest is dropped
    }
    return line;
}

int SharedTextFile::PeekChar() {
    if (!IsOpen()) dos::RunError(RUN_ERROR_FILE_NOT_OPEN);
    return PeekByte();
}

int SharedTextFile::ReadChar() {
    const int character = PeekChar();
    if (character >= 0) ++next_;
    return character;
}

bool SharedTextFile::Eof() {
    if (!IsOpen()) dos::RunError(RUN_ERROR_FILE_NOT_OPEN);
    return PeekByte() < 0;
}

void SharedTextFile::Close() {
    if (IsOpen()) dos::Close(handle_);
    handle_ = dos::NO_HANDLE;
}

void AssignShared(SharedTextFile& file, const Text& name, bool othersMayRead, bool othersMayWrite) {
    file.Assign(name, Sharing{.othersMayRead = othersMayRead, .othersMayWrite = othersMayWrite});
}
