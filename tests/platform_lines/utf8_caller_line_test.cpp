// The caller-terminal translation: code page 437 out as UTF-8 with the
// cursor homed after a full clear, UTF-8 in as code page 437, nothing
// touched while a binary transfer runs. The connection behind it is a fake
// that takes only as much as it is told, so the held-back path shows.
#include "platform/lines/utf8_caller_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Utf8CallerLine;

class FakeConnection : public platform::LineBackend {
public:
    std::string wire;             // what reached the caller
    std::string incoming;         // what the caller's terminal sends
    std::size_t room = 1 << 20;   // bytes it takes before it is full
    std::size_t wireAtPush = 0;   // how much had reached it when it was last pushed
    int pushes = 0;

    std::size_t Receive(uint8_t* buffer, std::size_t capacity) override {
        const std::size_t count = std::min(capacity, incoming.size());
        std::copy_n(incoming.begin(), count, buffer);
        incoming.erase(0, count);
        return count;
    }
    std::size_t Send(const uint8_t* bytes, std::size_t count) override {
        const std::size_t taken = std::min(count, room);
        wire.append(reinterpret_cast<const char*>(bytes), taken);
        room -= taken;
        return taken;
    }
    void Push() override { ++pushes, wireAtPush = wire.size(); }
    bool CarrierDetect() override { return true; }
    bool ClearToSend() override { return room > 0; }
    void SetDataTerminalReady(bool) override {}
    void SetRequestToSend(bool) override {}
    int WaitDescriptor() const override { return -1; }
    std::string Describe() const override { return "fake"; }
};

struct Translated {
    Utf8CallerLine line;
    FakeConnection& connection;
    Translated() : Translated(std::make_unique<FakeConnection>()) {}
    explicit Translated(std::unique_ptr<FakeConnection> fake) : line(std::move(fake)),
        connection(static_cast<FakeConnection&>(line.Connection())) {}

    void Send(const std::string& bytes) {
        EXPECT_EQ(line.Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), bytes.size());
    }
    // Everything the port reads, taken in the UART's 16-byte gulps.
    std::string ReceiveAll() {
        std::string got;
        uint8_t buffer[16];
        while (std::size_t n = line.Receive(buffer, sizeof buffer)) got.append(reinterpret_cast<char*>(buffer), n);
        return got;
    }
};

TEST(Utf8CallerLine, OutputShowsTheGlyphsAndHomesAfterAFullClear) {
    struct Case {
        std::vector<std::string> sends;   // split as the port hands them over
        std::string wire;
    };
    const Case cases[] = {
        {{"D\x81ste \xC9\xCD\xBB \xDB"}, "D\xC3\xBCste \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x96\x88"},
        {{"\x1b[0;37m\r\n\x07\x1b[5;10H"}, "\x1b[0;37m\r\n\x07\x1b[5;10H"},          // controls and sequences as they are
        {{"\x1b[2Jtop"}, "\x1b[2J\x1b[Htop"},
        {{"\x1b[", "2", "J"}, "\x1b[2J\x1b[H"},                                   // a clear split over three sends
        {{"\x1b\x1b[2J"}, "\x1b\x1b[2J\x1b[H"},
        {{"\x1b[J\x1b[1J\x1b[0J\x1b[2K"}, "\x1b[J\x1b[1J\x1b[0J\x1b[2K"},       // other erases do not home
        {{"\x1b[2j\x1b[22J"}, "\x1b[2j\x1b[22J"},
    };
    for (const Case& c : cases) {
        Translated t;
        for (const std::string& part : c.sends) t.Send(part);
        EXPECT_EQ(t.connection.wire, c.wire) << c.sends[0];
    }
}

TEST(Utf8CallerLine, InputBecomesCodePage437AndWhatHasNoFormBecomesAQuestionMark) {
    struct Case {
        const char* what;
        std::string typed;
        std::string port;
    };
    const Case cases[] = {
        {"ASCII and controls", "abc\r\x1b[A\x08", "abc\r\x1b[A\x08"},
        {"letters of the code page", "D\xC3\xBCste \xC3\x89", "D\x81ste \x90"},
        {"box and block glyphs", "\xE2\x95\x94\xE2\x96\x88", "\xC9\xDB"},
        {"no glyph in the code page", "\xE2\x82\xAC!", "?!"},
        {"a glyph of a control code is not that code", "\xE2\x86\x90\xE2\x99\xAA\xE2\x8C\x82", "???"},
        {"a stray continuation byte", "a\x80z", "a?z"},
        {"a lead byte cut short by ESC", "\xC3\x1b[B", "?\x1b[B"},
        {"a three-byte lead cut short twice", "\xE2\x95\xE2\x95\x90", "?\xCD"},
        {"overlong forms and surrogates", "\xC0\xAF\xE0\x80\xAF\xED\xA0\x80", "????????"},
        {"past the last code point", "\xF4\x90\x80\x80", "????"},
        {"a four-byte character", "\xF0\x9F\x98\x80x", "?x"},
    };
    for (const Case& c : cases) {
        Translated t;
        t.connection.incoming = c.typed;
        EXPECT_EQ(t.ReceiveAll(), c.port) << c.what;
    }
    Translated split;
    split.connection.incoming = "\xC3";
    EXPECT_EQ(split.ReceiveAll(), "") << "half a character waits for the rest";
    split.connection.incoming = "\xBC";
    EXPECT_EQ(split.ReceiveAll(), "\x81");
}

TEST(Utf8CallerLine, WhatTheConnectionCannotTakeIsHeldAndNothingMoreIsAccepted) {
    Translated t;
    t.connection.room = 3;
    t.Send("\xC9\xC9");   // six bytes on the wire
    EXPECT_EQ(t.connection.wire, "\xE2\x95\x94");
    EXPECT_FALSE(t.line.ClearToSend());
    const uint8_t more = 'x';
    EXPECT_EQ(t.line.Send(&more, 1), 0u) << "refused while bytes are held";
    t.connection.room = 100;
    t.line.Service();
    EXPECT_TRUE(t.line.ClearToSend());
    EXPECT_EQ(t.line.Send(&more, 1), 1u);
    EXPECT_EQ(t.connection.wire, "\xE2\x95\x94\xE2\x95\x94x");
}

// The port pushes a run that has ended: the held bytes go first, and the
// push reaches the connection, so the run leaves now and not at the next
// yield (a child program started meanwhile would keep it).
TEST(Utf8CallerLine, APushHandsOnWhatIsHeldThenPushesTheConnection) {
    Translated t;
    t.connection.room = 3;
    t.Send("\xC9\xC9");
    t.connection.room = 100;
    t.line.Push();
    EXPECT_EQ(t.connection.pushes, 1);
    EXPECT_EQ(t.connection.wireAtPush, 6u);
    EXPECT_FALSE(t.line.WantsWritable());
}

TEST(Utf8CallerLine, ABinaryTransferPassesEveryByteBothWays) {
    Translated t;
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    t.line.SetBinary(true);
    t.Send(all + "\x1b[2J");
    EXPECT_EQ(t.connection.wire, all + "\x1b[2J");
    t.connection.incoming = all;
    EXPECT_EQ(t.ReceiveAll(), all);
    t.line.SetBinary(false);
    t.connection.wire.clear();
    t.Send("\x81");
    EXPECT_EQ(t.connection.wire, "\xC3\xBC") << "translated again after the transfer";
}

}  // namespace
