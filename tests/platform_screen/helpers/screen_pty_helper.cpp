// Runs the local screen and keyboard on whatever terminal it is started on,
// for the tests that drive it through a pseudo-terminal.
//   screen_pty_helper keys LOG   draw, then log each ReadKey byte and the
//                                flags to LOG until 'q'; ShutdownScreen
//   screen_pty_helper wait       draw, then sleep until a signal ends it
//   screen_pty_helper crash      draw, then fault (SIGSEGV)
//   screen_pty_helper exit       draw, then leave main without ShutdownScreen
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/pc/keyboard.h"
#include "platform/pc/speaker.h"
#include "platform/pc/text_screen.h"

namespace {

void Write(const char* text) {
    for (; *text != '\0'; ++text) {
        pc::WriteChar(static_cast<uint8_t>(*text));
    }
}

void Draw() {
    pc::SetTextAttr(0x1E);
    Write("READY");
    pc::SetTextAttr(0x07);
    pc::GotoXY(1, 3);
    Write("\xC9\xCD\xCD\xBB \x01\x02\x03 \xB0\xB1\xB2\xDB caf\x82\r\n");
    pc::SetTextAttr(0x4F);
    Write("bright white on red");
    pc::SetTextAttr(0x8A);
    pc::GotoXY(70, 10);
    Write("wraps past the edge");
    pc::SetWindow(1, 12, 80, 25);
    pc::SetTextAttr(0x17);
    for (int line = 0; line < 20; ++line) {
        Write("scrolling line\r\n");
    }
    pc::PresentNow();
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    Draw();
    if (std::strcmp(mode, "keys") == 0 && argc > 2) {
        std::FILE* log = std::fopen(argv[2], "w");
        for (;;) {
            const uint8_t key = pc::ReadKey();
            std::fprintf(log, "%d %d\n", key, pc::KeyboardFlags());
            std::fflush(log);
            if (key == 'q') {
                break;
            }
        }
        std::fclose(log);
        pc::ShutdownScreen();
    } else if (std::strcmp(mode, "wait") == 0) {
        for (;;) {
            pc::Delay(1000);
        }
    } else if (std::strcmp(mode, "crash") == 0) {
        std::raise(SIGSEGV);
    }
    return 0;
}
