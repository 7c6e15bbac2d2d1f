// Z-modem framing: escapes, the hex and binary headers with both CRC kinds,
// and the header receiver fed what a hostile or noisy receiver could send.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/transfer/fake_receiver.h"
#include "transfer/zmodem_frames.h"

namespace {

std::vector<uint8_t> Escaped(std::vector<uint8_t> data, bool escapeAll = false, uint8_t last = 0) {
    ZdleEncoder encoder;
    encoder.EscapeAll = escapeAll;
    encoder.LastSent = last;
    std::vector<uint8_t> out(data.size() * 2);
    out.resize(EscapeBytes(encoder, data.data(), data.size(), out.data()));
    return out;
}

TEST(ZdleEscape, EscapesExactlyTheBytesTheProtocolNames) {
    struct Case {
        std::vector<uint8_t> in;
        bool escapeAll;
        std::vector<uint8_t> out;
    };
    const std::vector<Case> cases = {
        {{24}, false, {24, 'X'}},
        {{16, 17, 19, 144, 145, 147}, false, {24, 0x50, 24, 0x51, 24, 0x53, 24, 0xD0, 24, 0xD1, 24, 0xD3}},
        {{152, 18, 255, 127, 0}, false, {152, 18, 255, 127, 0}},
        {{'@', 13, 'A', 13}, false, {'@', 24, 0x4D, 'A', 13}},
        {{0xC0, 141}, false, {0xC0, 24, 0xCD}},                 // "@" with the high bit counts too
        {{1, 0x7F, 0x81, 0x20}, true, {24, 0x41, 0x7F, 24, 0xC1, 0x20}},
    };
    for (const Case& c : cases) EXPECT_EQ(Escaped(c.in, c.escapeAll), c.out);
    // The "@" may have been the last byte of the frame before.
    EXPECT_EQ(Escaped({13}, false, '@'), (std::vector<uint8_t>{24, 0x4D}));
}

// Long buffers (escaped sixteen bytes at a time where none needs a second
// look) come out as byte by byte, whatever bytes they hold and wherever.
TEST(ZdleEscape, LongBuffersEqualByteByByte) {
    std::mt19937 generator(11);
    const std::vector<uint8_t> specials = {13, 16, 17, 19, 24, 141, 144, 145, 147, 152, '@', 0xC0, 0, 255};
    for (bool escapeAll : {false, true}) {
        for (std::size_t length : {15, 16, 17, 31, 32, 33, 100, 1024}) {
            for (int trial = 0; trial < 20; ++trial) {
                std::vector<uint8_t> data(length);
                for (uint8_t& b : data) b = static_cast<uint8_t>(generator() % 3 == 0 ? 'a' + generator() % 26 : generator());
                for (int k = 0; k < trial % 4; ++k) data[generator() % length] = specials[generator() % specials.size()];
                if (trial % 5 == 4) {   // a CR after "@", in the middle of a stretch
                    const std::size_t at = generator() % (length - 1);
                    data[at] = '@';
                    data[at + 1] = 13;
                }
                std::vector<uint8_t> pieces;
                uint8_t last = 0;
                for (uint8_t b : data) {
                    const std::vector<uint8_t> one = Escaped({b}, escapeAll, last);
                    pieces.insert(pieces.end(), one.begin(), one.end());
                    last = pieces.back();
                }
                ASSERT_EQ(Escaped(data, escapeAll), pieces) << length << " " << trial << " " << escapeAll;
            }
        }
    }
}

// A frame escaped in one piece is the same as escaped byte by byte, for
// every pair of bytes in both modes: the memory of the last byte sent
// carries across the pieces.
TEST(ZdleEscape, OnePieceEqualsByteByByte) {
    for (bool escapeAll : {false, true}) {
        for (unsigned first = 0; first < 256; ++first) {
            for (unsigned second = 0; second < 256; ++second) {
                const auto a = static_cast<uint8_t>(first), b = static_cast<uint8_t>(second);
                std::vector<uint8_t> pieces = Escaped({a}, escapeAll);
                const std::vector<uint8_t> tail = Escaped({b}, escapeAll, pieces.back());
                pieces.insert(pieces.end(), tail.begin(), tail.end());
                ASSERT_EQ(Escaped({a, b}, escapeAll), pieces) << first << " " << second << " " << escapeAll;
            }
        }
    }
}

TEST(ZmodemHeaders, HexHeaderIsTheProtocolsText) {
    ZdleEncoder encoder;
    uint8_t out[HEX_HEADER_MAX];
    const uint8_t zero[4] = {0, 0, 0, 0};
    const std::size_t len = BuildHexHeader(encoder, ZRQINIT, zero, out);
    EXPECT_EQ(std::string(out, out + len), std::string("**\x18" "B00000000000000\r\x8a\x11"));
    const std::size_t fin = BuildHexHeader(encoder, ZFIN, zero, out);
    EXPECT_EQ(out[fin - 1], 0x8A);   // no XON after ZFIN
    // The test's own CRC agrees with the header's.
    const auto reference = fake_zmodem::HexHeader(ZRPOS, 0x12345678);
    uint8_t position[4];
    PositionToHeader(0x12345678, position);
    const std::size_t rpos = BuildHexHeader(encoder, ZRPOS, position, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + rpos), reference);
}

