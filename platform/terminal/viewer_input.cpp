/*
 * Separates window size reports from the keys in a byte stream. FeedByte holds bytes back from an
 * ESC onward while Continues finds that they can still become a report. A final t stores the size
 * for TakeSize; a byte that does not fit makes Release pass the held ones to the key decoder in
 * order.
 */
#include "platform/terminal/viewer_input.h"

#include <string_view>

namespace platform {
namespace {

constexpr uint8_t ESC = 0x1B;
constexpr std::string_view REPORT_START = "\x1b[8;";

bool IsDigit(uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

// The two numbers of a complete report "ESC [8;ROWS;COLUMNS" (the final t
// not included).
ViewerSize ReportedSize(std::string_view held) {
    // For 50;80 the digits build rows as 5, then 50, and after the semicolon columns as 8, then
    // 80. Continues has already limited each number to four digits.
    ViewerSize size;
    int* field = &size.rows;
    for (char c : held.substr(REPORT_START.size())) {
        if (c == ';') {
            field = &size.columns;
        } else {
            *field = *field * 10 + (c - '0');
        }
    }
    return size;
}

}  // namespace

bool ViewerInputDecoder::Continues(uint8_t byte) const {
    if (held_.size() < REPORT_START.size()) {
        return byte == static_cast<uint8_t>(REPORT_START[held_.size()]);
    }
    // After the start: digits ; digits t, each run one to MAX_DIGITS long.
    const std::string_view numbers = std::string_view(held_).substr(REPORT_START.size());
    const size_t separator = numbers.find(';');
    const std::string_view current =
        separator == std::string_view::npos ? numbers : numbers.substr(separator + 1);
    if (IsDigit(byte)) {
        return current.size() < MAX_DIGITS;
    }
    // A separator or the final t needs at least one digit before it, so ESC [8;; is refused at the
    // second semicolon.
    if (current.empty()) {
        return false;
    }
    return byte == (separator == std::string_view::npos ? ';' : 't');
}

void ViewerInputDecoder::Release(std::vector<PcKey>& keys) {
    const std::string held = std::move(held_);
    // A moved-from string has no specified content, and FeedByte relies on held_ being empty
    // afterwards.
    held_.clear();
    for (char c : held) {
        keys_.Feed(static_cast<uint8_t>(c), keys);
    }
}

void ViewerInputDecoder::FeedByte(uint8_t byte, std::vector<PcKey>& keys) {
    if (held_.empty()) {
        // A report is only looked for between keys, never inside one.
        if (byte == ESC && !keys_.Pending()) {
            held_.push_back(static_cast<char>(byte));
        } else {
            keys_.Feed(byte, keys);
        }
        return;
    }
    if (!Continues(byte)) {
        Release(keys);
        // The byte that did not fit is looked at afresh, as it may be a key of its own. Nothing is
        // held now, so this goes only one call deep.
        FeedByte(byte, keys);
        return;
    }
    if (byte == 't') {
        reported_ = ReportedSize(held_);
        sizeNew_ = true;
        held_.clear();
        return;
    }
    held_.push_back(static_cast<char>(byte));
}

void ViewerInputDecoder::Feed(const uint8_t* bytes, size_t count, std::vector<PcKey>& keys) {
    for (size_t i = 0; i < count; ++i) {
        FeedByte(bytes[i], keys);
    }
}

void ViewerInputDecoder::Flush(std::vector<PcKey>& keys) {
    // The held bytes must reach the key decoder before its own flush; a lone ESC held here then
    // comes out as the Esc key.
    Release(keys);
    keys_.Flush(keys);
}

bool ViewerInputDecoder::TakeSize(ViewerSize& size) {
    if (!sizeNew_) {
        return false;
    }
    sizeNew_ = false;
    size = reported_;
    return true;
}

}  // namespace platform
