// Plays the bytes on standard input through the local console, starting from
// a blank 80 x 25 screen, and writes the resulting page to standard output:
// 25 lines of characters (each cell as its Unicode glyph), then 25 lines of
// attributes (two hex digits a cell). The terminal comparison test feeds the
// same bytes to an independent terminal emulator.
#include <cstdio>
#include <string>

#include "platform/pc/text_screen.h"
#include "runtime/output/local_console.h"

namespace {
void Silent() {}
}  // namespace

int main() {
    pc::ResetScreen();
    ResetLocalConsole();
    SetBeepProcedure(Silent);
    int c;
    while ((c = std::getchar()) != EOF) LocalWriteChar(static_cast<uint8_t>(c));
    const std::string dump = pc::DumpCharacters() + pc::DumpAttributes();
    std::fwrite(dump.data(), 1, dump.size(), stdout);
    return 0;
}
