// The PC keyboard fed from the sysop's terminal (see terminal_keys.h for the
// decoding), from the viewers of the console sockets (sysop_console.h) and
// from PushKey. Keys wait in one queue in the order they came.
// The flag byte reports the modifiers of the key read last: they are taken
// when ReadKey hands out a key's first byte and kept until the next key.
#include "platform/pc/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/lines/kernel_wait.h"
#include "platform/pc/console_link.h"
#include "platform/pc/ctrl_break.h"
#include "platform/pc/pc_idle.h"
#include "platform/pc/screen_output.h"
#include "platform/pc/text_screen.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/sysop_console.h"
#include "platform/terminal/terminal_state.h"

namespace pc {
namespace {

struct Keyboard {
    std::deque<platform::PcKey> queue;
    int pendingScanCode = -1;                 // second byte of an extended key
    uint8_t flags = 0;
    platform::TerminalKeyDecoder decoder;
    long long lastByteAt = 0;
    bool decided = false;
    bool terminalInput = false;               // stdin is the sysop's terminal, raw
};

Keyboard& TheKeyboard() {
    static Keyboard keyboard;
    return keyboard;
}

constexpr uint8_t CTRL_C = 3;

bool TerminalInput(Keyboard& keyboard) {
    if (!keyboard.decided) {
        keyboard.decided = true;
        keyboard.terminalInput = ConsoleOnTerminal() && platform::AttachSysopTerminal().input;
        // The yield wakes when the sysop types.
        if (keyboard.terminalInput) platform::RegisterWaitDescriptor(STDIN_FILENO);
    }
    // Once the terminal is given back its input belongs to the shell again
    // (or to the caller, when a line was opened on it).
    return keyboard.terminalInput && platform::TerminalInputRaw() && platform::ConsoleUsesTerminal();
}

// Ctrl-C from the sysop is the PC's Ctrl-Break: it never reaches the
// program as a key.
void Enqueue(Keyboard& keyboard, const std::vector<platform::PcKey>& keys) {
    for (const platform::PcKey& key : keys) {
        if (key.character == CTRL_C) {
            pc::NoteCtrlBreak();
        } else {
            keyboard.queue.push_back(key);
        }
    }
}

// What the viewers of the console sockets typed.
void CollectViewerKeys(Keyboard& keyboard) {
    std::vector<platform::PcKey> keys;
    platform::ServiceConsole();
    platform::TakeConsoleKeys(keys);
    Enqueue(keyboard, keys);
}

// Waits up to `timeoutMs` (-1: for ever) for the terminal to have bytes.
// The terminal hanging up ends its input for good.
bool WaitForBytes(Keyboard& keyboard, int timeoutMs) {
    struct pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, timeoutMs);
    if (ready > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
        (input.revents & POLLIN) == 0) {
        keyboard.terminalInput = false;
        platform::UnregisterWaitDescriptor(STDIN_FILENO);
        return false;
    }
    return ready > 0;
}

void ReadTerminalBytes(Keyboard& keyboard) {
    uint8_t bytes[256];
    const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) {
        keyboard.terminalInput = false;       // poll said readable: end of input
        platform::UnregisterWaitDescriptor(STDIN_FILENO);
        return;
    }
    std::vector<platform::PcKey> keys;
    for (ssize_t i = 0; i < count; ++i) {
        keyboard.decoder.Feed(bytes[i], keys);
    }
    Enqueue(keyboard, keys);
    keyboard.lastByteAt = platform::MonotonicMilliseconds();
}

int MillisecondsToEscapeTimeout(const Keyboard& keyboard) {
    const long long waited = platform::MonotonicMilliseconds() - keyboard.lastByteAt;
    return waited >= platform::ESCAPE_TIMEOUT_MS ? 0 : static_cast<int>(platform::ESCAPE_TIMEOUT_MS - waited);
}

// Takes in whatever the terminal has sent, waiting at most `timeoutMs`.
void CollectInput(Keyboard& keyboard, int timeoutMs) {
    CollectViewerKeys(keyboard);
    if (!TerminalInput(keyboard)) {
        return;
    }
    if (WaitForBytes(keyboard, timeoutMs)) {
        ReadTerminalBytes(keyboard);
        while (keyboard.terminalInput && WaitForBytes(keyboard, 0)) {
            ReadTerminalBytes(keyboard);
        }
    }
    if (keyboard.decoder.Pending() && MillisecondsToEscapeTimeout(keyboard) == 0) {
        std::vector<platform::PcKey> keys;
        keyboard.decoder.Flush(keys);
        keyboard.queue.insert(keyboard.queue.end(), keys.begin(), keys.end());
    }
}

// As a PC with no key ever coming; the yield still serves the lines and
// ends the program when asked to from outside.
void SleepForever() {
    for (;;) {
        pc::Idle();
    }
}

}  // namespace

bool KeyPressed() {
    Present();
    Keyboard& keyboard = TheKeyboard();
    CollectInput(keyboard, 0);
    pc::CheckCtrlBreak();
    if (keyboard.pendingScanCode >= 0 || !keyboard.queue.empty()) {
        return true;
    }
    CollectInput(keyboard, 0);
    return !keyboard.queue.empty();
}

uint8_t ReadKey() {
    Keyboard& keyboard = TheKeyboard();
    CollectInput(keyboard, 0);
    pc::CheckCtrlBreak();
    if (keyboard.pendingScanCode >= 0) {
        const auto scanCode = static_cast<uint8_t>(keyboard.pendingScanCode);
        keyboard.pendingScanCode = -1;
        return scanCode;
    }
    CollectInput(keyboard, 0);
    while (keyboard.queue.empty()) {
        PresentNow();
        if (!TerminalInput(keyboard) && !platform::ConsoleHasSockets()) {
            SleepForever();                   // as a PC with no key ever coming
        }
        if (TerminalInput(keyboard) && keyboard.decoder.Pending()) {
            CollectInput(keyboard, MillisecondsToEscapeTimeout(keyboard));
        } else {
            pc::Idle();       // wakes on a key, a line, a tick or a stop
            CollectInput(keyboard, 0);
        }
        pc::CheckCtrlBreak();
    }
    const platform::PcKey key = keyboard.queue.front();
    keyboard.queue.pop_front();
    keyboard.flags = key.flags;
    if (key.character == 0) {
        keyboard.pendingScanCode = key.scanCode;
    }
    return key.character;
}

uint8_t KeyboardFlags() {
    return TheKeyboard().flags;
}

void PushKey(uint8_t character, uint8_t scanCode, uint8_t flags) {
    TheKeyboard().queue.push_back({character, scanCode, flags});
}

}  // namespace pc
