// DoorConfig: where each column of the last-callers list goes and which
// colour text precedes it, read once from the ten lines of VEMO_RX.CFG.
#pragma once

#include <cstdint>

#include "base/text.h"

struct DoorConfig {
    Text NameColour;     // at most 3 characters each
    Text SecondColour;
    Text ThirdColour;
    Text NumberColour;
    int16_t BaseRow = 0;       // list row i (1..10) is drawn on screen row BaseRow - i
    int16_t NameColumn = 0;
    int16_t SecondColumn = 0;
    int16_t ThirdColumn = 0;
    int16_t FlagColumn = 0;    // first of seven flag columns
    int16_t NumberColumn = 0;
};

inline constexpr char DOOR_CONFIG_FILE[] = "VEMO_RX.CFG";

extern DoorConfig TheDoorConfig;

// Reads VEMO_RX.CFG from the current directory into TheDoorConfig; a file
// that cannot be opened ends the run through FileNotFoundExit.
void ReadDoorConfig();

// Builds the configuration from the stored lines (each already cut to its
// first three characters); lines beyond the tenth are not looked at, missing
// ones leave empty colours and zero positions.
DoorConfig DoorConfigFromLines(const Text* lines, int count);

// A position line: its first two characters as a decimal number, leading
// blanks skipped; empty or not a number gives 0.
int16_t DoorConfigNumber(const Text& line);
