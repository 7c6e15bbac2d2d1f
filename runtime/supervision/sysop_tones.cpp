#include "runtime/supervision/sysop_tones.h"

#include "comm/timers.h"
#include "platform/pc/speaker.h"

namespace {

ToneProcedure toneProcedure = nullptr;

void Speaker(unsigned hertz, uint16_t milliseconds) {
    if (hertz == 0) {
        pc::NoSound();
        return;
    }
    pc::Sound(hertz);
    DelayMs(milliseconds);
}

void Tone(unsigned hertz, uint16_t milliseconds) {
    (toneProcedure != nullptr ? toneProcedure : Speaker)(hertz, milliseconds);
}

void Silence() { Tone(0, 0); }

}  // namespace

void SetToneProcedure(ToneProcedure procedure) { toneProcedure = procedure; }

void HotkeyBeep() {
    Tone(BEEP_HERTZ, BEEP_MS);
    Silence();
}

void FlagSweep(bool rising) {
    for (unsigned step = 0; step <= SWEEP_HIGH_HERTZ - SWEEP_LOW_HERTZ; ++step) {
        Tone(rising ? SWEEP_LOW_HERTZ + step : SWEEP_HIGH_HERTZ - step, SWEEP_STEP_MS);
    }
    Silence();
}
