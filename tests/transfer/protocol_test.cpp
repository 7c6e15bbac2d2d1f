// The transfer protocol base: the read-ahead buffer and what it delivers,
// the batch by wildcard, the statuses of a search, file checks, dates, the
// displayed byte count, and the records' creation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "comm/memory.h"
#include "tests/comm/fake_driver.h"
#include "transfer/protocol.h"
#include "transfer/zmodem_sender.h"

namespace {

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zpXXXXXX";
        dir = mkdtemp(pattern);
        driver.record().Baud = 38400;
        CreateProtocol(p, driver.port(), 0);
        ASSERT_NE(p, nullptr);
        p->BlockLen = 1024;
    }
    void TearDown() override {
        FreeProtocol(p);
        (void)std::system(("rm -rf " + dir).c_str());
    }
    std::string Dos(const std::string& name) {
        std::string path = dir + "/" + name;
        for (char& c : path) c = c == '/' ? '\\' : c;
        return path;
    }
    std::vector<uint8_t> Write(const std::string& name, std::size_t size, unsigned seed) {
        std::mt19937 generator(seed);
        std::vector<uint8_t> bytes(size);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }
    void Open(const std::string& name) {
        p->PathName = Text(Dos(name));
        PortStatus = 0;
        OpenForReading(*p);
        ASSERT_EQ(PortStatus, 0);
        ASSERT_TRUE(p->FileOpen);
    }
    // Reads the next block at FileOfs and moves on, as the sender does.
    std::vector<uint8_t> Next(uint16_t len, bool& atEnd) {
        std::vector<uint8_t> block(len);
        atEnd = ReadBlock(*p, block.data(), len);
        block.resize(len);
        p->FileOfs += len;
        return block;
    }
    // Reads 1024-byte blocks to the end of the file; `blocks` counts them.
    std::vector<uint8_t> ReadToTheEnd(int* blocks = nullptr) {
        std::vector<uint8_t> got;
        for (bool atEnd = false; !atEnd;) {
            const auto block = Next(1024, atEnd);
            got.insert(got.end(), block.begin(), block.end());
            if (blocks != nullptr) ++*blocks;
        }
        return got;
    }

    FakeDriver driver;
    Protocol p = nullptr;
    std::string dir;
};

// 8192 bytes: eight full blocks, then an empty one marked as the end.
TEST_F(ProtocolTest, ExactBufferSizeEndsWithAnEmptyBlock) {
    const auto bytes = Write("E.BIN", 8192, 1);
    Open("E.BIN");
    int blocks = 0;
    const std::vector<uint8_t> got = ReadToTheEnd(&blocks);
    EXPECT_EQ(blocks, 9);
    EXPECT_EQ(got, bytes);
}

// The last block is cut to the bytes that exist; a step back reloads from
// there; a position outside the file delivers nothing of the fill.
TEST_F(ProtocolTest, BlocksNeverCarryTheFillOrBytesPastTheEnd) {
    const auto bytes = Write("S.BIN", 10000, 2);
    Open("S.BIN");
    EXPECT_EQ(ReadToTheEnd(), bytes);
    bool atEnd = false;
    p->FileOfs = 3000;   // the receiver asks for an earlier position
    auto again = Next(512, atEnd);
    EXPECT_FALSE(atEnd);
    EXPECT_EQ(again, std::vector<uint8_t>(bytes.begin() + 3000, bytes.begin() + 3512));
    p->FileOfs = 9900;   // inside the buffer, near its filled end
    again = Next(1024, atEnd);
    EXPECT_TRUE(atEnd);
    EXPECT_EQ(again, std::vector<uint8_t>(bytes.begin() + 9900, bytes.end()));
    p->FileOfs = 20000;  // past the end
    again = Next(1024, atEnd);
    EXPECT_TRUE(atEnd);
    EXPECT_TRUE(again.empty());
}

// A file that grows while it is sent is sent at the size it was opened
// with; one that shrinks ends where its data ends.
TEST_F(ProtocolTest, FileChangingWhileSentKeepsToItsData) {
    auto bytes = Write("G.BIN", 5000, 3);
    Open("G.BIN");
    {
        std::ofstream grow(dir + "/G.BIN", std::ios::binary | std::ios::app);
        grow << std::string(20000, 'x');
    }
    EXPECT_EQ(ReadToTheEnd(), bytes);
    CloseReading(*p);
    bytes = Write("H.BIN", 20000, 4);
    Open("H.BIN");
    p->FileOfs = 0;
    ASSERT_EQ(truncate((dir + "/H.BIN").c_str(), 9000), 0);
    EXPECT_EQ(ReadToTheEnd(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9000));
}

