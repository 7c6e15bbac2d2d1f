// A scripted Z-modem receiver for the sender's tests: it holds the far end
// of a socket pair whose other end is the emulated COM1 line, decodes every
// frame the sender puts on the line (headers, data subpackets with their
// CRCs, and the raw bytes between frames) with CRCs of its own, and answers
// through a script the test gives it. It runs in a thread of its own, as a
// terminal program on the far side of a modem would.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fake_zmodem {

constexpr uint8_t ZDLE = 24;

inline uint16_t Crc16(const uint8_t* data, std::size_t count, uint16_t crc = 0) {
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

inline uint32_t Crc32(const uint8_t* data, std::size_t count, uint32_t crc = 0xFFFFFFFF) {
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

struct Frame {
    enum Kind { HexHeader, BinaryHeader, Data } kind = HexHeader;
    uint8_t type = 0;                // headers
    uint32_t position = 0;           // headers: P0..P3 as a number
    bool crc32 = false;              // binary headers and data
    std::vector<uint8_t> data;       // data subpackets
    uint8_t end = 0;                 // data: 'h' 'i' 'j' 'k'
    bool good = true;                // the CRC checked out
};

// The hex header a receiver sends: type and P0..P3 (position, P0 lowest).
inline std::vector<uint8_t> HexHeader(uint8_t type, uint32_t value) {
    const uint8_t bytes[5] = {type, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    const uint16_t crc = Crc16(bytes, 5);
    const uint8_t all[7] = {bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], static_cast<uint8_t>(crc >> 8),
                            static_cast<uint8_t>(crc)};
    std::vector<uint8_t> out = {'*', '*', ZDLE, 'B'};
    const char* digits = "0123456789abcdef";
    for (uint8_t b : all) {
        out.push_back(static_cast<uint8_t>(digits[b >> 4]));
        out.push_back(static_cast<uint8_t>(digits[b & 15]));
    }
    out.push_back('\r');
    out.push_back(0x8A);
    out.push_back(17);
    return out;
}

// ZRINIT: flags in ZF0, the receive buffer size in P0/P1.
inline std::vector<uint8_t> ReceiverInit(uint8_t flags, uint16_t bufferSize = 0) {
    return HexHeader(1, static_cast<uint32_t>(bufferSize) | static_cast<uint32_t>(flags) << 24);
}

constexpr uint8_t CAN_FULL_DUPLEX = 0x01, CAN_OVERLAP_IO = 0x02, CAN_CRC32 = 0x20, ESCAPE_CONTROLS = 0x40;

// Decodes the sender's side of the line.
class WireDecoder {
public:
    // Takes bytes; complete frames go to `frames`, bytes between frames to `raw`.
    void Feed(const uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) Step(bytes[i]);
    }
    // Drops any subpacket in progress and hunts for the next header, as a
    // receiver does once it has asked for another position.
    void Resync() {
        mode_ = Idle;
        body_.clear();
        escape_ = false;
        crcLeft_ = 0;
    }
    std::vector<Frame> frames;
    std::vector<uint8_t> raw;

private:
    enum Mode { Idle, Pad, PadZdle, Hex, Binary, SubPacket };
    Mode mode_ = Idle;
    bool escape_ = false;
    bool crc32_ = false;
    bool dataFollows_ = false;
    std::vector<uint8_t> body_;
    std::size_t crcLeft_ = 0;
    uint8_t end_ = 0;

    void Step(uint8_t b) {
        switch (mode_) {
            case Idle:
                if (b == '*') { mode_ = Pad; return; }
                raw.push_back(b);
                return;
            case Pad:
                if (b == '*') return;
                if (b == ZDLE) { mode_ = PadZdle; return; }
                raw.push_back('*');
                raw.push_back(b);
                mode_ = Idle;
                return;
            case PadZdle:
                body_.clear();
                escape_ = false;
                if (b == 'B') mode_ = Hex;
                else if (b == 'A' || b == 'C') { mode_ = Binary; crc32_ = b == 'C'; }
                else mode_ = Idle;
                return;
            case Hex: return StepHex(b);
            case Binary: return StepBinary(b);
            case SubPacket: return StepData(b);
        }
    }

    static int HexDigit(uint8_t b) {
        if (b >= '0' && b <= '9') return b - '0';
        if (b >= 'a' && b <= 'f') return b - 'a' + 10;
        return -1;
    }

    void StepHex(uint8_t b) {
        body_.push_back(b);
        if (body_.size() < 14) return;
        uint8_t bytes[7];
        bool good = true;
        for (int i = 0; i < 7; ++i) {
            const int hi = HexDigit(body_[2 * i]), lo = HexDigit(body_[2 * i + 1]);
            good = good && hi >= 0 && lo >= 0;
            bytes[i] = static_cast<uint8_t>((hi & 15) << 4 | (lo & 15));
        }
        const uint16_t crc = Crc16(bytes, 5);
        Frame f;
        f.kind = Frame::HexHeader;
        f.type = bytes[0];
        f.position = Position(bytes + 1);
        f.good = good && crc == (bytes[5] << 8 | bytes[6]);
        frames.push_back(f);
        mode_ = Idle;   // CR, LF and XON that follow land in raw
    }

    // One ZDLE-decoded byte, or -1 while an escape is pending; end codes
    // come back as 256 + code.
    int Unescape(uint8_t b) {
        if (escape_) {
            escape_ = false;
            if (b >= 'h' && b <= 'k') return 256 + b;
            if (b == 'l') return 127;
            if (b == 'm') return 255;
            return b ^ 0x40;
        }
        if (b == ZDLE) { escape_ = true; return -1; }
        if (b == 17 || b == 19 || b == 0x91 || b == 0x93) return -1;   // flow characters never carry data
        return b;
    }

    void StepBinary(uint8_t raw) {
        const int v = Unescape(raw);
        if (v < 0) return;
        body_.push_back(static_cast<uint8_t>(v));
        const std::size_t need = crc32_ ? 9 : 7;
        if (body_.size() < need) return;
        Frame f;
        f.kind = Frame::BinaryHeader;
        f.crc32 = crc32_;
        f.type = body_[0];
        f.position = Position(body_.data() + 1);
        if (crc32_) {
            f.good = Crc32(body_.data(), 9) == 0xDEBB20E3;
        } else {
            f.good = Crc16(body_.data(), 7) == 0;
        }
        frames.push_back(f);
        dataFollows_ = f.type == 4 || f.type == 10;   // ZFILE, ZDATA
        body_.clear();
        mode_ = dataFollows_ ? SubPacket : Idle;
        crcLeft_ = 0;
    }

    void StepData(uint8_t raw) {
        const int v = Unescape(raw);
        if (v < 0) return;
        if (crcLeft_ == 0 && v >= 256) {
            end_ = static_cast<uint8_t>(v - 256);
            crcLeft_ = crc32_ ? 4 : 2;
            crcBytes_.clear();
            return;
        }
        if (crcLeft_ == 0) {
            body_.push_back(static_cast<uint8_t>(v));
            if (body_.size() > 8192) { mode_ = Idle; body_.clear(); }   // runaway: not a subpacket
            return;
        }
        crcBytes_.push_back(static_cast<uint8_t>(v));
        if (--crcLeft_ > 0) return;
        Frame f;
        f.kind = Frame::Data;
        f.crc32 = crc32_;
        f.end = end_;
        f.data = body_;
        std::vector<uint8_t> all = body_;
        all.push_back(end_);
        all.insert(all.end(), crcBytes_.begin(), crcBytes_.end());
        f.good = crc32_ ? Crc32(all.data(), all.size()) == 0xDEBB20E3 : Crc16(all.data(), all.size()) == 0;
        frames.push_back(f);
        body_.clear();
        if (end_ == 'h' || end_ == 'k') mode_ = Idle;
    }

    std::vector<uint8_t> crcBytes_;

    static uint32_t Position(const uint8_t* p) {
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
};

// The receiver: a thread reading the line, decoding, and calling the
// script for every frame; the script answers with Send.
class FakeReceiver {
public:
    using Script = std::function<void(FakeReceiver&, const Frame&)>;

    FakeReceiver() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) fds[0] = fds[1] = -1;
        mine_ = fds[0];
        line_ = fds[1];
    }
    ~FakeReceiver() {
        stop_ = true;
        if (flood_.joinable()) flood_.join();
        if (thread_.joinable()) thread_.join();
        if (mine_ >= 0) close(mine_);
        if (line_ >= 0) close(line_);
    }

    int LineFd() const { return line_; }
    void Start(Script script) {
        script_ = std::move(script);
        thread_ = std::thread([this] { Run(); });
    }
    void Send(const std::vector<uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size() && mine_ >= 0) {
            const ssize_t n = write(mine_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Sends noise (never a header) from a thread of its own for `length`.
    void Flood(std::chrono::milliseconds length) {
        flood_ = std::thread([this, length] {
            const auto end = std::chrono::steady_clock::now() + length;
            const std::vector<uint8_t> noise(4096, 'x');
            while (!stop_ && std::chrono::steady_clock::now() < end) {
                pollfd ready{mine_, POLLOUT, 0};
                if (poll(&ready, 1, 20) > 0 && write(mine_, noise.data(), noise.size()) <= 0) return;
            }
        });
    }
    // Sends a ZRPOS (a hex header, as HexHeader makes it) and hunts for the
    // next header. Everything the sender sent before it read the ZRPOS is
    // passed over, as a receiver does: what a loaded machine let pile up on
    // the line (later ZDATA headers, even the ZEOF) is stale. The transfer
    // goes on at the ZDATA or ZEOF header of the position the sender takes:
    // the one asked for, kept inside the file (a "negative" one is 0, one
    // past the end is the end).
    void SendAndResync(const std::vector<uint8_t>& bytes) {
        decoder_.Resync();
        inData_ = false;
        uint32_t asked = 0;
        for (int i = 3; i >= 0; --i) asked = asked << 8 | HexByteAt(bytes, 6 + 2 * static_cast<std::size_t>(i));
        resumeAt_ = asked >= 0x80000000u ? 0 : std::min(asked, fileLength_);
        Send(bytes);
    }
    // Stops reading (the sender's output then backs up), or hangs up.
    void StopReading() { reading_ = false; }
    void HangUp() {
        shutdown(mine_, SHUT_RDWR);
        hungUp_ = true;
    }
    // Frames and raw bytes seen so far (a copy, taken under the lock).
    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return decoder_.frames;
    }
    // Every byte the sender put on the line.
    std::vector<uint8_t> Wire() {
        std::lock_guard<std::mutex> lock(mutex_);
        return wire_;
    }
    std::vector<uint8_t> Raw() {
        std::lock_guard<std::mutex> lock(mutex_);
        return decoder_.raw;
    }
    // The file as the data subpackets built it (each ZDATA moves the write
    // position to the header's position, as a receiver does).
    std::vector<uint8_t> file;
    std::size_t filePosition = 0;

private:
    void Run() {
        uint8_t buffer[65536];
        std::size_t handled = 0;
        while (!stop_) {
            if (!reading_ || hungUp_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd ready{mine_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            const ssize_t n = read(mine_, buffer, sizeof buffer);
            if (n <= 0) {
                hungUp_ = true;
                continue;
            }
            std::vector<Frame> fresh;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                decoder_.Feed(buffer, static_cast<std::size_t>(n));
                wire_.insert(wire_.end(), buffer, buffer + n);
                fresh.assign(decoder_.frames.begin() + static_cast<long>(handled), decoder_.frames.end());
                handled = decoder_.frames.size();
            }
            for (const Frame& f : fresh) {
                if (resumeAt_) {
                    const bool resumes = f.kind == Frame::BinaryHeader && (f.type == 10 || f.type == 11) &&
                                         f.position == *resumeAt_;   // ZDATA, ZEOF
                    if (!resumes) continue;
                    resumeAt_.reset();
                }
                Track(f);
                script_(*this, f);
            }
        }
    }
    void Track(const Frame& f) {
        if (f.kind == Frame::BinaryHeader && f.type == 10) {
            filePosition = f.position;
            inData_ = true;
        } else if (f.kind == Frame::BinaryHeader && f.type == 4) {
            inData_ = false;
            fileInfoFollows_ = true;
        } else if (f.kind == Frame::Data && fileInfoFollows_) {
            // "name NUL length ...": the length in decimal after the name.
            fileInfoFollows_ = false;
            const auto nul = std::find(f.data.begin(), f.data.end(), uint8_t{0});
            const std::string info(nul == f.data.end() ? nul : nul + 1, f.data.end());
            fileLength_ = static_cast<uint32_t>(std::strtoul(info.c_str(), nullptr, 10));
        } else if (f.kind == Frame::Data && inData_ && f.good) {
            if (file.size() < filePosition + f.data.size()) file.resize(filePosition + f.data.size());
            std::copy(f.data.begin(), f.data.end(), file.begin() + static_cast<long>(filePosition));
            filePosition += f.data.size();
            if (f.end == 'h') inData_ = false;
        }
    }

    int mine_ = -1;
    int line_ = -1;
    Script script_;
    std::thread thread_;
    std::thread flood_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{true};
    std::atomic<bool> hungUp_{false};
    static uint8_t HexByteAt(const std::vector<uint8_t>& bytes, std::size_t at) {
        const auto digit = [](uint8_t c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
        return at + 1 < bytes.size() ? static_cast<uint8_t>(digit(bytes[at]) << 4 | digit(bytes[at + 1])) : 0;
    }

    bool inData_ = false;
    bool fileInfoFollows_ = false;
    uint32_t fileLength_ = 0xFFFFFFFFu;
    std::optional<uint32_t> resumeAt_;   // after a ZRPOS: where the sender goes on
    std::mutex mutex_;
    WireDecoder decoder_;
    std::vector<uint8_t> wire_;
};

}  // namespace fake_zmodem
