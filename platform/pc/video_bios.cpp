/*
 * Answers the video interrupt by switching on AH and turning each call into operations on the
 * shared text screen. Results go back through the same Registers object, so a handler that
 * declines simply returns and leaves the caller's values standing. The mode, adapter and cursor
 * are asked of the screen on each call; nothing is stored here.
 */
#include "platform/pc/video_bios.h"

#include "platform/pc/text_screen.h"

namespace pc {
namespace {

constexpr uint8_t MODE_COLOUR_40 = 0x01;
constexpr uint8_t MODE_COLOUR_80_GREY = 0x02;
constexpr uint8_t MODE_COLOUR_80 = 0x03;
constexpr uint8_t MODE_MONOCHROME = 0x07;
constexpr uint8_t KEEP_PAGE_BIT = 0x80;
constexpr uint16_t EGA_MEMORY_256K = 0x03;
constexpr uint16_t EGA_SWITCHES = 0x09;           // enhanced colour display
constexpr uint8_t DISPLAY_VGA_COLOUR = 0x08;
constexpr uint8_t DISPLAY_VGA_MONO = 0x07;

bool ModeExists(uint8_t mode) {
    const VideoAdapter adapter = Adapter();
    if (mode == MODE_MONOCHROME) {
        return adapter != VideoAdapter::Cga;
    }
    return (mode == MODE_COLOUR_80 || mode == MODE_COLOUR_80_GREY) && adapter != VideoAdapter::Mda;
}

void SetMode(Registers& registers) {
    // Bit 7 is masked off before the mode is checked, so 83h is handled as 03h.
    const uint8_t mode = registers.AL() & static_cast<uint8_t>(~KEEP_PAGE_BIT);
    if (mode > MODE_COLOUR_40 && ModeExists(mode)) {
        // Mode 02h is folded into 03h: SetVideoMode is only ever given 03h or 07h.
        SetVideoMode(mode == MODE_MONOCHROME ? MODE_MONOCHROME : MODE_COLOUR_80);
    }
}

void LoadFont(Registers& registers) {
    if (!IsEgaOrVga() || VideoMode() == MODE_MONOCHROME) {
        return;
    }
    switch (registers.AL()) {
        // Eight-line characters fill 400 scan lines with 50 rows on a VGA, and 350 with 43 on an
        // EGA.
        case 0x12: SetScreenRows(Adapter() == VideoAdapter::Vga ? 50 : 43); break;
        case 0x11: case 0x14: SetScreenRows(25); break;
        default: break;
    }
}

void EgaInformation(Registers& registers) {
    if (registers.BL() != 0x10 || !IsEgaOrVga()) {
        return;
    }
    const bool mono = VideoMode() == MODE_MONOCHROME;
    // BH and BL are written together: 0003h for colour, 0103h for mono.
    registers.bx = static_cast<uint16_t>(((mono ? 1 : 0) << 8) | EGA_MEMORY_256K);
    registers.cx = EGA_SWITCHES;
}

void DisplayCombination(Registers& registers) {
    if (registers.AL() != 0x00 || Adapter() != VideoAdapter::Vga) {
        return;
    }
    // AL changes from 00h to 1Ah only on success, which is how a caller recognises that the
    // function exists.
    registers.SetAL(0x1A);
    registers.bx = VideoMode() == MODE_MONOCHROME ? DISPLAY_VGA_MONO : DISPLAY_VGA_COLOUR;
}

}  // namespace

void VideoServices(Registers& registers) {
    switch (registers.AH()) {
        case 0x00: SetMode(registers); break;
        case 0x01: SetCursorShape(static_cast<uint8_t>(registers.cx >> 8), static_cast<uint8_t>(registers.cx)); break;
        // The BIOS counts from 0 and the screen from 1, column first: DX=184Fh becomes column 80,
        // row 25.
        case 0x02: SetCursorPosition((registers.dx & 0xFF) + 1, (registers.dx >> 8) + 1); break;
        case 0x03:
            registers.dx = static_cast<uint16_t>(((CursorScreenRow() - 1) << 8) | (CursorScreenColumn() - 1));
            registers.cx = CursorShape();
            break;
        case 0x0E: WriteChar(registers.AL()); break;
        case 0x0F:
            registers.ax = static_cast<uint16_t>((SCREEN_COLUMNS << 8) | VideoMode());
            // Clears BH, the page number, and keeps the caller's BL.
            registers.bx &= 0x00FF;
            break;
        case 0x11: LoadFont(registers); break;
        case 0x12: EgaInformation(registers); break;
        case 0x1A: DisplayCombination(registers); break;
        default: break;
    }
}

}  // namespace pc
