#include "platform/lines/fd_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/lines/kernel_wait.h"

#include "tests/platform_lines/line_test_support.h"

namespace {

using namespace line_test;

// The line's descriptors and the peer's, over a socketpair or two pipes.
struct Plumbing {
    int lineIn = -1, lineOut = -1, peerIn = -1, peerOut = -1;
};

Plumbing SocketPair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    return {fds[0], fds[0], fds[1], fds[1]};
}

Plumbing PipePair() {
    int toLine[2], toPeer[2];
    ::pipe2(toLine, O_CLOEXEC);
    ::pipe2(toPeer, O_CLOEXEC);
    // Crossed over: the line reads what the peer writes into toLine, and the peer reads what the
    // line writes into toPeer.
    return {toLine[0], toPeer[1], toPeer[0], toLine[1]};
}

struct FdCase {
    const char* name;
    Plumbing (*make)();
};

class FdLineTest : public ::testing::TestWithParam<FdCase> {
protected:
    void SetUp() override {
        plumbing_ = GetParam().make();
        std::string error;
        line_ = platform::MakeLineBackend(
            "fd:" + std::to_string(plumbing_.lineIn) + "," + std::to_string(plumbing_.lineOut), error);
        ASSERT_NE(line_, nullptr) << error;
    }
    void TearDown() override {
        line_.reset();
        for (int fd : {plumbing_.lineIn, plumbing_.lineOut, plumbing_.peerIn, plumbing_.peerOut}) CloseOnce(fd);
    }
    void CloseOnce(int fd) {
        if (fd >= 0 && ::fcntl(fd, F_GETFD) >= 0) ::close(fd);
    }
    void ClosePeer() {
        CloseOnce(plumbing_.peerIn);
        CloseOnce(plumbing_.peerOut);
        plumbing_.peerIn = plumbing_.peerOut = -1;
    }
    // Hands the line runs of `fill` as a UART does until it refuses part of
    // one (the peer reads nothing meanwhile); the bytes it took.
    std::size_t SendUntilRefused(char fill) {
        const std::string text(1 << 20, fill);
        constexpr std::size_t RUN = 4096;
        std::size_t queued = 0, taken = RUN;
        while (taken == RUN && queued + RUN <= text.size()) {
            taken = line_->Send(reinterpret_cast<const uint8_t*>(text.data()) + queued, RUN);
            queued += taken;
        }
        EXPECT_LT(taken, RUN) << "the line never refused";
        return queued;
    }

    Plumbing plumbing_;
    std::unique_ptr<platform::LineBackend> line_;
};

TEST_P(FdLineTest, MegabyteEachWayThenBothAtOnceArrivesUnchanged) {
    const auto toPeer = Pattern(1 << 20, 11);
    const auto toLine = Pattern(1 << 20, 12);
    for (int round = 0; round < 3; ++round) {
        // Round 0 only sends, round 1 only receives, and round 2 does both at once.
        const bool out = round != 1, in = round != 0;
        Received atPeer;
        std::thread reader([&] { if (out) atPeer = ReceiveData(plumbing_.peerIn, toPeer.size(), false); });
        std::thread writer([&] { if (in) WriteAll(plumbing_.peerOut, toLine.data(), toLine.size()); });
        const auto got = Exchange(*line_, out ? toPeer : std::vector<uint8_t>{}, in ? toLine.size() : 0);
        SendAll(*line_, {});
        reader.join();
        writer.join();
        if (in) {
            EXPECT_TRUE(got == toLine) << "round " << round;
        }
        if (out) {
            EXPECT_EQ(atPeer.hash, Hash(toPeer.data(), toPeer.size())) << "round " << round;
        }
    }
}

TEST_P(FdLineTest, CarrierFallsAtEndOfInputAfterTheLastByte) {
    const std::vector<uint8_t> last{'z'};
    WriteAll(plumbing_.peerOut, last.data(), last.size());
    ClosePeer();
    EXPECT_TRUE(Exchange(*line_, {}, 1, 1000) == last);
    EXPECT_TRUE(YieldUntil([&] { return !line_->CarrierDetect(); }, 1000));
}

TEST_P(FdLineTest, DtrDropEndsTheConnectionForThePeer) {
    line_->SetDataTerminalReady(false);
    YieldUntil([&] { line_->Service(); return !line_->CarrierDetect(); }, 1000);
    uint8_t byte;
    EXPECT_EQ(::read(plumbing_.peerIn, &byte, 1), 0);   // end of file, not a wait
}

