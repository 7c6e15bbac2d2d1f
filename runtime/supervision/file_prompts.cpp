#include "runtime/supervision/file_prompts.h"

#include "platform/pc/keyboard.h"
#include "platform/pc/text_screen.h"
#include "runtime/output/display_files.h"
#include "runtime/output/local_console.h"
#include "runtime/output/output_primitives.h"
#include "runtime/output/text_builders.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"
#include "runtime/supervision/status_bar.h"
#include "runtime/supervision/sysop_file_names.h"
#include "transfer/transfer_window.h"

namespace {

constexpr uint8_t BACKSPACE = 8;
constexpr uint8_t ENTER = 13;
constexpr uint8_t EXTENDED_KEY = 0;
constexpr uint8_t PROMPT_ROW_WIDTH = 80;
constexpr int FIELD_COLUMN = 3;
constexpr int FIELD_ROW = 2;

Text PromptRow(const char* prompt) { return Text(" ") + CentreText(prompt, PROMPT_ROW_WIDTH, PROMPT_FRAME); }
Text FieldRow() { return Text(" [^") + FitText(Text(), PROMPT_NAME_LIMIT, PROMPT_FILL) + "^]"; }

bool Typeable(uint8_t character) {
    return character >= PROMPT_FIRST_CHARACTER && character <= PROMPT_LAST_CHARACTER;
}

// Reads keys into the field until Enter or Esc; Esc empties the name.
Text EditName() {
    Text name;
    for (;;) {
        const uint8_t character = pc::ReadKey();
        if (character == ENTER) return name;
        if (character == KEY_ESC) return Text();
        if (character == EXTENDED_KEY) {
            pc::ReadKey();  // its scan code is no character
        } else if (character == BACKSPACE) {
            if (name.Empty()) continue;
            name.Truncate(name.Length() - 1);
            pc::WriteChar(BACKSPACE);
            pc::WriteChar(static_cast<uint8_t>(PROMPT_FILL));
            pc::WriteChar(BACKSPACE);
        } else if (Typeable(character) && name.Length() < PROMPT_NAME_LIMIT) {
            name += static_cast<char>(character);
            pc::WriteChar(character);
        }
    }
}

// Tells the sysop in the bar's rows why the name was not used, until a key.
void TellSysop(const char* outcome, const Text& name, const Text& reason) {
    DrawStatusBar(Text(" ") + CentreText(Text("[ ^") + outcome + ": " + reason + " - press a key^ ]",
                                         PROMPT_ROW_WIDTH, PROMPT_FRAME),
                  Text(" [^") + FitText(name, PROMPT_NAME_LIMIT, ' ') + "^]");
    if (pc::ReadKey() == EXTENDED_KEY) pc::ReadKey();
    ShowStatusPage(StatusPage);
}

// The typed name in the form the DOS services take, or empty (after Esc, or
// when the name cannot be used: the sysop has been told why).
Text UsableName(const char* prompt, const char* outcome, bool maskAllowed) {
    const Text typed = AskForFileName(prompt);
    if (typed.Empty()) return Text();
    const Text name = DosFormOfTypedName(typed).Copy(1, PATH_TEXT_LIMIT);
    const Text reason = WhyNotUsable(name, maskAllowed);
    if (reason.Empty()) return name;
    TellSysop(outcome, typed, reason);
    return Text();
}

}  // namespace

Text AskForFileName(const char* prompt) {
    DrawStatusBar(PromptRow(prompt), FieldRow());
    SaveLocalCursor();
    SetLocalForeground(Session.BarHighlightColour);
    SetLocalBackground(Session.BarBackColour);
    BiosSetCursor(FIELD_COLUMN, FIELD_ROW);
    const Text name = EditName();
    RestoreLocalCursor();
    ShowStatusPage(StatusPage);
    return name;
}

void SendFilePrompt() {
    const Text name = UsableName(SEND_PROMPT, "Not sent", true);
    if (name.Empty()) return;
    if (Session.LocalMode) {
        TellSysop("Not sent", name, "no caller's line in local mode");
        return;
    }
    SendFileZmodem(name);
}

void TypeFilePrompt() {
    const Text name = UsableName(DISPLAY_PROMPT, "Not shown", false);
    if (name.Empty()) return;
    NewLine();
    DisplayFile(name, true);
}
