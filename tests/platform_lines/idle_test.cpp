#include "platform/idle.h"

#include "platform/lines/kernel_wait.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/platform_lines/line_test_support.h"

namespace {

using namespace line_test;

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A line over a socketpair whose far end the test holds.
class YieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer_ = fds[1];
        lineFd_ = fds[0];
        std::string error;
        line_ = platform::MakeLineBackend("fd:" + std::to_string(lineFd_) + "," + std::to_string(lineFd_), error);
        ASSERT_NE(line_, nullptr) << error;
    }
    void TearDown() override {
        line_.reset();
        ::close(peer_);
        ::close(lineFd_);
    }
    int peer_ = -1;
    int lineFd_ = -1;
    std::unique_ptr<platform::LineBackend> line_;
};

TEST_F(YieldTest, YieldingForASecondUsesAlmostNoProcessor) {
    const double cpuBefore = CpuSeconds();
    const double start = NowMs();
    int yields = 0;
    while (NowMs() - start < 1000) {
        platform::YieldTimeSlice();
        ++yields;
    }
    const double cpu = CpuSeconds() - cpuBefore;
    EXPECT_LT(cpu, 0.01) << yields << " yields";
    EXPECT_GE(yields, 10);                  // it still returns at every tick
}

// Woken by the byte, not by the next tick. How soon is the benchmark's
// figure (docs/serial-lines.md); here the tick is 5.5 s long, so a wake that
// waited for it stands out from any lateness a loaded machine causes.
TEST_F(YieldTest, WakesWhenAByteArrivesNotAtTheNextTick) {
    SlowTicks slow;
    double longest = 0;
    for (int i = 0; i < 20; ++i) {
        std::atomic<double> sentAt{0};
        std::thread sender([&] {
            ::usleep(10'000);
            sentAt = NowMs();
            const uint8_t byte = static_cast<uint8_t>(i);
            WriteAll(peer_, &byte, 1);
        });
        uint8_t got = 0;
        while (line_->Receive(&got, 1) == 0) {
            platform::YieldTimeSlice();
        }
        longest = std::max(longest, NowMs() - sentAt);
        sender.join();
        EXPECT_EQ(got, i);
    }
    EXPECT_LT(longest, SlowTicks::TickMs() / 2);
}

TEST_F(YieldTest, RegisteredDescriptorWakesTheYield) {
    line_.reset();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    platform::RegisterWaitDescriptor(fds[0]);
    std::thread writer([&] {
        ::usleep(10'000);
        ::write(fds[1], "k", 1);
    });
    {
        SlowTicks slow;
        const double start = NowMs();
        platform::YieldTimeSlice();         // the byte comes during the yield or is there before it
        EXPECT_LT(NowMs() - start, SlowTicks::TickMs() / 2);
    }
    writer.join();
    platform::UnregisterWaitDescriptor(fds[0]);
    const double idle = NowMs();
    platform::YieldTimeSlice();             // unregistered: sleeps to the tick
    EXPECT_GT(NowMs() - idle, 20.0);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(BusyPollThrottle, ATightPollingLoopSleepsInTheKernel) {
    const double cpuBefore = CpuSeconds();
    const double start = NowMs();
    long polls = 0;
    while (NowMs() - start < 500) {
        platform::NoteBusyPoll();
        ++polls;
    }
    const double cpu = CpuSeconds() - cpuBefore;
    EXPECT_LT(cpu, 0.15) << polls << " polls";
    EXPECT_GT(polls, 10'000);               // throttled, not stopped
}

// Sleeps the thread chose: a throttled loop makes one each time it sleeps;
// being preempted on a loaded machine does not count.
long VoluntarySwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

TEST(BusyPollThrottle, ProgressKeepsTheLoopAtFullSpeed) {
    const long before = VoluntarySwitches();
    for (int i = 0; i < 200'000; ++i) {
        platform::NoteBusyPoll();
        if (i % 500 == 0) platform::NoteProgress();
    }
    EXPECT_LT(VoluntarySwitches() - before, 5) << "throttled it would sleep hundreds of times";
}

// A paced line lets bytes through at the programmed rate, in both directions.
TEST_F(YieldTest, PacedLineRunsAtTheProgrammedRate) {
    line_.reset();
    std::string error;
    line_ = platform::MakeLineBackend("fd:" + std::to_string(lineFd_) + "," + std::to_string(lineFd_) + ",paced", error);
    ASSERT_NE(line_, nullptr) << error;
    line_->SetLineFormat(57600, 8, 0, 1);   // 5,760 characters a second
    const auto data = Pattern(5760, 41);
    std::thread echo([&] {
        std::vector<uint8_t> buffer(data.size());
        std::size_t got = 0;
        while (got < data.size()) got += static_cast<std::size_t>(::read(peer_, buffer.data() + got, data.size() - got));
        WriteAll(peer_, buffer.data(), buffer.size());
    });
    double start = NowMs();
    SendAll(*line_, data);
    const double sendMs = NowMs() - start;
    echo.join();
    start = NowMs();
    EXPECT_TRUE(Exchange(*line_, {}, data.size()) == data);
    const double receiveMs = NowMs() - start;
    // Never faster than the programmed rate (a second for 5,760 bytes). How
    // close to it the line keeps on a loaded machine is a benchmark's
    // figure (bench/line_bench.cpp, paced_115200); the bound above only
    // catches a rate that is off by a factor (bits taken for bytes).
    for (double ms : {sendMs, receiveMs}) {
        EXPECT_GT(ms, 960.0);
        EXPECT_LT(ms, 4000.0);
    }
}

}  // namespace
