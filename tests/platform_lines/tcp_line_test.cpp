#include "platform/lines/tcp_line.h"

#include "platform/lines/kernel_wait.h"
#include "platform/pc/clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/platform_lines/line_test_support.h"

namespace {

using namespace line_test;

constexpr std::size_t MEGABYTE = 1 << 20;

struct TcpCase {
    const char* name;
    bool listen;      // the line listens and the peer calls, or the other way round
    bool telnet;
};

int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int ListenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

class TcpLineFixture : public ::testing::Test {
protected:
    void Open(const TcpCase& c) {
        telnet_ = c.telnet;
        std::string error;
        const std::string mode = c.telnet ? ":telnet" : "";
        if (c.listen) {
            line_ = platform::MakeLineBackend("tcp-listen:127.0.0.1:0" + mode, error);
            ASSERT_NE(line_, nullptr) << error;
            EXPECT_FALSE(line_->CarrierDetect());
            peer_ = ConnectTo(Tcp().LocalPort());
            ASSERT_TRUE(YieldUntil([&] { return line_->CarrierDetect(); }));
        } else {
            int port = 0;
            const int listener = ListenOnLoopback(port);
            line_ = platform::MakeLineBackend("tcp:127.0.0.1:" + std::to_string(port) + mode, error);
            ASSERT_NE(line_, nullptr) << error;
            peer_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ::close(listener);
            EXPECT_TRUE(line_->CarrierDetect());
        }
        ASSERT_GE(peer_, 0);
        if (c.telnet) {
            WriteAll(peer_, TelnetClientAnswer().data(), TelnetClientAnswer().size());
            ASSERT_TRUE(YieldUntil([&] {
                line_->Service();
                return Tcp().Telnet()->WeWill(0) && Tcp().Telnet()->PeerWill(0);
            }));
        }
    }
    void TearDown() override {
        line_.reset();
        if (peer_ >= 0) ::close(peer_);
    }
    platform::TcpLine& Tcp() { return static_cast<platform::TcpLine&>(*line_); }
    std::vector<uint8_t> Wire(const std::vector<uint8_t>& data) const { return telnet_ ? Doubled(data) : data; }
    std::size_t OpeningSize() const { return telnet_ ? TELNET_OPENING_SIZE : 0; }

