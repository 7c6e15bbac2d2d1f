#include "runtime/supervision/chat.h"

#include "runtime/output/display_files.h"
#include "runtime/output/output_primitives.h"
#include "runtime/output/print.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"

namespace {

constexpr uint8_t BACKSPACE = 8;
constexpr uint8_t ENTER = 13;
constexpr const char* ERASE_LEFT = "\x1b[1D ";

Text ChatColourOfKey() {
    return KeyFromCaller ? Session.Host.CallerChatColour() : Session.Host.SysopChatColour();
}

// The echo of one key, in the colour of the side that typed it.
void EchoChatKey(uint8_t key) {
    if (key == BACKSPACE) {
        Print(ERASE_LEFT);
    } else if (key == ENTER) {
        NewLine();
    }
    Text echo = ChatColourOfKey();
    if (key != KEY_ESC) echo += static_cast<char>(key);
    Print(echo);
}

}  // namespace

void RunChat() {
    DisplayFile(Session.Host.TextFilePath() + CHAT_START_FILE, false);
    uint8_t key = 0;
    do {
        key = GetKey();
        EchoChatKey(key);
    } while (key != KEY_ESC);
    DisplayFile(Session.Host.TextFilePath() + CHAT_END_FILE, false);
}
