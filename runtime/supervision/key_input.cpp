#include "runtime/supervision/key_input.h"

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "runtime/session/session_state.h"

int16_t MinutesLeft() {
    const dos::TimeOfDay now = dos::GetTime();
    int hour = now.hour;
    if (Session.StartHour == 23 && hour == 0) hour = 24;
    const int minutes = Session.MinutesAtStart + Session.StartMinute - now.minute - (hour - Session.StartHour) * 60;
    return static_cast<int16_t>(static_cast<uint16_t>(minutes));
}

uint8_t GetKey() {
    uint8_t key = pc::ReadKey();
    if (key == 0) key = static_cast<uint8_t>(0x80 | pc::ReadKey());
    return key;
}
