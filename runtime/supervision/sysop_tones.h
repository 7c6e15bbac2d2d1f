// The PC-speaker signals of the sysop's hotkeys: a short beep that confirms a
// change, and the sweep of the kill-user flag, rising when the flag is
// cleared and falling when it is set. They sound at the local console only.
#pragma once

#include <cstdint>

inline constexpr unsigned BEEP_HERTZ = 200;
inline constexpr uint16_t BEEP_MS = 5;
inline constexpr unsigned SWEEP_LOW_HERTZ = 2000;
inline constexpr unsigned SWEEP_HIGH_HERTZ = 4000;
inline constexpr uint16_t SWEEP_STEP_MS = 1;

// 200 Hz for 5 ms, then silence.
void HotkeyBeep();
// Every frequency from 2000 to 4000 Hz (rising) or back down, 1 Hz apart,
// 1 ms each, then silence.
void FlagSweep(bool rising);

// Where the tones go: each step is one frequency held for a time, then one
// call with 0 Hz for the silence. Tests put a recorder here; nullptr puts
// the speaker back.
using ToneProcedure = void (*)(unsigned hertz, uint16_t milliseconds);
void SetToneProcedure(ToneProcedure procedure);
