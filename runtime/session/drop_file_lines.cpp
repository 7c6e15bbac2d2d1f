#include "runtime/session/drop_file_lines.h"

#include <algorithm>

#include "platform/dos/dos_files.h"
#include "runtime/session/host_files.h"

namespace {

constexpr uint8_t LINE_FEED = '\n';
constexpr uint8_t CARRIAGE_RETURN = '\r';
constexpr uint8_t END_OF_TEXT = 0x1A;   // Ctrl-Z
constexpr std::size_t READ_CHUNK = 256;

const Text NO_LINE;

// A read buffer may have held a password: it is cleared in a way the
// compiler cannot leave out.
void Wipe(uint8_t* bytes, std::size_t count) {
    volatile uint8_t* target = bytes;
    for (std::size_t i = 0; i < count; ++i) target[i] = 0;
}

}  // namespace

DropFileLines::DropFileLines(int wanted, uint64_t secretLines)
    : wanted_(std::clamp(wanted, 0, MOST_DROP_FILE_LINES)), secretLines_(secretLines) {}

void DropFileLines::EndLine() {
    if (count_ < wanted_) {
        ++count_;
        lines_[static_cast<std::size_t>(count_ - 1)] = Secret(count_) ? Text() : current_;
    }
    current_.Clear();
    lineOpen_ = false;
}

void DropFileLines::Feed(const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count && !ended_ && !Complete(); ++i) {
        const uint8_t byte = bytes[i];
        if (byte == LINE_FEED && afterCr_) {
            afterCr_ = false;
            continue;
        }
        afterCr_ = false;
        if (byte == END_OF_TEXT) {
            ended_ = true;
        } else if (byte == LINE_FEED || byte == CARRIAGE_RETURN) {
            afterCr_ = byte == CARRIAGE_RETURN;
            EndLine();
        } else {
            lineOpen_ = true;
            // Past 255 characters the rest of the line is dropped; a secret
            // line's characters are not even held while it is read.
            if (!Secret(count_ + 1) && current_.Length() < Text::kMaxLength) current_ += static_cast<char>(byte);
        }
    }
}

void DropFileLines::Finish() {
    if (lineOpen_) EndLine();
    current_.Clear();
}

const Text& DropFileLines::Line(int number) const {
    if (number < 1 || number > count_) return NO_LINE;
    return lines_[static_cast<std::size_t>(number - 1)];
}

bool ReadDropFileLines(const std::string& path, DropFileLines& lines, std::string& fault) {
    const uint8_t mode = dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_WRITE);
    dos::Handle handle = dos::NO_HANDLE;
    uint16_t error = dos::DOS_FILE_NOT_FOUND;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS && error != dos::DOS_OK; ++attempt) {
        error = dos::Open(path, mode, handle);
        if (error == dos::DOS_FILE_NOT_FOUND || error == dos::DOS_PATH_NOT_FOUND) break;
    }
    if (error == dos::DOS_FILE_NOT_FOUND || error == dos::DOS_PATH_NOT_FOUND) return fault = "not found", false;
    if (error != dos::DOS_OK) return fault = "cannot be opened (DOS error " + std::to_string(error) + ")", false;

    uint8_t chunk[READ_CHUNK];
    std::size_t got = 0;
    do {
        error = dos::Read(handle, chunk, sizeof chunk, got);
        if (error != dos::DOS_OK) break;
        lines.Feed(chunk, got);
    } while (got > 0 && !lines.Complete());
    Wipe(chunk, sizeof chunk);
    dos::Close(handle);
    if (error != dos::DOS_OK) return fault = "cannot be read (DOS error " + std::to_string(error) + ")", false;
    lines.Finish();
    return true;
}
