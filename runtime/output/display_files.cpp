#include "runtime/output/display_files.h"

#include "comm/port.h"
#include "platform/dos/dos_files.h"
#include "runtime/output/local_console.h"
#include "runtime/output/output_primitives.h"
#include "runtime/output/print.h"
#include "runtime/output/shared_files.h"
#include "runtime/session/caller_session.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"

namespace {

constexpr int CARRIAGE_RETURN = '\r';
constexpr const char* ANSI_EXTENSION = ".ANS";
constexpr const char* PLAIN_EXTENSION = ".ASC";

bool Present(const Text& name) { return dos::FileExists(name.View()); }

// The name as given, else the version for the caller's terminal; empty
// when there is none.
Text ChooseFile(const Text& name) {
    if (Present(name)) return name;
    if (Session.AnsiMode && Present(name + ANSI_EXTENSION)) return name + ANSI_EXTENSION;
    if (Present(name + PLAIN_EXTENSION)) return name + PLAIN_EXTENSION;
    return Text();
}

bool CarrierLost() {
    return Session.CarrierCheck && Session.Port != nullptr && !CarrierDetect(Session.Port);
}

bool OpenShared(SharedTextFile& file, const Text& name) {
    AssignShared(file, name, /*othersMayRead=*/true, /*othersMayWrite=*/true);
    for (int attempt = 0; attempt < DISPLAY_FILE_OPEN_ATTEMPTS; ++attempt) {
        if (file.Reset() == dos::DOS_OK) return true;
    }
    return false;
}

// A screenful is ScreenLength - 1 lines, in 16-bit arithmetic: a length of
// 0 asks for 65535 lines, which the one-byte line counter never reaches.
bool PageFull(uint8_t linesSent) {
    const uint16_t screenLength = CallerScreenRows();
    return linesSent >= static_cast<uint16_t>(screenLength - 1);
}

// True when the caller wants the rest of the file. The prompt is not
// cleared: going on puts the cursor back so the next text covers it.
bool AskForMore() {
    SaveCursor();
    Print(MORE_PROMPT);
    const uint8_t key = GetKey();
    if (key == 'N' || key == 'n') {
        NewLine();
        return false;
    }
    RestoreCursor();
    return true;
}

void SendRaw(uint8_t character) {
    if (!Session.LocalMode) SendByte(character);
    LocalWriteChar(character);
}

// Sends the open file character by character. A line that ends in a
// carriage return goes out with NewLine's CR LF in place of its own line
// end; an empty line's CR and LF are ordinary characters and are not
// counted. False when the caller stopped at the prompt.
bool SendFile(SharedTextFile& file, bool pause) {
    uint8_t linesSent = 0;
    while (file.PeekChar() >= 0) {
        if (CarrierLost()) return true;  // the next Print ends the run
        SendRaw(static_cast<uint8_t>(file.ReadChar()));
        const int next = file.PeekChar();
        if (next != CARRIAGE_RETURN && next >= 0) continue;
        file.ReadLine();  // the line end
        NewLine();
        ++linesSent;
        if (pause && PageFull(linesSent)) {
            if (!AskForMore()) return false;
            linesSent = 0;
        }
    }
    return true;
}

}  // namespace

void DisplayFile(const Text& name, bool pause) {
    const Text chosen = ChooseFile(name.Copy(1, PATH_TEXT_LIMIT));
    if (chosen.Empty()) return;
    SharedTextFile file;
    if (!OpenShared(file, chosen)) return;
    const bool finished = SendFile(file, pause);
    file.Close();
    if (!finished) PurgeTypeAhead();
}
