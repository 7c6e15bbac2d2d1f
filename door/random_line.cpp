/*
 * Draws one line of a small text file: the clock gives a seed, the seed a line number, and the
 * number picks from the lines read. The result stays in RandomLine.
 */
#include "door/random_line.h"

#include <random>

#include "door/file_not_found.h"
#include "platform/pc/clock.h"
#include "runtime/output/shared_files.h"

Text RandomLine;

Text ChooseLine(const Text (&lines)[RANDOM_LINE_COUNT], int choice) {
    // An out-of-range choice gives an empty text instead of reading outside the array.
    if (choice < 1 || choice > RANDOM_LINE_COUNT) return {};
    return lines[choice - 1].Copy(1, RANDOM_LINE_LENGTH);
}

int DrawLineNumber(uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> lineNumber(1, RANDOM_LINE_COUNT);
    return lineNumber(generator);
}

namespace {
uint32_t SeedFromTimeOfDay() {
    const dos::TimeOfDay now = dos::GetTime();
    // Hundredths since midnight plus one: midnight gives 1, 23:59:59.99 gives 8640000, so the seed
    // is never 0.
    return ((now.hour * 60u + now.minute) * 60u + now.second) * 100u + now.hundredths + 1u;
}
}  // namespace

void ReadRandomLine() {
    const uint32_t seed = SeedFromTimeOfDay();
    SharedTextFile file;
    // The door's files are read while others may read them but not change them.
    AssignShared(file, RANDOM_LINE_FILE, /*othersMayRead=*/true, /*othersMayWrite=*/false);
    if (file.Reset() != 0) FileNotFoundExit(RANDOM_LINE_FILE);
    Text lines[RANDOM_LINE_COUNT];
    for (Text& line : lines) line = file.ReadLine();   // past the end: empty
    file.Close();
    RandomLine = ChooseLine(lines, DrawLineNumber(seed));
}
