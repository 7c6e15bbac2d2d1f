#include "platform/lines/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::TelnetCodec;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t NOP = 241, GA = 249, BINARY = 0, ECHO_OPTION = 1, SGA = 3, TTYPE = 24, NAWS = 31;

struct Decoded {
    Bytes data;
    Bytes replies;
};

Decoded DecodeAll(TelnetCodec& codec, const Bytes& wire) {
    Decoded out;
    codec.Decode(wire.data(), wire.size(), out.data, out.replies);
    return out;
}

// The peer's answers after the server's opening, agreeing to all of it.
const Bytes CLIENT_AGREES = {IAC, DO, ECHO_OPTION, IAC, DO, SGA, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, WILL, SGA};

struct DecodeCase {
    const char* name;
    bool started;          // after the server's opening negotiation and the peer's agreement
    Bytes wire;
    Bytes data;
    Bytes replies;
};

class TelnetDecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TelnetDecodeTable, GivesDataAndReplies) {
    const DecodeCase& c = GetParam();
    TelnetCodec codec;
    if (c.started) {
        Bytes opening;
        codec.Start(opening);
        ASSERT_TRUE(DecodeAll(codec, CLIENT_AGREES).replies.empty());
    }
    const Decoded whole = DecodeAll(codec, c.wire);
    EXPECT_EQ(whole.data, c.data);
    EXPECT_EQ(whole.replies, c.replies);
}

