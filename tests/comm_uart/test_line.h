// A connection the tests play the far end of: bytes the test queues arrive
// at the emulated COM port, bytes the port sends are collected, the modem
// inputs are set by the test, and every change of DTR and RTS is recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "platform/lines/line_backend.h"

class TestLine : public platform::LineBackend {
public:
    std::size_t Receive(uint8_t* buffer, std::size_t capacity) override {
        std::size_t count = 0;
        while (count < capacity && !incoming.empty()) {
            buffer[count++] = incoming.front();
            incoming.pop_front();
        }
        return count;
    }
    std::size_t Send(const uint8_t* bytes, std::size_t count) override {
        const std::size_t accepted = count < sendRoom ? count : sendRoom;
        if (sendRoom != UNLIMITED) sendRoom -= accepted;
        sent.insert(sent.end(), bytes, bytes + accepted);
        return accepted;
    }
    std::size_t SendAllowance() override { return sendRoom; }
    bool CarrierDetect() override { return carrier; }
    bool ClearToSend() override { return clearToSend; }
    bool DataSetReady() override { return dataSetReady; }
    void SetDataTerminalReady(bool on) override {
        dtr = on;
        dtrChanges.push_back(on);
    }
    void SetRequestToSend(bool on) override {
        rts = on;
        rtsChanges.push_back(on);
    }
    void SetLineFormat(long newBaud, int, int, int) override { baud = newBaud; }
    int WaitDescriptor() const override { return -1; }
    std::string Describe() const override { return "test line"; }

    void Queue(const std::vector<uint8_t>& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }
    void Queue(uint8_t byte) { incoming.push_back(byte); }

    static constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();

    std::deque<uint8_t> incoming;   // from the peer, not yet taken by the port
    std::vector<uint8_t> sent;      // what the port sent
    std::size_t sendRoom = UNLIMITED;
    bool carrier = true;
    bool clearToSend = true;
    bool dataSetReady = true;
    bool dtr = true;
    bool rts = true;
    long baud = 0;
    std::vector<bool> dtrChanges;
    std::vector<bool> rtsChanges;
};
