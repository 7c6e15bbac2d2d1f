/*
 * Runs a pty line against a real second process that opens the slave side. The fixture makes the
 * line and remembers the slave's path; each test then attaches a line_peer in some role and moves
 * bytes from the line's side by offering, taking and yielding. Content is compared through the
 * count and hash the peer prints, or directly when the bytes come back to the test.
 */
#include "platform/lines/pty_line.h"

#include "platform/pc/clock.h"

#include <gtest/gtest.h>

#include "tests/platform_lines/line_test_support.h"

namespace {

using namespace line_test;

class PtyLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        line_ = platform::MakeLineBackend("pty", error);
        ASSERT_NE(line_, nullptr) << error;
        slave_ = static_cast<platform::PtyLine&>(*line_).SlavePath();
    }
    // Starts a peer on the slave and waits until the line sees it.
    std::unique_ptr<PeerProcess> Attach(std::vector<std::string> arguments) {
        // line_peer wants the path as its first argument, so {"echo"} becomes {slave_, "echo"}.
        arguments.insert(arguments.begin(), slave_);
        auto peer = std::make_unique<PeerProcess>(arguments);
        // The peer prints this only after making the slave raw, so nothing sent later meets the
        // terminal's line editing or echo.
        EXPECT_EQ(peer->ReadLine(), "ready");
        EXPECT_TRUE(YieldUntil([&] { return line_->CarrierDetect(); }));
        return peer;
    }

    std::unique_ptr<platform::LineBackend> line_;
    std::string slave_;
};

TEST_F(PtyLineTest, MegabyteEachWayThenBothAtOnceArrivesUnchanged) {
    const auto data = Pattern(1 << 20, 21);
    {
        auto peer = Attach({"receive", std::to_string(data.size())});
        SendAll(*line_, data);
        EXPECT_EQ(peer->ReadLine(), HashText(data));
        peer->Wait();
    }
    {
        // The same count and seed as `data`, so the peer generates the identical megabyte by
        // itself.
        auto peer = Attach({"send", std::to_string(data.size()), "21"});
        EXPECT_TRUE(Exchange(*line_, {}, data.size()) == data);
    }
    {
        auto peer = Attach({"echo"});
        EXPECT_TRUE(Exchange(*line_, data, data.size()) == data);
    }
}

TEST_F(PtyLineTest, CarrierFollowsEachCallerOpeningAndClosingTheSlave) {
    EXPECT_FALSE(line_->CarrierDetect());
    for (int caller = 0; caller < 2; ++caller) {
        auto peer = Attach({"hold", "100"});
        peer->Wait();
        // Wait returns once the peer has exited, so the slave is already closed when the clock
        // starts.
        const double closed = NowMs();
        EXPECT_TRUE(YieldUntil([&] { return !line_->CarrierDetect(); }, 1000)) << "caller " << caller;
        // Within the yield's own time-out (a tick) on an idle machine; the
        // margin is for a loaded one, where the yield may be late to run.
        EXPECT_LT(NowMs() - closed, platform::TickIntervalMicroseconds() / 1000.0 + 500);
    }
}

TEST_F(PtyLineTest, WriteThenCloseLosesNothing) {
    const auto data = Pattern(200'000, 22);
    auto peer = Attach({"receive", std::to_string(data.size())});
    // Returns as soon as the line has accepted everything, which may be before it has all gone
    // out; the reset below has to deliver the rest.
    Exchange(*line_, data, 0);
    line_.reset();
    EXPECT_EQ(peer->ReadLine(), HashText(data));
}

TEST_F(PtyLineTest, DtrDropHangsUpTheCaller) {
    auto peer = Attach({"echo"});
    line_->SetDataTerminalReady(false);
    EXPECT_FALSE(line_->CarrierDetect());
    // Echo returns when its read fails or ends, and the helper then exits with 0; a peer killed by
    // a signal would give -1.
    EXPECT_EQ(peer->Wait(), 0);             // its read saw the hang-up
}

TEST(PtyLineOpen, LinkOptionNamesTheSlave) {
    const std::string link = ::testing::TempDir() + "/pty-line-link";
    std::string error;
    auto line = platform::MakeLineBackend("pty,link=" + link, error);
    ASSERT_NE(line, nullptr) << error;
    // readlink adds no terminator; the zeroed buffer and the size less one supply it.
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), static_cast<platform::PtyLine&>(*line).SlavePath());
    line.reset();
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
}

}  // namespace
