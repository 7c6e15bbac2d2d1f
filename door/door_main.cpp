#include "door/door_main.h"

#include "door/caller_log.h"
#include "door/door_config.h"
#include "door/last_callers_screen.h"
#include "door/random_line.h"
#include "platform/dos_files.h"
#include "platform/text_screen.h"
#include "runtime/output/local_console.h"
#include "runtime/output/output_primitives.h"
#include "runtime/runtime_init.h"
#include "runtime/session/door_lifecycle.h"
#include "runtime/session/ending_report.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"

namespace {

constexpr const char* DOOR_FILES[] = {DOOR_CONFIG_FILE, RANDOM_LINE_FILE, TEMPLATE_FILE};
constexpr uint8_t EXIT_FILE_NOT_FOUND = 1;
constexpr uint8_t RED = 4;

const char FILE_NOT_FOUND_HEADER[] = "VEMO_RX Last Callers - made by the VEMO crew";

void WriteLocalLine(const Text& text) {
    for (std::size_t i = 1; i <= text.Length(); ++i) pc::WriteChar(text.ByteAt(i));
    pc::WriteChar('\r');
    pc::WriteChar('\n');
}

// Each file is looked for by a directory search in the current directory;
// the first one missing ends the run before anything is read.
void CheckDoorFiles() {
    for (const char* name : DOOR_FILES)
        if (!dos::FileExists(name)) FileNotFoundExit(name);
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

void RunDoor() {
    InitialiseRuntime();
    RunDoorSession();
}

void RunDoorSession() {
    StartDoor();
    ClearScreen();
    Session.AnsiMode = true;   // this door always sends its colours as ANSI
    CheckDoorFiles();
    ReadDoorConfig();
    ReadRandomLine();
    BuildCallerTable();
    ShowLastCallers();
    GetKey();
    EndDoor(0);
}
