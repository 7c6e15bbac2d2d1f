// The random line: one of the ten sysop lines of VEMO_RX.DAT, chosen anew on
// every run and shown cut to 50 characters beneath the list.
#pragma once

#include "base/text.h"

inline constexpr char RANDOM_LINE_FILE[] = "VEMO_RX.DAT";
inline constexpr int RANDOM_LINE_COUNT = 10;
inline constexpr std::size_t RANDOM_LINE_LENGTH = 50;

extern Text RandomLine;

// Seeds the choice from the time of day, reads the ten lines of VEMO_RX.DAT
// (missing lines are empty) and sets RandomLine; a file that cannot be opened
// ends the run through FileNotFoundExit.
void ReadRandomLine();

// The line numbered `choice` (1..10), cut to RANDOM_LINE_LENGTH.
Text ChooseLine(const Text (&lines)[RANDOM_LINE_COUNT], int choice);
// A whole number from 1 to 10, each equally likely, from a generator seeded
// with `seed`.
int DrawLineNumber(uint32_t seed);