// Every header the sender builds comes back whole through the receiver, in
// both CRC kinds, whatever the data bytes are.
TEST(ZmodemHeaders, BinaryHeadersRoundTripThroughTheReceiver) {
    for (bool crc32 : {false, true}) {
        for (uint32_t value : {0u, 0x18181818u, 0x11139193u, 0xFFFFFFFFu, 0x0D400D40u}) {
            ZdleEncoder encoder;
            uint8_t data[4];
            PositionToHeader(value, data);
            uint8_t out[BINARY_HEADER_MAX];
            const std::size_t len = BuildBinaryHeader(encoder, ZDATA, data, crc32, out);
            EXPECT_EQ(out[2], crc32 ? 'C' : 'A');
            HeaderReceiver receiver;
            HeaderResult result = HeaderResult::Incomplete;
            for (std::size_t i = 0; i < len; ++i) result = FeedHeaderByte(receiver, out[i]);
            ASSERT_EQ(result, HeaderResult::Complete) << crc32 << " " << value;
            EXPECT_EQ(receiver.Type, ZDATA);
            EXPECT_EQ(HeaderToPosition(receiver.Data), value);
        }
    }
}

HeaderResult FeedAll(HeaderReceiver& receiver, const std::vector<uint8_t>& bytes) {
    HeaderResult result = HeaderResult::Incomplete;
    for (uint8_t b : bytes) {
        result = FeedHeaderByte(receiver, b);
        if (result != HeaderResult::Incomplete) return result;
    }
    return result;
}

TEST(HeaderReceiver, FindsHeadersAmongNoiseAndFlowCharacters) {
    HeaderReceiver receiver;
    auto header = fake_zmodem::HexHeader(ZRINIT, 0x23000000);
    std::vector<uint8_t> noisy = {'r', 'z', '\r', 17, 19, 0x91, '*', 'x'};
    noisy.insert(noisy.end(), header.begin(), header.begin() + 9);
    noisy.push_back(17);   // XON inside a hex header counts as a digit 0: the CRC catches it
    EXPECT_EQ(FeedAll(receiver, noisy), HeaderResult::Incomplete);
    HeaderReceiver clean;
    std::vector<uint8_t> flow = {17, 0x93, 'z'};
    flow.insert(flow.end(), header.begin(), header.end());
    EXPECT_EQ(FeedAll(clean, flow), HeaderResult::Complete);
    EXPECT_EQ(clean.Type, ZRINIT);
    EXPECT_EQ(clean.Data[3], 0x23);
}

TEST(HeaderReceiver, BadCrcAndCancelSequence) {
    auto header = fake_zmodem::HexHeader(ZRPOS, 1000);
    header[6] = header[6] == '0' ? '1' : '0';
    HeaderReceiver receiver;
    EXPECT_EQ(FeedAll(receiver, header), HeaderResult::BadCrc);
    EXPECT_EQ(FeedAll(receiver, fake_zmodem::HexHeader(ZRPOS, 1000)), HeaderResult::Complete);
    HeaderReceiver cancelled;
    EXPECT_EQ(FeedAll(cancelled, {'*', 24, 24, 24, 24, 24}), HeaderResult::Cancelled);
    HeaderReceiver four;
    EXPECT_EQ(FeedAll(four, {24, 24, 24, 24, 'x', 24, 24, 24, 24}), HeaderResult::Incomplete);
    // Inside a binary header too, lead byte or partner alike.
    HeaderReceiver binary;
    EXPECT_EQ(FeedAll(binary, {'*', 24, 'C', 4, 24, 24, 24, 24, 24}), HeaderResult::Cancelled);
}

}  // namespace
