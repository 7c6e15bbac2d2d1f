#include "door/last_callers_screen.h"

#include "door/caller_log.h"
#include "door/door_config.h"
#include "door/random_line.h"
#include "platform/program.h"
#include "runtime/output/output_primitives.h"
#include "runtime/output/print.h"
#include "runtime/output/shared_files.h"
#include "runtime/session/caller_session.h"

namespace {

constexpr uint8_t RANDOM_LINE_COLUMN = 16;
constexpr uint8_t RANDOM_LINE_ROW = 20;
constexpr char OWN_ENTRY_COLOUR[] = "|08";

// Positions go to GotoXY as bytes: every value is taken modulo 256 and
// nothing is clipped to the screen.
uint8_t ScreenByte(int value) { return static_cast<uint8_t>(value); }

void PrintAt(int column, int row, const Text& text) {
    GotoXY(ScreenByte(column), ScreenByte(row));
    Print(text);
}

void DrawRow(const DoorConfig& config, const CallerRow& row, int y) {
    PrintAt(config.NumberColumn, y, config.NumberColour + row.NumberText);
    const bool ownEntry = row.NameText == CallerName();
    PrintAt(config.NameColumn, y, (ownEntry ? Text(OWN_ENTRY_COLOUR) : config.NameColour) + row.NameText);
    PrintAt(config.SecondColumn, y, config.SecondColour + row.SecondText);
    PrintAt(config.ThirdColumn, y, config.ThirdColour + row.ThirdText);
    for (int k = 0; k < FLAG_COLUMNS; ++k)
        PrintAt(config.FlagColumn + k, y, row.FlagTexts[static_cast<std::size_t>(k)]);
}

}  // namespace

Text BannerText() { return "|05( |15VEMO RX Last Callers - by the VEMO crew|05 )"; }

void ShowTemplate(const Text& name) {
    SharedTextFile file;
    AssignShared(file, name, /*othersMayRead=*/true, /*othersMayWrite=*/false);
    const uint16_t error = file.Reset();
    if (error != 0) dos::RunError(static_cast<uint8_t>(error));   // it was there at start
    while (!file.Eof()) {
        Print(file.ReadLine());
        PrintLine("");
    }
    file.Close();
}

void ShowLastCallers() {
    ShowTemplate(TEMPLATE_FILE);
    PrintAt(1, 1, BannerText());
    const DoorConfig& config = TheDoorConfig;
    for (int i = 1; i <= CALLER_ROWS; ++i)
        DrawRow(config, CallerTable[static_cast<std::size_t>(i - 1)], config.BaseRow - i);
    PrintAt(RANDOM_LINE_COLUMN, RANDOM_LINE_ROW, RandomLine);
}
