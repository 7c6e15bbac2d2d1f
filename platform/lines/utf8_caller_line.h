// A caller whose terminal speaks UTF-8 instead of code page 437: the line
// option "utf8" puts this translation between the emulated port and the
// connection (docs/serial-lines.md).
//
// Towards the caller every byte from 80h up becomes the UTF-8 form of the
// glyph a PC screen shows for it; bytes below 80h (text, controls, escape
// sequences) pass unchanged. An ANSI-BBS terminal homes the cursor when it
// clears the whole screen (ESC [2J); a UTF-8 terminal does not, so ESC [H
// follows every ESC [2J. No other sequence is touched.
//
// From the caller, UTF-8 is decoded back to code page 437. ASCII passes
// unchanged. A character the code page has no glyph for, a character whose
// code-page byte is a control code (the glyphs of 01h..1Fh and 7Fh: a pasted
// arrow must not become ESC), and each malformed part of a sequence (a stray
// continuation byte, a lead byte cut short, an overlong form, a surrogate)
// arrive as one '?' each.
//
// A binary transfer switches the translation off while it runs
// (SetBinary); switching it either way drops a character half received.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/lines/line_backend.h"

namespace platform {

// Code page 437 -> UTF-8, with the cursor homed after a full clear. Keeps
// the state of a clear sequence split between calls.
class Cp437ToUtf8Encoder {
public:
    void Encode(const uint8_t* bytes, std::size_t count, std::string& out);
    void Reset() { clearMatched_ = 0; }

private:
    std::size_t clearMatched_ = 0;   // bytes of ESC [2J seen so far
};

// UTF-8 -> code page 437. Keeps a sequence split between calls.
class Utf8ToCp437Decoder {
public:
    void Decode(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& out);
    void Reset() { needed_ = 0; }

private:
    void Take(uint8_t byte, std::vector<uint8_t>& out);
    void Finish(std::vector<uint8_t>& out);

    char32_t codePoint_ = 0;
    int needed_ = 0;            // continuation bytes still to come
    uint8_t low_ = 0x80;        // range of the next continuation byte
    uint8_t high_ = 0xBF;       // (narrower after E0, ED, F0, F4)
};

class Utf8CallerLine final : public LineBackend {
public:
    explicit Utf8CallerLine(std::unique_ptr<LineBackend> connection);

    // On: bytes pass both ways as they are (a file transfer); off: translated.
    void SetBinary(bool on) override;
    bool Binary() const { return binary_; }

    std::size_t Receive(uint8_t* buffer, std::size_t capacity) override;
    std::size_t Send(const uint8_t* bytes, std::size_t count) override;
    bool CarrierDetect() override { return connection_->CarrierDetect(); }
    bool ClearToSend() override;
    bool DataSetReady() override { return connection_->DataSetReady(); }
    bool RingIndicator() override { return connection_->RingIndicator(); }
    void SetDataTerminalReady(bool on) override;
    void SetRequestToSend(bool on) override { connection_->SetRequestToSend(on); }
    void SetLineFormat(long baud, int dataBits, int parity, int stopBits) override {
        connection_->SetLineFormat(baud, dataBits, parity, stopBits);
    }
    void SendBreak() override { connection_->SendBreak(); }
    void SetHardwareFlowControl(bool on) override { connection_->SetHardwareFlowControl(on); }
    // The connection is a line of its own on the yield's list and is waited
    // on and serviced there; this one only moves what it holds back.
    int WaitDescriptor() const override { return -1; }
    bool WantsReadable() const override { return false; }
    void Service() override { FlushHeld(); }
    // A run is complete: what is held goes to the connection, which pushes
    // it on (a wrapper that swallowed the push would leave the run queued
    // until the next yield, and a child program started now would hold it).
    void Push() override;
    // Holding translated bytes the connection had no room for; the
    // connection's own descriptor is the one to wait on.
    bool WantsWritable() const override { return !held_.empty(); }
    std::string Describe() const override { return connection_->Describe() + ",utf8"; }

    LineBackend& Connection() { return *connection_; }

private:
    void FlushHeld();

    std::unique_ptr<LineBackend> connection_;
    bool binary_ = false;
    Cp437ToUtf8Encoder encoder_;
    Utf8ToCp437Decoder decoder_;
    std::string held_;                  // translated output the connection has not taken yet
    std::vector<uint8_t> decoded_;      // decoded input not yet handed out
    std::size_t decodedTaken_ = 0;
};

}  // namespace platform
