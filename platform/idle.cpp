#include "platform/idle.h"

#include <ctime>

#include "platform/text_screen.h"

namespace platform {

namespace {
constexpr long IDLE_SLEEP_NANOSECONDS = 1'000'000;
}

void YieldTimeSlice() {
    pc::Present();
    timespec pause{0, IDLE_SLEEP_NANOSECONDS};
    nanosleep(&pause, nullptr);
}

}  // namespace platform
