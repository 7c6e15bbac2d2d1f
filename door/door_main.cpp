#include "door/door_main.h"

#include "base/exit_levels.h"
#include "door/caller_booking.h"
#include "door/caller_log.h"
#include "door/door_config.h"
#include "door/file_not_found.h"
#include "door/last_callers_screen.h"
#include "door/random_line.h"
#include "platform/dos/dos_files.h"
#include "runtime/output/output_primitives.h"
#include "runtime/runtime_init.h"
#include "runtime/session/door_lifecycle.h"
#include "runtime/session/door_options.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"

namespace {

constexpr const char* DOOR_FILES[] = {DOOR_CONFIG_FILE, RANDOM_LINE_FILE, TEMPLATE_FILE};

// Each file is looked for by a directory search in the current directory;
// the first one missing ends the run before anything is read.
void CheckDoorFiles() {
    for (const char* name : DOOR_FILES)
        if (!dos::FileExists(name)) FileNotFoundExit(name);
}

}  // namespace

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
    if (TheDoorOptions.TextDropFile()) BookCaller();
    BuildCallerTable();
    ShowLastCallers();
    GetKey();
    EndDoor(EXIT_DONE);
}
