#include "door/file_not_found.h"

#include "base/exit_levels.h"
#include "platform/pc/text_screen.h"
#include "runtime/output/local_console.h"
#include "runtime/session/door_lifecycle.h"
#include "runtime/session/ending_report.h"

namespace {

constexpr uint8_t RED = 4;

const char FILE_NOT_FOUND_HEADER[] = "VEMO_RX Last Callers - made by the VEMO crew";

void WriteLocalLine(const Text& text) {
    for (std::size_t i = 1; i <= text.Length(); ++i) pc::WriteChar(text.ByteAt(i));
    pc::WriteChar('\r');
    pc::WriteChar('\n');
}

}  // namespace

void FileNotFoundExit(const Text& name) {
    ClearLocalWindow();
    WriteLocalLine(FILE_NOT_FOUND_HEADER);
    WriteLocalLine("");
    WriteLocalLine("");
    SetLocalForeground(RED);
    WriteLocalLine(Text("  \xFE ERROR 002: FiLE ") + name + " NOT FOUND");
    ReportEnding(Text("ERROR 002: FiLE ") + name + " NOT FOUND", EXIT_FILE_NOT_FOUND);
    EndDoor(EXIT_FILE_NOT_FOUND);
}
