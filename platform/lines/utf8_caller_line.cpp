#include "platform/lines/utf8_caller_line.h"

#include <algorithm>
#include <cstring>

#include "base/cp437.h"

namespace platform {

namespace {

constexpr char CLEAR_SCREEN[] = "\x1b[2J";
constexpr std::size_t CLEAR_SCREEN_LENGTH = sizeof CLEAR_SCREEN - 1;
constexpr char CURSOR_HOME[] = "\x1b[H";
constexpr uint8_t ESC = 0x1B;
constexpr uint8_t REPLACEMENT = '?';
// Bytes a caller's terminal may hand on at once; the rest waits in the
// connection until the next call.
constexpr std::size_t RECEIVE_CHUNK = 256;

}  // namespace

void Cp437ToUtf8Encoder::Encode(const uint8_t* bytes, std::size_t count, std::string& out) {
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
        } else {
            cp437::AppendCp437Glyph(out, byte);
        }
        if (byte == static_cast<uint8_t>(CLEAR_SCREEN[clearMatched_])) {
            if (++clearMatched_ == CLEAR_SCREEN_LENGTH) {
                out += CURSOR_HOME;
                clearMatched_ = 0;
            }
        } else {
            clearMatched_ = byte == ESC ? 1 : 0;
        }
    }
}

void Utf8ToCp437Decoder::Decode(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& out) {
    for (std::size_t i = 0; i < count; ++i) Take(bytes[i], out);
}

void Utf8ToCp437Decoder::Take(uint8_t byte, std::vector<uint8_t>& out) {
    if (needed_ > 0) {
        if (byte >= low_ && byte <= high_) {
            codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
            low_ = 0x80;
            high_ = 0xBF;
            if (--needed_ == 0) Finish(out);
            return;
        }
        // The sequence broke off: its part so far is one malformed piece,
        // and this byte starts afresh.
        needed_ = 0;
        out.push_back(REPLACEMENT);
    }
    low_ = 0x80;
    high_ = 0xBF;
    if (byte < 0x80) {
        out.push_back(byte);
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        codePoint_ = byte & 0x1F;
        needed_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        codePoint_ = byte & 0x0F;
        needed_ = 2;
        if (byte == 0xE0) low_ = 0xA0;    // no overlong forms
        if (byte == 0xED) high_ = 0x9F;   // no surrogates
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        codePoint_ = byte & 0x07;
        needed_ = 3;
        if (byte == 0xF0) low_ = 0x90;    // no overlong forms
        if (byte == 0xF4) high_ = 0x8F;   // nothing past U+10FFFF
    } else {
        out.push_back(REPLACEMENT);       // a stray continuation, C0, C1, F5..FF
    }
}

void Utf8ToCp437Decoder::Finish(std::vector<uint8_t>& out) {
    const std::optional<uint8_t> byte = cp437::UnicodeToCp437(codePoint_);
    out.push_back(byte.has_value() && *byte >= 0x80 ? *byte : REPLACEMENT);
}

Utf8CallerLine::Utf8CallerLine(std::unique_ptr<LineBackend> connection) : connection_(std::move(connection)) {}

void Utf8CallerLine::SetBinary(bool on) {
    if (on == binary_) return;
    FlushHeld();
    binary_ = on;
    encoder_.Reset();
    decoder_.Reset();
}

std::size_t Utf8CallerLine::Receive(uint8_t* buffer, std::size_t capacity) {
    if (decodedTaken_ == decoded_.size() && capacity > 0) {
        decoded_.clear();
        decodedTaken_ = 0;
        if (binary_) return connection_->Receive(buffer, capacity);
        uint8_t wire[RECEIVE_CHUNK];
        const std::size_t got = connection_->Receive(wire, std::min(capacity, sizeof wire));
        decoder_.Decode(wire, got, decoded_);
    }
    const std::size_t count = std::min(capacity, decoded_.size() - decodedTaken_);
    if (count > 0) std::memcpy(buffer, decoded_.data() + decodedTaken_, count);
    decodedTaken_ += count;
    return count;
}

// One byte of the port can become several on the wire; what the connection
// does not take at once is held here, and nothing more is accepted until it
// has gone, so a byte once accepted is never lost or split.
std::size_t Utf8CallerLine::Send(const uint8_t* bytes, std::size_t count) {
    FlushHeld();
    if (!held_.empty()) return 0;
    if (binary_) return connection_->Send(bytes, count);
    std::string wire;
    encoder_.Encode(bytes, count, wire);
    const std::size_t sent = connection_->Send(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    held_.assign(wire, sent, std::string::npos);
    return count;
}

bool Utf8CallerLine::ClearToSend() {
    FlushHeld();
    return held_.empty() && connection_->ClearToSend();
}

void Utf8CallerLine::SetDataTerminalReady(bool on) {
    if (!on) FlushHeld();   // what was accepted goes before the hang-up
    connection_->SetDataTerminalReady(on);
}

void Utf8CallerLine::Push() {
    FlushHeld();
    connection_->Push();
}

void Utf8CallerLine::FlushHeld() {
    if (held_.empty()) return;
    const std::size_t sent = connection_->Send(reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
    held_.erase(0, sent);
}

}  // namespace platform
