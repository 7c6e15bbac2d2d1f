// The texts of the sysop's status-bar pages: pages 1 to 4 show the caller's
// drop-file record (as read, and as the hotkeys changed it), pages 5 to 8
// the help for the hotkeys, page 9 the runtime's title. Each page is two
// lines in which "^" switches between the bar's ordinary and highlight
// colours and takes no room; every line holds an even number of them.
//
// Field forms: a text field is cut or padded with blanks to its width; a
// number is right-aligned in its width and takes more room when it is
// longer (the rest of the line shifts); byte counts are shown in whole
// millions (Mb, the remainder dropped); dates and times as the record holds
// them. Counts and levels are unsigned 16-bit, FileCredit signed 16-bit, the
// 32-bit fields signed.
#pragma once

#include <cstdint>

#include "base/text.h"

inline constexpr char BAR_COLOUR_SWITCH = '^';
inline constexpr uint8_t FIRST_STATUS_PAGE = 1;
inline constexpr uint8_t LAST_STATUS_PAGE = 9;

// First line of page 9; nothing sets it, so the line stays empty.
extern Text AboutText;

struct StatusPageText {
    Text line1;
    Text line2;
};

// The two lines of page 1..9; any other number gives two empty lines.
StatusPageText StatusPageLines(uint8_t page);

// The page-9 title line, naming the runtime and its version.
Text RuntimeTitleLine();

// The columns a bar line takes on the screen: its characters without the
// colour switches.
int VisibleLength(const Text& barLine);

// The in-place fields of page 2, in the width they are drawn in.
Text SecurityLevelField();
Text MinutesLeftField();