TEST_F(ProtocolTest, MaskSearchGivesTheBatchAndItsStatuses) {
    Write("A.BIN", 1, 1);
    Write("B.BIN", 1, 1);
    Write("C.BIN", 1, 1);
    Write("D.TXT", 1, 1);
    p->port->ErrorsWithoutClass = true;
    SetFileMask(*p, Text(Dos("*.BIN")));
    std::vector<std::string> names;
    Text name;
    while (NextFileByMask(*p, name)) names.push_back(name.Str());
    EXPECT_EQ(names, (std::vector<std::string>{Dos("A.BIN"), Dos("B.BIN"), Dos("C.BIN")}));
    struct Case {
        std::string mask;
        uint16_t status;
    };
    for (const Case& c : std::vector<Case>{{Dos("*.NONE"), STATUS_NO_FILE_SENT},
                                           {Dos("MISSING\\*.*"), STATUS_MASK_PATH_NOT_FOUND},
                                           {"", STATUS_EMPTY_FILE_MASK}}) {
        p->FindFirstPending = true;
        SetFileMask(*p, Text(c.mask));
        PortStatus = 0;
        EXPECT_FALSE(NextFileByMask(*p, name)) << c.mask;
        EXPECT_EQ(PortStatus, c.status) << c.mask;
        EXPECT_TRUE(name.Empty());
    }
}

TEST_F(ProtocolTest, OpeningAMissingFileReportsTheDosError) {
    p->port->ErrorsWithoutClass = true;
    p->PathName = Text(Dos("NOPE.BIN"));
    PortStatus = 0;
    OpenForReading(*p);
    EXPECT_EQ(PortStatus, 2);
    EXPECT_FALSE(p->FileOpen);
}

TEST(ProtocolDates, UnixTimeAndOctalText) {
    // 2023-11-14 22:13:20 local time, taken as UTC.
    const uint32_t date = (43u << 9) | (11u << 5) | 14u;
    const uint32_t time = (22u << 11) | (13u << 5) | (20u / 2);
    EXPECT_EQ(UnixFileTime(date << 16 | time), 1700000000u);
    EXPECT_EQ(UnixFileTime((0u << 9 | 1u << 5 | 1u) << 16), 315532800u);   // 1980-01-01
    EXPECT_EQ(OctalText(1700000000).Str(), "014524770400");
    EXPECT_EQ(OctalText(0).Str(), "000000000000");
}

// While at least a block is queued, the count shown leaves out what is
// still in the transmit buffer, less the protocol's overhead per block.
TEST_F(ProtocolTest, BytesSentLeavesOutWhatIsStillQueued) {
    p->BlockLen = 4;
    p->BlockOverhead = 1;
    p->FileSize = 100;
    p->BytesTransferred = 50;
    driver.PlaceRing(0, 0, 3);
    EXPECT_EQ(BytesSent(*p), 50);
    driver.PlaceRing(0, 0, 10);   // 10 queued, 2 whole blocks: 8 of them data
    EXPECT_EQ(BytesSent(*p), 42);
    EXPECT_EQ(BytesLeft(*p), 58);
    p->BytesTransferred = 5;
    EXPECT_EQ(BytesSent(*p), 0);
}

TEST_F(ProtocolTest, FileCheckOfPartAndWholeFile) {
    const std::string digits = "123456789";
    std::ofstream(dir + "/C.TXT") << digits;
    EXPECT_EQ(FileCrc32(*p, Text(Dos("C.TXT")), 0), 0xCBF43926u);
    EXPECT_EQ(FileCrc32(*p, Text(Dos("C.TXT")), 9), 0xCBF43926u);
    p->port->ErrorsWithoutClass = false;
    PortStatus = 0;
    FileCrc32(*p, Text(Dos("NONE.TXT")), 0);
    EXPECT_EQ(PortStatus, 10002);
}

TEST(ZmodemCreation, SmallRingAndNoMemoryFailCleanly) {
    FakeDriver driver;
    Zmodem z = nullptr;
    CreateZmodem(z, driver.port(), 0);   // a 16-byte transmit ring
    EXPECT_EQ(z, nullptr);
    EXPECT_EQ(PortStatus, STATUS_TRANSMIT_RING_TOO_SMALL);
    driver.record().OwnRings = false;
    for (int successes = 0; successes < 3; ++successes) {
        FailAllocationsAfter(successes);
        PortStatus = 0;
        CreateZmodem(z, driver.port(), 0);
        EXPECT_EQ(z, nullptr);
        EXPECT_EQ(BaseStatus(PortStatus), STATUS_NO_MEMORY);
    }
    FailAllocationsAfter(-1);
    CreateZmodem(z, driver.port(), 0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->Base->BlockLen, 1024);
    EXPECT_EQ(z->Base->HandshakeWait, 1092);
    EXPECT_EQ(z->Base->ProtocolKind, 6);
    FreeZmodem(z);
    EXPECT_EQ(z, nullptr);
}

}  // namespace
