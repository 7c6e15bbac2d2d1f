// DrainOutput ending on an empty ring, on a time-out and on the abort check,
// with the codes it reports; and the order of the two tests of a wait.
#include <gtest/gtest.h>

#include <ctime>

#include "comm/port_waits.h"
#include "fake_driver.h"

namespace {

// The abort check stands in for the transmitter: each poll it can take a
// byte off the ring, and after a number of polls it can ask to stop.
struct AbortScript {
    Port port = nullptr;
    bool drains = false;
    int abortAfterPolls = -1;  // -1: never
    int polls = 0;
};
AbortScript script;

bool ScriptedAbortCheck() {
    ++script.polls;
    if (script.drains && script.port->OutCount > 0) --script.port->OutCount;
    return script.abortAfterPolls >= 0 && script.polls > script.abortAfterPolls;
}

TEST(DrainOutput, EndsOnEmptyTimeOutOrAbortWithTheReportedCode) {
    struct Case {
        const char* what;
        uint16_t queued;
        bool drains;
        int abortAfterPolls;
        bool withoutClass;
        uint16_t status;
    };
    const Case cases[] = {
        {"ring empties", 5, true, -1, false, 0},
        {"nothing queued (also a port without rings)", 0, false, 0, false, 0},
        {"aborted", 5, false, 3, false, 12926},
        {"timed out", 5, false, -1, false, 12923},
        {"timed out, errors without class", 5, false, -1, true, 2923},
    };
    const SteppingTicks clock(TICKS_PER_DAY - 5);   // the time-outs run across midnight
    for (const Case& c : cases) {
        FakeDriver driver;
        driver.record().OutCount = c.queued;
        driver.record().ErrorsWithoutClass = c.withoutClass;
        script = AbortScript{driver.port(), c.drains, c.abortAfterPolls, 0};
        SetAbortCheck(driver.port(), ScriptedAbortCheck);
        PortStatus = 9999;
        DrainOutput(driver.port(), 9);
        EXPECT_EQ(PortStatus, c.status) << c.what;
        if (c.status == 0) {
            EXPECT_TRUE(fakeLog.reportedCodes.empty()) << c.what;
            EXPECT_EQ(driver.record().OutCount, 0) << c.what;
        } else {
            ASSERT_EQ(fakeLog.reportedCodes.size(), 1u) << c.what;
            EXPECT_EQ(fakeLog.reportedCodes[0], WithReportedClass(c.status)) << c.what;
        }
        if (c.abortAfterPolls >= 0 && c.queued > 0) {
            EXPECT_EQ(script.polls, c.abortAfterPolls + 1) << c.what;
        }
    }
}

TEST(DrainOutput, WaitsTheTimeOutOutAndSleepsMeanwhile) {
    FakeDriver driver;
    driver.record().OutCount = 1;
    const long long start = platform::MonotonicMilliseconds();
    const std::clock_t cpuStart = std::clock();
    DrainOutput(driver.port(), 4);  // 3 to 4 ticks of real time: 165 to 220 ms
    const long long waited = platform::MonotonicMilliseconds() - start;
    const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    EXPECT_EQ(PortStatus, 12923);
    EXPECT_GE(waited, 160);
    EXPECT_LT(waited, 2000) << "ticks, not seconds";
    EXPECT_LT(cpuMs, 60) << "the wait must yield on every pass";
}

bool AlwaysAbort() { return true; }

TEST(TimedOutOrAborted, ATimeOutWinsOverAnAbortAndNeitherLeavesStatusAlone) {
    FakeDriver driver;
    Timer expired;
    NewTimer(expired, -1);
    Timer running;
    NewTimer(running, 1000);

    PortStatus = 77;
    EXPECT_FALSE(TimedOutOrAborted(driver.port(), running));
    EXPECT_EQ(PortStatus, 77);

    SetAbortCheck(driver.port(), AlwaysAbort);
    EXPECT_TRUE(TimedOutOrAborted(driver.port(), expired));
    EXPECT_EQ(PortStatus, STATUS_TIMED_OUT);
    EXPECT_TRUE(TimedOutOrAborted(driver.port(), running));
    EXPECT_EQ(PortStatus, STATUS_ABORTED);
}

}  // namespace
