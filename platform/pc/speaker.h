// The PC speaker, and the pause a tune is timed by. The terminal has no
// tone generator: a tone that starts after silence rings its bell once.
#pragma once

namespace pc {

// A tone of `hertz` until NoSound (0 is silence).
void Sound(unsigned hertz);
void NoSound();

// Waits `milliseconds` asleep in the kernel (no busy loop), with the screen
// shown as it stands before and after the pause.
void Delay(unsigned milliseconds);

}  // namespace pc
