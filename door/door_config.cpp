#include "door/door_config.h"

#include "door/file_not_found.h"
#include "runtime/output/shared_files.h"
#include "runtime/output/text_builders.h"

DoorConfig TheDoorConfig;

namespace {
constexpr int CONFIG_LINES = 10;
constexpr std::size_t STORED_LINE_LENGTH = 3;
constexpr std::size_t NUMBER_DIGITS = 2;
}  // namespace

int16_t DoorConfigNumber(const Text& line) { return TextToNumber(line.Copy(1, NUMBER_DIGITS)); }

DoorConfig DoorConfigFromLines(const Text* lines, int count) {
    auto line = [&](int number) { return number <= count ? lines[number - 1] : Text(); };
    DoorConfig config;
    config.NameColour = line(1);
    config.SecondColour = line(2);
    config.ThirdColour = line(3);
    config.NumberColour = line(4);
    config.BaseRow = DoorConfigNumber(line(5));
    config.NameColumn = DoorConfigNumber(line(6));
    config.SecondColumn = DoorConfigNumber(line(7));
    config.ThirdColumn = DoorConfigNumber(line(8));
    config.FlagColumn = DoorConfigNumber(line(9));
    config.NumberColumn = DoorConfigNumber(line(10));
    return config;
}

void ReadDoorConfig() {
    SharedTextFile file;
    AssignShared(file, DOOR_CONFIG_FILE, /*othersMayRead=*/true, /*othersMayWrite=*/false);
    if (file.Reset() != 0) FileNotFoundExit(DOOR_CONFIG_FILE);
    Text lines[CONFIG_LINES];
    int count = 0;
    while (!file.Eof()) {
        const Text line = file.ReadLine().Copy(1, STORED_LINE_LENGTH);
        if (count < CONFIG_LINES) lines[count++] = line;
    }
    file.Close();
    TheDoorConfig = DoorConfigFromLines(lines, count);
}
