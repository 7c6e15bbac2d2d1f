// The modem object: the hang-up as the line sees it (DTR low for eight
// ticks, RTS untouched, nothing sent), also across midnight, and creation
// when memory runs out.
#include <gtest/gtest.h>

#include "comm/memory.h"
#include "comm/modem.h"
#include "fake_driver.h"

namespace {

int32_t TicksBetween(int32_t from, int32_t to) { return (to - from + TICKS_PER_DAY) % TICKS_PER_DAY; }

TEST(ModemHangup, DropsDtrForEightTicksThenRaisesItAgain) {
    struct Case { uint32_t startTick; uint8_t lines; };
    const Case cases[] = {
        {786'520, MODEM_CONTROL_DTR | MODEM_CONTROL_RTS},               // noon
        {TICKS_PER_DAY - 4, MODEM_CONTROL_DTR | MODEM_CONTROL_RTS},     // DTR low across midnight
        {786'520, MODEM_CONTROL_DTR},                                   // RTS stays low
    };
    for (const Case& c : cases) {
        const SteppingTicks clock(c.startTick);
        FakeDriver driver;
        driver.record().ModemControl = c.lines;
        Modem modem = nullptr;
        CreateModem(modem, driver.port());
        ASSERT_NE(modem, nullptr);
        const bool rts = (c.lines & MODEM_CONTROL_RTS) != 0;
        PortStatus = 1234;
        ModemHangup(modem);
        EXPECT_EQ(PortStatus, 0);
        ASSERT_EQ(fakeLog.lineChanges.size(), 2u) << c.startTick;
        const LineChange low = fakeLog.lineChanges[0];
        const LineChange high = fakeLog.lineChanges[1];
        EXPECT_FALSE(low.dtr);
        EXPECT_TRUE(high.dtr);
        EXPECT_EQ(low.rts, rts);
        EXPECT_EQ(high.rts, rts);
        const int32_t lowTicks = TicksBetween(low.tick, high.tick);
        EXPECT_GE(lowTicks, HANGUP_DTR_TICKS) << c.startTick;
        // Every look at the count moves it on: besides the eight of the wait,
        // its start and the two line changes' own records.
        EXPECT_LE(lowTicks, HANGUP_DTR_TICKS + 3) << c.startTick;
        EXPECT_EQ(fakeLog.putByteCalls, 0) << "a hang-up sends nothing";
        EXPECT_NE(driver.record().ModemControl & MODEM_CONTROL_DTR, 0);
        FreeModem(modem);
        EXPECT_EQ(modem, nullptr);
    }
}

uint16_t hookCode = 0;
void RecordHookCode(void*, uint16_t& code) { hookCode = code; }

TEST(CreateModem, NoMemoryLeavesNoModemAndReportsThroughThePortsHook) {
    FakeDriver driver;
    driver.record().ErrorHook = RecordHookCode;
    hookCode = 0;
    Modem modem = reinterpret_cast<Modem>(&driver);  // any stale value is overwritten
    FailAllocationsAfter(0);
    CreateModem(modem, driver.port());
    FailAllocationsAfter(-1);
    EXPECT_EQ(modem, nullptr);
    EXPECT_EQ(PortStatus, 10008);
    EXPECT_EQ(BaseStatus(PortStatus), STATUS_NO_MEMORY);
    EXPECT_EQ(hookCode, 10008);
    // The runtime carries on without a modem object; a hang-up is skipped.
    ModemHangup(modem);
    EXPECT_TRUE(fakeLog.lineChanges.empty());
    FreeModem(modem);
    EXPECT_EQ(modem, nullptr);
}

TEST(CreateModem, HoldsThePortItWasGivenAndRefusesNone) {
    FakeDriver driver;
    Modem modem = nullptr;
    CreateModem(modem, driver.port());
    ASSERT_NE(modem, nullptr);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(modem->ModemPort, driver.port());
    FreeModem(modem);
    FreeModem(modem);  // a second free of the nil variable does nothing
    EXPECT_EQ(modem, nullptr);

    CreateModem(modem, nullptr);
    EXPECT_EQ(modem, nullptr);
    EXPECT_EQ(PortStatus, STATUS_BAD_ARGUMENT);
}

}  // namespace