    std::unique_ptr<platform::LineBackend> line_;
    int peer_ = -1;
    bool telnet_ = false;
};

class TcpLineCases : public TcpLineFixture, public ::testing::WithParamInterface<TcpCase> {
protected:
    void SetUp() override { Open(GetParam()); }
};

TEST_P(TcpLineCases, MegabyteEachWayThenBothAtOnceArrivesUnchanged) {
    const auto toPeer = Pattern(MEGABYTE, 1);
    const auto toLine = Pattern(MEGABYTE, 2);
    const auto ffCount = static_cast<std::size_t>(std::count(toPeer.begin(), toPeer.end(), 255));

    Received atPeer;
    std::thread reader([&] { atPeer = ReceiveData(peer_, toPeer.size(), telnet_); });
    SendAll(*line_, toPeer);
    reader.join();
    EXPECT_EQ(atPeer.dataCount, toPeer.size());
    EXPECT_EQ(atPeer.hash, Hash(toPeer.data(), toPeer.size()));
    EXPECT_EQ(atPeer.wireCount, toPeer.size() + OpeningSize() + (telnet_ ? ffCount : 0));

    std::thread writer([&] { WriteAll(peer_, Wire(toLine).data(), Wire(toLine).size()); });
    EXPECT_TRUE(Exchange(*line_, {}, toLine.size()) == toLine);
    writer.join();

    // Both at once: the opening was read above, but doubled 0xFF bytes still
    // have to be read to the end, or the count below sees a partial wire.
    std::thread bothWriter([&] { WriteAll(peer_, Wire(toLine).data(), Wire(toLine).size()); });
    std::thread bothReader([&] { atPeer = ReceiveData(peer_, toPeer.size(), telnet_, false); });
    const auto got = Exchange(*line_, toPeer, toLine.size());
    SendAll(*line_, {});
    bothWriter.join();
    bothReader.join();
    EXPECT_TRUE(got == toLine);
    EXPECT_EQ(atPeer.dataCount, toPeer.size());
    EXPECT_EQ(atPeer.hash, Hash(toPeer.data(), toPeer.size()));
    EXPECT_EQ(atPeer.wireCount, toPeer.size() + (telnet_ ? ffCount : 0));
}

TEST_P(TcpLineCases, WriteThenCloseLosesNothing) {
    const auto toPeer = Pattern(4 * MEGABYTE, 3);
    Received atPeer;
    std::thread reader([&] {
        ::usleep(200'000);                  // the line closes before the peer reads
        atPeer = ReceiveData(peer_, toPeer.size() + 1, telnet_);
    });
    Exchange(*line_, toPeer, 0);
    line_.reset();
    reader.join();
    EXPECT_EQ(atPeer.dataCount, toPeer.size());
    EXPECT_EQ(atPeer.hash, Hash(toPeer.data(), toPeer.size()));
    EXPECT_TRUE(atPeer.ended);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TcpLineCases, ::testing::Values(
    TcpCase{"ListenRaw", true, false}, TcpCase{"ListenTelnet", true, true},
    TcpCase{"ConnectRaw", false, false}, TcpCase{"ConnectTelnet", false, true}),
    [](const ::testing::TestParamInfo<TcpCase>& info) { return std::string(info.param.name); });

// ---- a stream's end on one raw listening line ------------------------------------

class TcpStreams : public TcpLineFixture {
protected:
    void SetUp() override { Open({"ListenRaw", true, false}); }
};

// A writer streaming runs has the line tell the kernel that more follows
// and keep its last byte back; the stream's last run leaves whole at the
// next push, or without one at the next wait.
TEST_F(TcpStreams, TheLastRunOfAStreamLeavesAtThePushOrTheWait) {
    for (const bool pushed : {true, false}) {
        const auto data = Pattern(9000, pushed ? 4 : 5);   // past half the line's queue
        for (std::size_t at = 0; at < data.size(); at += 1000) {
            const std::size_t run = std::min<std::size_t>(1000, data.size() - at);
            ASSERT_EQ(line_->Send(data.data() + at, run), run);
        }
        if (pushed)
            line_->Push();
        else
            (void)platform::WaitForLineEvents(0);
        EXPECT_EQ(ReadFor(peer_, data.size(), 5000), std::string(data.begin(), data.end()))
            << (pushed ? "pushed" : "waited");
    }
}

// ---- modem lines on one raw listening line --------------------------------------

class TcpModemLines : public TcpLineFixture {
protected:
    void SetUp() override { Open({"ListenRaw", true, false}); }
};

// The close wakes the wait: with the tick at 5.5 s, carrier falls long
// before the tick could have shown it.
TEST_F(TcpModemLines, CarrierFallsWithinATickOfThePeerClosing) {
    SlowTicks slow;
    ::close(peer_);
    peer_ = -1;
    EXPECT_TRUE(YieldUntil([&] { return !line_->CarrierDetect(); }, SlowTicks::TickMs() / 2));
}

TEST_F(TcpModemLines, CarrierFallsWhenThePeerClosesWhileRtsIsDown) {
    line_->SetRequestToSend(false);
    ::close(peer_);
    peer_ = -1;
    EXPECT_TRUE(YieldUntil([&] { return !line_->CarrierDetect(); }, 1000));
}

TEST_F(TcpModemLines, DtrDropHangsUpAfterTheQueuedOutput) {
    const std::vector<uint8_t> last{'b', 'y', 'e'};
    ASSERT_EQ(line_->Send(last.data(), last.size()), last.size());
    line_->SetDataTerminalReady(false);
    EXPECT_FALSE(line_->CarrierDetect());
    Received atPeer;
    std::thread reader([&] { atPeer = ReceiveData(peer_, 100, false); });
    YieldUntil([&] { return atPeer.ended; }, 2000);
    reader.join();
    EXPECT_EQ(atPeer.dataCount, last.size());
    EXPECT_TRUE(atPeer.ended);
}

TEST_F(TcpModemLines, CtsFallsWhileThePeerReadsNothingAndRisesWhenItDoes) {
    const auto chunk = Pattern(65536, 4);
    std::size_t queued = 0;
    const double deadline = NowMs() + 5000;
    while (line_->ClearToSend() && NowMs() < deadline) {
        queued += line_->Send(chunk.data(), chunk.size());
    }
    EXPECT_FALSE(line_->ClearToSend());
    EXPECT_LT(line_->Send(chunk.data(), chunk.size()), chunk.size());
    std::thread reader([&] { ReceiveData(peer_, queued, false); });
    EXPECT_TRUE(YieldUntil([&] { return line_->ClearToSend(); }, 5000));
    SendAll(*line_, {});
    reader.join();
}

TEST_F(TcpModemLines, RtsDownHoldsThePeerBackUntilRaised) {
    const auto toLine = Pattern(32 * MEGABYTE, 5);
    line_->SetRequestToSend(false);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        WriteAll(peer_, toLine.data(), toLine.size());
        written = true;
    });
    uint8_t buffer[4096];
    std::size_t early = 0;
    const double until = NowMs() + 500;
    while (NowMs() < until) {
        early += line_->Receive(buffer, sizeof buffer);
        platform::YieldTimeSlice();
    }
    EXPECT_EQ(early, 0u);
    EXPECT_FALSE(written);                  // the kernel's buffers filled; the peer waits
    line_->SetRequestToSend(true);
    EXPECT_TRUE(Exchange(*line_, {}, toLine.size()) == toLine);
    writer.join();
}