TEST_P(TelnetDecodeTable, GivesTheSameSplitAtEveryByte) {
    const DecodeCase& c = GetParam();
    TelnetCodec codec;
    if (c.started) {
        Bytes opening;
        codec.Start(opening);
        DecodeAll(codec, CLIENT_AGREES);
    }
    Decoded pieces;
    for (uint8_t byte : c.wire) {
        codec.Decode(&byte, 1, pieces.data, pieces.replies);
    }
    EXPECT_EQ(pieces.data, c.data);
    EXPECT_EQ(pieces.replies, c.replies);
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetDecodeTable, ::testing::Values(
    DecodeCase{"PlainData", false, {'h', 'i', 0, 200}, {'h', 'i', 0, 200}, {}},
    DecodeCase{"DoubledIacIsOneDataByte", true, {1, IAC, IAC, 2, IAC, IAC, IAC, IAC}, {1, IAC, 2, IAC, IAC}, {}},
    DecodeCase{"CommandsAreStripped", false, {'a', IAC, NOP, 'b', IAC, GA, 'c'}, {'a', 'b', 'c'}, {}},
    DecodeCase{"SupportedRequestAccepted", false, {IAC, DO, ECHO_OPTION}, {}, {IAC, WILL, ECHO_OPTION}},
    DecodeCase{"UnknownDoRefused", false, {IAC, DO, TTYPE}, {}, {IAC, WONT, TTYPE}},
    DecodeCase{"UnknownWillRefused", false, {IAC, WILL, NAWS}, {}, {IAC, DONT, NAWS}},
    DecodeCase{"PeerEchoRefused", false, {IAC, WILL, ECHO_OPTION}, {}, {IAC, DONT, ECHO_OPTION}},
    DecodeCase{"NoChangeNoAnswer", false, {IAC, WONT, ECHO_OPTION, IAC, DONT, BINARY}, {}, {}},
    DecodeCase{"RepeatedAgreementNoAnswer", true, {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, ECHO_OPTION}, {}, {}},
    DecodeCase{"WithdrawalAnsweredOnce", true, {IAC, DONT, ECHO_OPTION, IAC, DONT, ECHO_OPTION}, {}, {IAC, WONT, ECHO_OPTION}},
    DecodeCase{"SubnegotiationStripped", false, {'x', IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE, 'y'}, {'x', 'y'}, {}},
    DecodeCase{"IacInsideSubnegotiation", false, {IAC, SB, TTYPE, IAC, IAC, 'v', IAC, SE, 'z'}, {'z'}, {}},
    DecodeCase{"CommandEndsUnfinishedSubnegotiation", false, {IAC, SB, TTYPE, 1, IAC, DO, TTYPE, 'q'}, {'q'}, {IAC, WONT, TTYPE}},
    DecodeCase{"CrNulIsCr", false, {'a', '\r', 0, 'b'}, {'a', '\r', 'b'}, {}},
    DecodeCase{"CrLfStays", false, {'\r', '\n', '\r', 'x'}, {'\r', '\n', '\r', 'x'}, {}},
    DecodeCase{"CrIacIac", false, {'\r', IAC, IAC}, {'\r', IAC}, {}},
    DecodeCase{"BinaryKeepsCrNul", true, {'\r', 0, '\r', '\n'}, {'\r', 0, '\r', '\n'}, {}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(TelnetCodec, OpensAsABbsServer) {
    TelnetCodec codec;
    Bytes opening;
    codec.Start(opening);
    EXPECT_EQ(opening, (Bytes{IAC, WILL, ECHO_OPTION, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, SGA}));
    EXPECT_FALSE(codec.WeWill(BINARY));
    DecodeAll(codec, CLIENT_AGREES);
    EXPECT_TRUE(codec.WeWill(BINARY));
    EXPECT_TRUE(codec.WeWill(ECHO_OPTION));
    EXPECT_TRUE(codec.PeerWill(BINARY));
    EXPECT_FALSE(codec.PeerWill(ECHO_OPTION));
}

TEST(TelnetCodec, RefusedOfferIsNotAskedAgain) {
    TelnetCodec codec;
    Bytes opening;
    codec.Start(opening);
    const Decoded refusal = DecodeAll(codec, {IAC, DONT, BINARY, IAC, WONT, BINARY, IAC, DONT, BINARY});
    EXPECT_TRUE(refusal.replies.empty());
    EXPECT_FALSE(codec.WeWill(BINARY));
    EXPECT_FALSE(codec.PeerWill(BINARY));
}

// Two parties running this negotiation must fall quiet, whatever they offer.
TEST(TelnetCodec, TwoServersNegotiateToSilence) {
    TelnetCodec left, right;
    Bytes toRight, toLeft;
    left.Start(toRight);
    right.Start(toLeft);
    int rounds = 0;
    while ((!toRight.empty() || !toLeft.empty()) && rounds < 10) {
        Bytes data, nextToLeft, nextToRight;
        right.Decode(toRight.data(), toRight.size(), data, nextToLeft);
        left.Decode(toLeft.data(), toLeft.size(), data, nextToRight);
        EXPECT_TRUE(data.empty());
        toRight = nextToRight;
        toLeft.assign(nextToLeft.begin(), nextToLeft.end());
        ++rounds;
    }
    EXPECT_LT(rounds, 4);
    EXPECT_TRUE(left.WeWill(BINARY) && right.PeerWill(BINARY));
}

TEST(TelnetCodec, EncodeDoublesIacAndPadsLoneCrUntilBinary) {
    TelnetCodec codec;
    Bytes wire;
    const Bytes data{IAC, 'a', '\r', '\n', '\r', 'b', '\r'};
    codec.Encode(data.data(), data.size(), wire);
    EXPECT_EQ(wire, (Bytes{IAC, IAC, 'a', '\r', '\n', '\r', 0, 'b', '\r', 0}));

    Bytes opening;
    codec.Start(opening);
    DecodeAll(codec, CLIENT_AGREES);
    wire.clear();
    codec.Encode(data.data(), data.size(), wire);
    EXPECT_EQ(wire, (Bytes{IAC, IAC, 'a', '\r', '\n', '\r', 'b', '\r'}));

    const Bytes more{'x', IAC, IAC, 'y', IAC};   // runs between escapes, and one at the end
    codec.Encode(more.data(), more.size(), wire);
    EXPECT_EQ(wire, (Bytes{IAC, IAC, 'a', '\r', '\n', '\r', 'b', '\r', 'x', IAC, IAC, IAC, IAC, 'y', IAC, IAC}));
}

TEST(TelnetCodec, EncodeThenDecodeIsEightBitClean) {
    TelnetCodec server, client;
    Bytes opening;
    server.Start(opening);
    DecodeAll(server, CLIENT_AGREES);
    Bytes all(256 * 4);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7);
    Bytes wire;
    server.Encode(all.data(), all.size(), wire);
    DecodeAll(client, {IAC, WILL, BINARY});   // the client now reads binary
    EXPECT_EQ(DecodeAll(client, wire).data, all);
}

// ---- hostile input -----------------------------------------------------------

TEST(TelnetCodecHostile, MillionDoubledIacs) {
    TelnetCodec codec;
    const Bytes wire(2'000'000, IAC);
    const Decoded out = DecodeAll(codec, wire);
    EXPECT_EQ(out.data.size(), 1'000'000u);
    EXPECT_TRUE(out.replies.empty());
}

TEST(TelnetCodecHostile, HundredsOfRequestsGetAtMostOneAnswerEach) {
    TelnetCodec codec;
    Bytes wire;
    for (int i = 0; i < 600; ++i) {
        wire.insert(wire.end(), {IAC, static_cast<uint8_t>(i % 2 ? DO : WILL), static_cast<uint8_t>(i % 256)});
    }
    const Decoded out = DecodeAll(codec, wire);
    EXPECT_TRUE(out.data.empty());
    EXPECT_LE(out.replies.size(), wire.size());
    EXPECT_EQ(out.replies.size() % 3, 0u);
}

TEST(TelnetCodecHostile, EndlessSubnegotiationIsCappedAndDataResumesAfterSe) {
    TelnetCodec codec;
    Bytes wire{IAC, SB, TTYPE};
    wire.insert(wire.end(), 1'000'000, 'x');
    const Decoded inside = DecodeAll(codec, wire);
    EXPECT_TRUE(inside.data.empty());
    const Decoded after = DecodeAll(codec, {IAC, SE, 'o', 'k'});
    EXPECT_EQ(after.data, (Bytes{'o', 'k'}));
    EXPECT_EQ(codec.LastSubnegotiationSize(), TelnetCodec::SUBNEGOTIATION_LIMIT);
    EXPECT_EQ(codec.LastSubnegotiation()[0], TTYPE);
}

}  // namespace