TEST_P(FdLineTest, DescriptorFlagsComeBackAtTheEnd) {
    EXPECT_NE(::fcntl(plumbing_.lineIn, F_GETFL) & O_NONBLOCK, 0);
    line_.reset();
    // A closed descriptor would give -1, which has every bit set, so this also shows that the
    // backend leaves the descriptors open.
    EXPECT_EQ(::fcntl(plumbing_.lineIn, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(plumbing_.lineOut, F_GETFL) & O_NONBLOCK, 0);
}

// Nothing services the lines while a child program runs, so before it
// starts every line writes out what it queues: a peer that reads gets all
// of it, one that does not holds the program up only for the time given.
TEST_P(FdLineTest, HeldOutputLeavesBeforeTheProgramStops) {
    const std::string description = "fd:" + std::to_string(plumbing_.lineIn) + "," + std::to_string(plumbing_.lineOut);
    for (const char* options : {"", ",utf8"}) {
        line_.reset();
        std::string error;
        line_ = platform::MakeLineBackend(description + options, error);
        ASSERT_NE(line_, nullptr) << error;
        // A peer that is not reading: the kernel's buffer and the line's
        // queue fill, in runs as a UART hands them over.
        const std::string text(1 << 20, 'h');
        constexpr std::size_t RUN = 4096;
        std::size_t queued = 0;
        for (std::size_t taken = 1; taken > 0 && queued < text.size(); queued += taken)
            taken = line_->Send(reinterpret_cast<const uint8_t*>(text.data()) + queued, RUN);
        ASSERT_LT(queued, text.size()) << options;
        EXPECT_FALSE(platform::SendHeldLineOutput(50)) << options << ": nobody read, yet nothing is held";
        std::string atPeer;
        std::thread reader([&] { atPeer = ReadFor(plumbing_.peerIn, queued, 10000); });
        EXPECT_TRUE(platform::SendHeldLineOutput(20000)) << options;
        reader.join();
        EXPECT_EQ(atPeer.size(), queued) << options;
    }
}

// A writer the full line refused keeps its bytes and offers them again after
// the wait. When the flush before that wait empties the line's queue, the
// wait must not sleep its whole time-out, or a sender faster than its
// receiver loses a tick whenever it catches up; the wait after it sleeps
// again, so a writer that gave up does not keep the yield awake.
TEST_P(FdLineTest, AWriterRefusedByAFullLineIsWokenOnceTheLineDrains) {
    const std::size_t queued = SendUntilRefused('r');
    std::string atPeer;
    std::thread reader([&] { atPeer = ReadFor(plumbing_.peerIn, queued, 10000); });
    while (line_->WantsWritable()) {   // the queue leaves as the peer reads
        line_->Push();
        pollfd room{plumbing_.lineOut, POLLOUT, 0};
        (void)::poll(&room, 1, 100);
    }
    reader.join();
    ASSERT_EQ(atPeer.size(), queued);
    const auto Waited = [] (long microseconds) {
        const auto started = std::chrono::steady_clock::now();
        (void)platform::WaitForLineEvents(microseconds);
        return std::chrono::steady_clock::now() - started;
    };
    EXPECT_LT(Waited(5'000'000), std::chrono::milliseconds(2500)) << "the first wait is only a look";
    EXPECT_GE(Waited(200'000), std::chrono::milliseconds(150)) << "later waits sleep";
}

// Once the kernel's buffer was found full the line does not ask it again
// at once, but the queue still leaves while the program never waits: every
// byte reaches a reader that drains the line, with only pushes (as a UART's
// runs end) and no kernel wait or service in between.
TEST_P(FdLineTest, OutputTheFullKernelRefusedLeavesWithoutAWait) {
    const std::size_t queued = SendUntilRefused('k');
    std::string atPeer;
    std::thread reader([&] { atPeer = ReadFor(plumbing_.peerIn, queued, 10000); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line_->WantsWritable() && std::chrono::steady_clock::now() < giveUp) line_->Push();
    reader.join();
    EXPECT_EQ(atPeer.size(), queued);
}

INSTANTIATE_TEST_SUITE_P(Plumbing, FdLineTest, ::testing::Values(FdCase{"SocketPair", SocketPair}, FdCase{"Pipes", PipePair}),
                         [](const ::testing::TestParamInfo<FdCase>& info) { return std::string(info.param.name); });

// ---- keep-open: a host's socket, which the host takes back after the door ----

// A loopback TCP connection: the line's end (as a host accepts it) and the
// caller's.
Plumbing TcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int host = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    return {host, host, caller, caller};
}

void Write(int fd, const std::string& text) { WriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class KeepOpenTest : public ::testing::TestWithParam<FdCase> {
protected:
    void SetUp() override {
        plumbing_ = GetParam().make();
        std::string error;
        const std::string fd = std::to_string(plumbing_.lineIn);
        line_ = platform::MakeLineBackend("fd:" + fd + "," + fd + ",telnet-negotiated,keep-open", error);
        ASSERT_NE(line_, nullptr) << error;
    }
    void TearDown() override {
        line_.reset();
        ::close(plumbing_.lineIn);
        ::close(plumbing_.peerIn);
    }

    Plumbing plumbing_;
    std::unique_ptr<platform::LineBackend> line_;
};

// The host negotiated before the door started: the door's first bytes are
// its data, with IAC doubled both ways as on any telnet line.
TEST_P(KeepOpenTest, NoNegotiationAtStartAndIacStaysDoubled) {
    SendAll(*line_, Bytes("A\xFF" "B"));
    EXPECT_EQ(ReadFor(plumbing_.peerIn, 4, 5000), "A\xFF\xFF" "B");
    Write(plumbing_.peerOut, "x\xFF\xFFy");
    EXPECT_TRUE(Exchange(*line_, {}, 3, 5000) == Bytes("x\xFFy"));
}

// A hang-up lets the queued output go, then leaves the connection to the
// host: the caller is still connected, and host and caller go on talking on
// the host's descriptor, which is blocking again as it was handed over.
TEST_P(KeepOpenTest, HangUpLeavesTheCallerConnectedToTheHost) {
    // Output still queued in the line when DTR falls goes out first.
    const std::string last(40000, 'q');
    std::size_t queued = 0;
    for (std::size_t taken = 1; taken > 0 && queued < last.size(); queued += taken)
        taken = line_->Send(reinterpret_cast<const uint8_t*>(last.data()) + queued, last.size() - queued);
    std::string atPeer;
    std::thread reader([&] { atPeer = ReadFor(plumbing_.peerIn, queued, 5000); });
    line_->SetDataTerminalReady(false);
    EXPECT_TRUE(YieldUntil([&] { return !line_->CarrierDetect(); }, 5000));
    reader.join();
    EXPECT_TRUE(atPeer == last.substr(0, queued)) << atPeer.size() << " of " << queued << " bytes";

    Write(plumbing_.peerOut, "still here");
    for (int i = 0; i < 3; ++i) platform::YieldTimeSlice();
    uint8_t byte = 0;
    EXPECT_EQ(line_->Receive(&byte, 1), 0u) << "the line reads nothing after the hang-up";
    line_->SetDataTerminalReady(true);
    EXPECT_FALSE(line_->CarrierDetect()) << "raising DTR does not take the line back";
    line_.reset();

    EXPECT_GE(::fcntl(plumbing_.lineIn, F_GETFD), 0);
    EXPECT_EQ(::fcntl(plumbing_.lineIn, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(ReadFor(plumbing_.lineIn, 10, 5000), "still here");
    Write(plumbing_.lineIn, "goodbye");
    EXPECT_EQ(ReadFor(plumbing_.peerIn, 7, 5000), "goodbye");
}

// The door's normal end (no hang-up) leaves the connection as well.
TEST_P(KeepOpenTest, TheEndOfTheLineLeavesTheConnection) {
    SendAll(*line_, Bytes("bye"));
    line_.reset();
    EXPECT_EQ(ReadFor(plumbing_.peerIn, 3, 5000), "bye");
    Write(plumbing_.lineIn, "host");
    EXPECT_EQ(ReadFor(plumbing_.peerIn, 4, 5000), "host");
}

INSTANTIATE_TEST_SUITE_P(Connection, KeepOpenTest,
                         ::testing::Values(FdCase{"SocketPair", SocketPair}, FdCase{"Tcp", TcpPair}),
                         [](const ::testing::TestParamInfo<FdCase>& info) { return std::string(info.param.name); });

TEST(FdLineOpen, ClosedDescriptorIsAnError) {
    std::string error;
    EXPECT_EQ(platform::MakeLineBackend("fd:900,901", error), nullptr);
    EXPECT_NE(error.find("900"), std::string::npos);
}

}  // namespace
