// Test support for the emulated PC: a line backend the test controls, and a
// fixture that builds a machine from a setting text and wires COM1 to it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/lines/line_backend.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"

namespace pc_test {

// A connection whose peer is the test: bytes to deliver, bytes sent, the
// modem lines it shows and the ones the UART set.
class FakeLine : public platform::LineBackend {
public:
    struct Format {
        long baud;
        int dataBits, parity, stopBits;
        bool operator==(const Format&) const = default;
    };

    std::deque<uint8_t> incoming;
    // Bytes still on the descriptor: each service takes up to
    // SERVICE_CHUNK of them into `incoming`, as a real line reads them.
    std::deque<uint8_t> unread;
    static constexpr std::size_t SERVICE_CHUNK = 4096;
    std::vector<uint8_t> sent;
    std::size_t sendRoom = std::numeric_limits<std::size_t>::max();
    bool dcd = true, cts = true, dsr = true, ri = false;
    bool dtr = false, rts = false;
    int dtrChanges = 0;
    int receiveCalls = 0;
    int breaks = 0;
    int pushes = 0;   // Push calls: what was sent so far went on to the peer
    std::vector<Format> formats;

    void Offer(const std::vector<uint8_t>& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

    std::size_t Receive(uint8_t* buffer, std::size_t capacity) override {
        ++receiveCalls;
        const std::size_t count = std::min(capacity, incoming.size());
        for (std::size_t i = 0; i < count; ++i) {
            buffer[i] = incoming.front();
            incoming.pop_front();
        }
        return count;
    }
    std::size_t Send(const uint8_t* bytes, std::size_t count) override {
        const std::size_t taken = std::min(count, sendRoom);
        if (sendRoom != std::numeric_limits<std::size_t>::max()) sendRoom -= taken;
        sent.insert(sent.end(), bytes, bytes + taken);
        return taken;
    }
    bool CarrierDetect() override { return dcd; }
    bool ClearToSend() override { return cts; }
    bool DataSetReady() override { return dsr; }
    bool RingIndicator() override { return ri; }
    void SetDataTerminalReady(bool on) override {
        dtr = on;
        ++dtrChanges;
    }
    void SetRequestToSend(bool on) override { rts = on; }
    void SetLineFormat(long baud, int dataBits, int parity, int stopBits) override {
        formats.push_back(Format{baud, dataBits, parity, stopBits});
    }
    void SendBreak() override { ++breaks; }
    void Push() override { ++pushes; }
    // A line like the descriptor lines promises room ahead, so the UART
    // hands it runs; otherwise every byte is offered on its own.
    bool promisesRoom = false;
    std::size_t SendAllowance() override { return promisesRoom ? sendRoom : 0; }
    void Service() override {
        const std::size_t count = std::min(SERVICE_CHUNK, unread.size());
        incoming.insert(incoming.end(), unread.begin(), unread.begin() + static_cast<std::ptrdiff_t>(count));
        unread.erase(unread.begin(), unread.begin() + static_cast<std::ptrdiff_t>(count));
    }
    int WaitDescriptor() const override { return -1; }
    std::string Describe() const override { return "fake"; }
};

inline pc::MachineDescription ParsedMachine(const std::string& setting) {
    pc::MachineDescription machine;
    std::string error;
    EXPECT_TRUE(pc::ParseMachineDescription(setting, machine, error)) << setting << ": " << error;
    return machine;
}

// A machine with COM1 (3F8h, IRQ 4) wired to a FakeLine.
class EmulatedPc : public ::testing::Test {
protected:
    static constexpr uint16_t COM1 = 0x3F8;

    void SetUp() override { Build("COM1=3F8,4,16550A"); }
    void TearDown() override { pc::ResetMachine(pc::DefaultMachine()); }

    void Build(const std::string& setting) {
        pc::ResetMachine(ParsedMachine(setting));
        auto fake = std::make_unique<FakeLine>();
        line = fake.get();
        pc::ConnectLine(0, std::move(fake));
    }

    static uint8_t In(uint16_t offset) { return pc::InPort(static_cast<uint16_t>(COM1 + offset)); }
    static void Out(uint16_t offset, uint8_t value) { pc::OutPort(static_cast<uint16_t>(COM1 + offset), value); }

    FakeLine* line = nullptr;
};

}  // namespace pc_test
