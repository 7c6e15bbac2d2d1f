/*
 * Runs a line backend made from an "fd:in,out" string against a peer that the test plays itself
 * with plain reads and writes. The parameterised tests run once over a socketpair and once over
 * two pipes. SetUp makes the descriptors first and then the backend from their numbers; TearDown
 * destroys the backend before closing what is left open. Between them the tests cover bulk data,
 * end of input, a DTR drop and restored descriptor flags.
 */
#include "platform/lines/fd_line.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <thread>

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
        // The backend puts the descriptor flags back as it goes, so it must go while the
        // descriptors are still open.
        line_.reset();
        for (int fd : {plumbing_.lineIn, plumbing_.lineOut, plumbing_.peerIn, plumbing_.peerOut}) CloseOnce(fd);
    }
    void CloseOnce(int fd) {
        // A socketpair gives the same number for in and out; F_GETFD fails on the second pass, so
        // the number is closed only once.
        if (fd >= 0 && ::fcntl(fd, F_GETFD) >= 0) ::close(fd);
    }
    void ClosePeer() {
        CloseOnce(plumbing_.peerIn);
        CloseOnce(plumbing_.peerOut);
        // With -1 here, TearDown cannot close a number that has since been reused.
        plumbing_.peerIn = plumbing_.peerOut = -1;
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

INSTANTIATE_TEST_SUITE_P(Plumbing, FdLineTest, ::testing::Values(FdCase{"SocketPair", SocketPair}, FdCase{"Pipes", PipePair}),
                         [](const ::testing::TestParamInfo<FdCase>& info) { return std::string(info.param.name); });

TEST(FdLineOpen, ClosedDescriptorIsAnError) {
    std::string error;
    EXPECT_EQ(platform::MakeLineBackend("fd:900,901", error), nullptr);
    EXPECT_NE(error.find("900"), std::string::npos);
}

}  // namespace
