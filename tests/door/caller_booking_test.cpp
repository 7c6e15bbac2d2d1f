// The record a --drop-file run books for its caller.
#include <gtest/gtest.h>

#include "door/caller_booking.h"

TEST(CallerBookingTest, TheEntryHoldsTheShownNameTownAndMomentWithFlagsClear) {
    CallerFacts caller;
    caller.RealName = "Real Name";
    caller.Alias = "Handle";
    caller.City = "Kirkwall";
    caller.Node = 300;
    caller.BaudRate = 38400;
    caller.Connection = CallerConnection::InheritedSocket;
    const CallerLogEntry entry = MakeCallerLogEntry(caller, {2027, 1, 2, 6}, {9, 5, 0, 0});
    auto text = [&](TextField field) { return field.Get(entry).Str(); };
    EXPECT_EQ(entry[caller_log::NUMBER_BYTE.offset], 255);   // nodes above 255 are booked as 255
    EXPECT_EQ(text(caller_log::CALLER_NAME), "Handle");
    EXPECT_EQ(text(caller_log::SECOND_TEXT), "Kirkwall");
    EXPECT_EQ(text(caller_log::UNSHOWN_TEXT_1), "09:05");
    EXPECT_EQ(text(caller_log::THIRD_TEXT), "01/02/27  09:05");
    EXPECT_EQ(text(caller_log::UNSHOWN_TEXT_2), "38400");
    for (std::size_t at = caller_log::FLAG_D.offset; at < caller_log::RECORD_SIZE; ++at) EXPECT_EQ(entry[at], 0) << at;

    caller.Alias.Clear();
    caller.Connection = CallerConnection::Local;
    const CallerLogEntry local = MakeCallerLogEntry(caller, {2027, 1, 2, 6}, {9, 5, 0, 0});
    EXPECT_EQ(ReadTextField(local, caller_log::CALLER_NAME.offset, caller_log::CALLER_NAME.size).Str(), "Real Name");
    EXPECT_EQ(ReadTextField(local, caller_log::UNSHOWN_TEXT_2.offset, caller_log::UNSHOWN_TEXT_2.size).Str(), "Local");
}
