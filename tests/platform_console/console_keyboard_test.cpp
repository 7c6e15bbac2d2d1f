// The console sockets as the emulated PC's screen, keyboard and speaker:
// a viewer's keys reach the BIOS keyboard with the Shift state, the page
// reaches the viewer, a tone is one bell however long, and the socket goes
// when the screen is shut down.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/pc/keyboard.h"
#include "platform/pc/screen_output.h"
#include "platform/pc/speaker.h"
#include "platform/pc/text_screen.h"
#include "platform/terminal/sysop_console.h"
#include "tests/platform_console/viewer_socket.h"

namespace {

namespace fs = std::filesystem;
using console_test::Attach;
using console_test::Received;
using console_test::Type;

struct ReadKeyResult {
    uint8_t character, scanCode, flags;
};

ReadKeyResult ReadExtendedKey() {
    const uint8_t character = pc::ReadKey();
    const uint8_t flags = pc::KeyboardFlags();
    return {character, character == 0 ? pc::ReadKey() : uint8_t{0}, flags};
}

TEST(ConsoleKeyboard, ViewerDrivesTheLocalScreenKeyboardAndSpeaker) {
    char pattern[] = "/tmp/console_keyboard_test.XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const std::string path = (dir / "node1.console").string();
    setenv("MORVAK_CONSOLE", ("unix:" + path).c_str(), 1);
    platform::RouteScreenTo({});                     // never the terminal running the tests
    platform::SetFrameInterval(0);
    pc::Present();                                   // the console starts on first use
    ASSERT_TRUE(fs::exists(path));

    const int viewer = Attach(path);
    pc::ResetScreen();
    for (char c : std::string("Local page")) pc::WriteChar(static_cast<uint8_t>(c));
    pc::Present();
    EXPECT_NE(Received(viewer).find("Local page"), std::string::npos);

    // Shift-Up from the viewer: the extended key with Shift held; plain Up
    // after it: no Shift.
    Type(viewer, "\x1b[1;2A\x1b[A\x1b[5;2~");
    const ReadKeyResult shiftUp = ReadExtendedKey();
    EXPECT_EQ(shiftUp.character, 0);
    EXPECT_EQ(shiftUp.scanCode, 0x48);
    EXPECT_NE(shiftUp.flags & 0x03, 0);
    const ReadKeyResult up = ReadExtendedKey();
    EXPECT_EQ(up.scanCode, 0x48);
    EXPECT_EQ(up.flags & 0x03, 0);
    const ReadKeyResult shiftPgUp = ReadExtendedKey();
    EXPECT_EQ(shiftPgUp.scanCode, 0x49);
    EXPECT_NE(shiftPgUp.flags & 0x03, 0);
    EXPECT_FALSE(pc::KeyPressed());

    // The sweep of Shift-Delete and the short beep: each step 1 ms, one bell
    // per tone on the viewer.
    Received(viewer);
    const auto start = std::chrono::steady_clock::now();
    for (unsigned hertz = 4000; hertz >= 2000; --hertz) {
        pc::Sound(hertz);
        pc::Delay(1);
    }
    pc::NoSound();
    const auto swept = std::chrono::steady_clock::now() - start;
    pc::Sound(200);
    pc::Delay(5);
    pc::NoSound();
    pc::PresentNow();
    const std::string rung = Received(viewer);
    EXPECT_GE(swept, std::chrono::milliseconds(2000));
    EXPECT_EQ(std::count(rung.begin(), rung.end(), '\a'), 2) << rung.size() << " bytes";

    pc::ShutdownScreen();
    EXPECT_FALSE(fs::exists(path));
    const std::string last = Received(viewer);
    EXPECT_NE(last.find("The door has ended"), std::string::npos);
    char byte;
    EXPECT_EQ(recv(viewer, &byte, 1, MSG_DONTWAIT), 0);   // closed
    close(viewer);
    unsetenv("MORVAK_CONSOLE");
    fs::remove_all(dir);
}

}  // namespace
