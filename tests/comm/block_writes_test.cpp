// String and block writes: room checks with and without OPT_NO_ROOM_CHECK,
// the byte-by-byte writers stopping at the first refusal, and the direct
// copy into the transmit ring at every position of head and tail.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "comm/block_writes.h"
#include "fake_driver.h"

namespace {

std::vector<uint8_t> Pattern(uint16_t length) {
    std::vector<uint8_t> bytes(length);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0xA0});
    return bytes;
}

enum class Writer { String, Block, DirectWithoutRings };

const char* Name(Writer w) {
    switch (w) {
    case Writer::String: return "PutString";
    case Writer::Block: return "PutBlock";
    default: return "PutBlockDirect on a port without rings";
    }
}

uint16_t Write(Writer writer, Port port, const std::vector<uint8_t>& bytes) {
    uint16_t sent = 0xBEEF;
    if (writer == Writer::String) {
        PutString(port, Text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        return 0;
    }
    if (writer == Writer::Block) {
        PutBlock(port, bytes.data(), static_cast<uint16_t>(bytes.size()), sent);
    } else {
        port->OwnRings = false;
        PutBlockDirect(port, bytes.data(), static_cast<uint16_t>(bytes.size()), sent);
    }
    return sent;
}

TEST(ByteByByteWrites, RoomCheckThenEveryByteUntilTheFirstRefusal) {
    struct Case {
        const char* what;
        uint16_t length;
        uint16_t free;
        bool noRoomCheck;
        uint16_t queued;
        uint16_t status;
    };
    const Case cases[] = {
        {"fits", 5, 5, false, 5, 0},
        {"does not fit: nothing sent", 10, 5, false, 0, 12921},
        {"does not fit, unchecked: as much as fits", 10, 5, true, 5, 12921},
        {"fits, unchecked", 4, 5, true, 4, 0},
    };
    for (Writer writer : {Writer::String, Writer::Block, Writer::DirectWithoutRings}) {
        for (const Case& c : cases) {
            FakeDriver driver;
            const uint16_t alreadyQueued = FakeDriver::RING_SIZE - c.free;
            driver.PlaceRing(alreadyQueued, 0, alreadyQueued);
            if (!c.noRoomCheck) ClearPortOptions(driver.port(), OPT_NO_ROOM_CHECK);
            const std::vector<uint8_t> bytes = Pattern(c.length);
            const uint16_t sent = Write(writer, driver.port(), bytes);
            const std::string what = std::string(Name(writer)) + ": " + c.what;
            EXPECT_EQ(PortStatus, c.status) << what;
            EXPECT_EQ(driver.record().OutCount, alreadyQueued + c.queued) << what;
            EXPECT_EQ(driver.RingBytes(alreadyQueued, c.queued),
                      std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.queued)) << what;
            if (writer != Writer::String) {
                EXPECT_EQ(sent, c.queued) << what;
            }
            EXPECT_EQ(fakeLog.startTransmitCalls, 0) << what;
        }
    }
}

TEST(ByteByByteWrites, EmptyStringSendsNothingAndZeroLengthBlocksAreRefused) {
    FakeDriver driver;
    PutString(driver.port(), Text());
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(fakeLog.putByteCalls, 0);
    uint16_t sent = 99;
    const uint8_t byte = 1;
    PutBlock(driver.port(), &byte, 0, sent);
    EXPECT_EQ(PortStatus, 18904);
    EXPECT_EQ(sent, 0);
    sent = 99;
    PutBlockDirect(driver.port(), &byte, 0, sent);
    EXPECT_EQ(PortStatus, 18904);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(driver.record().OutCount, 0);
    EXPECT_EQ(fakeLog.startTransmitCalls, 0);
}

TEST(PutBlockDirect, CopiesIntoTheRingInAtMostTwoPieces) {
    struct Case {
        const char* what;
        uint16_t head, tail, count, length;
        bool noRoomCheck;
        uint16_t sent, headAfter, status;
    };
    const Case cases[] = {
        {"in the middle", 4, 4, 0, 8, false, 8, 12, 0},
        {"wraps past the end", 12, 10, 2, 8, false, 8, 4, 0},
        {"ends exactly at the end", 12, 10, 2, 4, false, 4, 0, 0},
        {"head before tail", 2, 10, 8, 5, false, 5, 7, 0},
        {"fills the ring", 2, 10, 8, 8, false, 8, 10, 0},
        {"does not fit: nothing copied", 10, 0, 10, 8, false, 0, 10, 12921},
        {"does not fit, unchecked: cut to the room", 10, 0, 10, 8, true, 6, 0, 12921},
        {"full, unchecked", 5, 5, 16, 3, true, 0, 5, 12921},
        {"wraps, unchecked and fits", 14, 6, 8, 8, true, 8, 6, 0},
    };
    for (const Case& c : cases) {
        FakeDriver driver;
        driver.PlaceRing(c.head, c.tail, c.count);
        if (!c.noRoomCheck) ClearPortOptions(driver.port(), OPT_NO_ROOM_CHECK);
        const std::vector<uint8_t> bytes = Pattern(c.length);
        uint16_t sent = 0xBEEF;
        PutBlockDirect(driver.port(), bytes.data(), c.length, sent);
        EXPECT_EQ(PortStatus, c.status) << c.what;
        EXPECT_EQ(sent, c.sent) << c.what;
        EXPECT_EQ(driver.record().OutHead - driver.record().OutBuffer, c.headAfter) << c.what;
        EXPECT_EQ(driver.record().OutCount, c.count + c.sent) << c.what;
        EXPECT_EQ(driver.RingBytes(c.head, c.sent), std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.sent))
            << c.what;
        EXPECT_EQ(fakeLog.putByteCalls, 0) << c.what;
        const bool refused = c.status != 0 && !c.noRoomCheck;
        EXPECT_EQ(fakeLog.startTransmitCalls, refused ? 0 : 1) << c.what;
        if (!refused) {
            EXPECT_FALSE(fakeLog.interruptsOnAtStartTransmit) << c.what << ": copy and start under one lock";
        }
    }
}

TEST(PutBlockDirect, LeavesTheInterruptFlagAsItFoundIt) {
    FakeDriver driver;
    const std::vector<uint8_t> bytes = Pattern(3);
    uint16_t sent = 0;
    pc::EnableInterrupts();
    PutBlockDirect(driver.port(), bytes.data(), 3, sent);
    EXPECT_TRUE(pc::InterruptsEnabled());
    const bool wasOn = pc::DisableInterrupts();
    PutBlockDirect(driver.port(), bytes.data(), 3, sent);
    EXPECT_FALSE(pc::InterruptsEnabled());
    pc::RestoreInterrupts(wasOn);
    EXPECT_EQ(driver.record().OutCount, 6);
}

}  // namespace