TEST_F(TcpModemLines, ListenerAnswersOnlyWhileDtrIsUp) {
    std::string error;
    auto listener = platform::MakeLineBackend("tcp-listen:127.0.0.1:0", error);
    ASSERT_NE(listener, nullptr) << error;
    listener->SetDataTerminalReady(false);
    const int caller = ConnectTo(static_cast<platform::TcpLine&>(*listener).LocalPort());
    for (int i = 0; i < 3; ++i) platform::YieldTimeSlice();
    EXPECT_FALSE(listener->CarrierDetect());
    listener->SetDataTerminalReady(true);
    EXPECT_TRUE(YieldUntil([&] { return listener->CarrierDetect(); }));
    ::close(caller);
}

// ---- telnet on the wire ------------------------------------------------------------

class TcpTelnetWire : public TcpLineFixture {
protected:
    void SetUp() override { Open({"ListenTelnet", true, true}); }
};

TEST_F(TcpTelnetWire, NegotiationNeverReachesTheDataAndIsAnswered) {
    // Opening bytes are still unread at the peer: take them first.
    uint8_t opening[TELNET_OPENING_SIZE];
    ASSERT_EQ(::read(peer_, opening, sizeof opening), static_cast<ssize_t>(sizeof opening));
    const std::vector<uint8_t> wire{'a', 255, 253, 24, 'b', 255, 250, 31, 0, 80, 0, 24, 255, 240, 'c', 255, 255};
    WriteAll(peer_, wire.data(), wire.size());
    EXPECT_TRUE(Exchange(*line_, {}, 4, 2000) == (std::vector<uint8_t>{'a', 'b', 'c', 255}));
    SendAll(*line_, {});
    uint8_t answer[3];
    ASSERT_EQ(::read(peer_, answer, sizeof answer), 3);
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + 3), (std::vector<uint8_t>{255, 252, 24}));
}

}  // namespace
