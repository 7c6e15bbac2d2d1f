#include "runtime/supervision/file_prompts.h"

#include "platform/dos/dos_files.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/text_screen.h"
#include "runtime/output/display_files.h"
#include "runtime/output/local_console.h"
#include "runtime/output/output_primitives.h"
#include "runtime/output/text_builders.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"
#include "runtime/supervision/status_bar.h"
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

bool FileFound(const Text& name) { return !name.Empty() && dos::FileExists(name.Copy(1, PATH_TEXT_LIMIT).View()); }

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
    const Text name = AskForFileName(SEND_PROMPT);
    if (FileFound(name)) SendFileZmodem(name);
}

void TypeFilePrompt() {
    const Text name = AskForFileName(DISPLAY_PROMPT);
    if (!FileFound(name)) return;
    NewLine();
    DisplayFile(name, true);
}
