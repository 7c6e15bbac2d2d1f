// The PC speaker on a terminal: there is no tone generator, so a tone that
// starts after silence rings the sysop's terminal bell once (a sweep of
// thousands of Sound calls is one ring). Delay sleeps in the kernel and keeps
// the screen current around the pause.
#include "platform/pc/speaker.h"

#include <time.h>

#include <cerrno>

#include "platform/pc/screen_output.h"
#include "platform/pc/text_screen.h"

namespace pc {
namespace {

bool sounding = false;

void SleepMilliseconds(unsigned milliseconds) {
    struct timespec remaining;
    remaining.tv_sec = milliseconds / 1000;
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1'000'000;
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace

void Sound(unsigned hertz) {
    if (hertz == 0) {
        NoSound();
        return;
    }
    if (!sounding) {
        sounding = true;
        platform::RingBell();
    }
}

void NoSound() {
    sounding = false;
}

void Delay(unsigned milliseconds) {
    // A pause at least one frame long shows the screen as it stands now;
    // a short one leaves it to the frame rate.
    if (milliseconds >= platform::FrameInterval()) {
        PresentNow();
    } else {
        Present();
    }
    if (milliseconds > 0) {
        SleepMilliseconds(milliseconds);
    }
    Present();
}

}  // namespace pc
