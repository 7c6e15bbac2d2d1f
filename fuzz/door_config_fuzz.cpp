// The layout file's lines: any bytes give colour texts of at most three
// characters and numbers from their first two characters.
#include <cstdint>
#include <cstdlib>

#include "door/door_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Text lines[10];
    int count = 0;
    Text line;
    for (size_t i = 0; i < size && count < 10; ++i) {
        if (data[i] == '\n') {
            lines[count++] = line.Copy(1, 3);
            line.Clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    if (count < 10) lines[count++] = line.Copy(1, 3);
    const DoorConfig config = DoorConfigFromLines(lines, count);
    if (config.NameColour.Length() > 3 || config.NumberColour.Length() > 3) std::abort();
    if (config.BaseRow < -9 || config.BaseRow > 99) std::abort();
    return 0;
}
