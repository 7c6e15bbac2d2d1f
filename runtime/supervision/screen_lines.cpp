#include "runtime/supervision/screen_lines.h"

#include "platform/pc/pc_bus.h"
#include "runtime/output/local_console.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/status_bar.h"

bool TallScreenOn = false;

namespace {

constexpr uint8_t VIDEO_BIOS = 0x10;
constexpr uint16_t SET_MODE_COLOUR_TEXT = 0x0003;
constexpr uint16_t SET_MODE_MONOCHROME_TEXT = 0x0007;
constexpr uint16_t LOAD_8X8_FONT = 0x1112;           // AH 11h character generator, AL 12h 8x8 ROM font
constexpr uint8_t ALTERNATE_SELECT = 0x12;
constexpr uint8_t GET_EGA_INFORMATION = 0x10;
constexpr uint16_t NO_ANSWER = 0xFFFF;

// An EGA or VGA answers function 12h/10h with its switch settings in CX;
// anything older leaves CX as it was.
bool EgaOrVgaPresent() {
    pc::Registers registers;
    registers.SetAH(ALTERNATE_SELECT);
    registers.bx = GET_EGA_INFORMATION;
    registers.cx = NO_ANSWER;
    pc::Interrupt(VIDEO_BIOS, registers);
    return registers.cx != NO_ANSWER;
}

void VideoCall(uint16_t ax, uint16_t bx = 0) {
    pc::Registers registers;
    registers.ax = ax;
    registers.bx = bx;
    pc::Interrupt(VIDEO_BIOS, registers);
}

}  // namespace

void ResetScreenLines() { TallScreenOn = false; }

void ToggleScreenLines() {
    const uint8_t colour = LocalColour();
    if (!EgaOrVgaPresent() || TallScreenOn) {
        VideoCall(Session.MonoDisplay ? SET_MODE_MONOCHROME_TEXT : SET_MODE_COLOUR_TEXT);
        TallScreenOn = false;
    } else {
        VideoCall(SET_MODE_COLOUR_TEXT);
        VideoCall(LOAD_8X8_FONT, /*BL: font block*/ 0);
        TallScreenOn = true;
    }
    SetLocalColour(colour);
    FitWindowToStatusBar();
}
