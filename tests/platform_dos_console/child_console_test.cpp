// A child program on the sysop console: a viewer attached to a console
// socket sees the child's output on the local screen and types into the
// child's terminal. The console is started once per process, so this has a
// test program of its own.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/exec.h"
#include "platform/dos/memory.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"
#include "platform/pc/screen_output.h"
#include "platform/pc/text_screen.h"
#include "platform/terminal/sysop_console.h"
#include "tests/platform_console/viewer_socket.h"

namespace {

namespace fs = std::filesystem;
using console_test::Attach;
using console_test::Received;

int viewer = -1;
std::string shown;

// The child's output on the screen; once it asks, the viewer answers.
void ToScreen(const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) pc::WriteChar(bytes[i]);
    shown.append(reinterpret_cast<const char*>(bytes), count);
    static bool answered = false;
    if (!answered && shown.find("name?") != std::string::npos) {
        answered = true;
        ASSERT_EQ(write(viewer, "Ada\r", 4), 4);
    }
}

TEST(ChildOnTheConsole, AViewerSeesTheChildAndTypesIntoIt) {
    char pattern[] = "/tmp/child_console_XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const std::string socketPath = (dir / "node1.console").string();
    setenv("MORVAK_CONSOLE", ("unix:" + socketPath).c_str(), 1);
    platform::RouteScreenTo({});
    platform::SetFrameInterval(0);
    pc::ResetMachine(pc::DefaultMachine());
    pc::Present();   // the console starts on first use
    viewer = Attach(socketPath);
    pc::Present();

    const std::string script = (dir / "ASK.SH").string();
    std::ofstream(script) << "#!/bin/sh\nprintf 'name? '\nread name\necho \"hello, $name\"\n";
    chmod(script.c_str(), 0755);
    dos::LayOutConventionalMemory();
    uint16_t scratch = 0, largest = 0;
    ASSERT_EQ(dos::AllocateMemory(0x10, scratch, largest), 0);
    const uint16_t block[7] = {0, 0x20, scratch, 0x30, scratch, 0x40, scratch};
    pc::WriteMemory(scratch, 0, block, sizeof block);
    const uint8_t tail[2] = {0, '\r'};
    pc::WriteMemory(scratch, 0x20, tail, sizeof tail);

    dos::SetChildOutputSink(ToScreen);
    ASSERT_EQ(dos::Exec(script, scratch, 0), dos::DOS_OK);
    dos::SetChildOutputSink(nullptr);
    EXPECT_NE(shown.find("hello, Ada"), std::string::npos) << shown;
    EXPECT_EQ(dos::TakeChildReturnCode(), 0);

    // What the viewer was sent (once the console has sent what waits, as
    // the door's next wait does): the screen with the child's answer on it.
    platform::ServiceConsole();
    const std::string frames = Received(viewer);
    // (blank cells the frame does not change are skipped with a cursor move)
    const std::size_t answer = frames.find("hello,");
    ASSERT_NE(answer, std::string::npos) << frames;
    EXPECT_NE(frames.find("Ada", answer), std::string::npos) << frames;
    close(viewer);
    unsetenv("MORVAK_CONSOLE");
    fs::remove_all(dir);
}

}  // namespace
