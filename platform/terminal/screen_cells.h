// A text page as the terminal renderer draws it: cells of a CP437 character
// and a PC colour attribute, 80 columns by up to 50 rows, row-major. The
// emulated text screen keeps its video memory in this form, so a frame goes
// to the renderer without a copy.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int FRAME_COLUMNS = 80;
inline constexpr int MAX_FRAME_ROWS = 50;

struct ScreenCell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
};

}  // namespace platform
