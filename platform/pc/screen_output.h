// Where the emulated text page is shown and how often: the link between the
// page (text_screen) and its renderer, for the speaker and for tests.
//
// By default the page goes to the sysop's terminal when standard output is
// one, at most one frame per FRAME_INTERVAL_MS from Present(). Tests route it
// to a sink of their own instead and may change the interval.
#pragma once

#include "platform/terminal/terminal_renderer.h"

namespace platform {

inline constexpr unsigned FRAME_INTERVAL_MS = 20;

// Shows the page through `sink` (a terminal of `columns` x `rows` cells) in
// place of the sysop's terminal; an empty sink shows it nowhere. The next
// frame redraws everything.
void RouteScreenTo(TerminalSink sink, int columns = 80, int rows = 50);

void SetFrameInterval(unsigned milliseconds);
unsigned FrameInterval();

// Rings the terminal's bell with the next frame (several rings before one
// frame go out as one).
void RingBell();

// Milliseconds on a clock that only goes forward.
long long MonotonicMilliseconds();

}  // namespace platform
