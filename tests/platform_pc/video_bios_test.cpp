// The video BIOS (interrupt 10h) on each display adapter of the machine
// description: the EGA/VGA test, mode sets and the 8x8 font's rows.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"
#include "platform/pc/screen_output.h"
#include "platform/pc/text_screen.h"
#include "platform/pc/video_bios.h"

namespace {

using pc::VideoAdapter;

// Drives the BIOS video services through pc::Interrupt and checks what they did to the emulated
// screen through the pc query functions. The machine and its screen are shared by the whole
// process, so a test first calls Use to pick an adapter, then Call to load the registers and raise
// the interrupt. Teardown builds the VGA machine again, so that the next test does not inherit
// another adapter. The last test needs no machine and looks at the parser alone.
class VideoBios : public ::testing::Test {
protected:
    void SetUp() override { platform::RouteScreenTo({}); }
    void TearDown() override { Use("video=vga"); }

    // A machine with `entries` (video=...) built afresh, the page blank.
    static void Use(const std::string& entries) {
        pc::MachineDescription machine;
        std::string error;
        ASSERT_TRUE(pc::ParseMachineDescription(entries, machine, error)) << error;
        pc::ResetMachine(machine);
        pc::ResetScreen();
    }
    // Returns the registers as the interrupt left them, which is how the tests read an answer. DX
    // cannot be passed here, so the cursor test fills its own Registers.
    static pc::Registers Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
        pc::Registers registers;
        registers.ax = ax;
        registers.bx = bx;
        registers.cx = cx;
        pc::Interrupt(pc::VIDEO_INTERRUPT, registers);
        return registers;
    }
};

TEST_F(VideoBios, EgaTestAndEightPixelFontFollowTheAdapter) {
    const struct {
        const char* entry;
        bool answers;
        int fontRows;
        uint8_t startMode;
    } cases[] = {
        {"video=vga", true, 50, 3},
        {"video=ega", true, 43, 3},
        {"video=cga", false, 25, 3},
        {"video=mda", false, 25, 7},
    };
    for (const auto& test : cases) {
        Use(test.entry);
        EXPECT_EQ(pc::VideoMode(), test.startMode) << test.entry;
        // CX goes in as 0xFFFF as a marker: an adapter without this service leaves it alone, so a
        // changed CX means that the BIOS answered.
        const pc::Registers answer = Call(0x1200, 0x0010, 0xFFFF);
        EXPECT_EQ(answer.cx != 0xFFFF, test.answers) << test.entry;
        EXPECT_EQ(pc::IsEgaOrVga(), test.answers) << test.entry;
        // Loading the 8x8 font packs more rows into the same scan lines: 400 / 8 = 50 on a VGA,
        // 350 / 8 = 43 whole rows on an EGA. The other two adapters stay at 25.
        Call(0x1112);
        EXPECT_EQ(pc::ScreenRows(), test.fontRows) << test.entry;
        EXPECT_EQ(pc::WindowBottom(), test.fontRows) << test.entry;
        Call(0x0003);
        EXPECT_EQ(pc::ScreenRows(), 25) << test.entry;
    }
}

TEST_F(VideoBios, ModeSetClearsResetsTheWindowAndKeepsTheColour) {
    Use("video=vga");
    pc::SetTextAttr(0x1E);
    pc::WriteChar('X');
    pc::SetWindow(1, 3, 80, 25);
    Call(0x1112);
    ASSERT_EQ(pc::ScreenRows(), 50);
    // The window now reaches row 50, so after the mode set a stale bottom edge would lie outside
    // the 25 rows, and a stale top would still read 3.
    pc::SetWindow(1, 3, 80, 50);
    Call(0x0003);
    EXPECT_EQ(pc::ScreenRows(), 25);
    EXPECT_EQ(pc::WindowTop(), 1);
    EXPECT_EQ(pc::WindowBottom(), 25);
    EXPECT_EQ(pc::CursorScreenRow(), 1);
    EXPECT_EQ(pc::PageCells()[0].character, ' ');
    EXPECT_EQ(pc::TextAttr(), 0x1E);

    Call(0x0007);                                  // a VGA has the monochrome mode too
    EXPECT_EQ(pc::VideoMode(), 7);
    EXPECT_EQ(Call(0x0F00).ax, 0x5007);            // 80 columns, mode 7
    Call(0x1112);                                  // no 8x8 font in mode 7
    EXPECT_EQ(pc::ScreenRows(), 25);
}

TEST_F(VideoBios, ModesAnAdapterLacksAreIgnored) {
    Use("video=mda");
    // The character is a witness: a mode set that took effect would blank the page and remove it.
    pc::WriteChar('M');
    Call(0x0003);
    EXPECT_EQ(pc::VideoMode(), 7);
    EXPECT_EQ(pc::PageCells()[0].character, 'M');  // nothing happened
    Use("video=cga");
    Call(0x0007);
    EXPECT_EQ(pc::VideoMode(), 3);
    // The request itself has AL = 0, so an unchanged AX means no answer. A VGA reports support by
    // returning 0x1A in AL.
    EXPECT_EQ(Call(0x1A00).ax, 0x1A00);            // display combination: VGA only
    Use("video=vga");
    EXPECT_EQ(Call(0x1A00).ax & 0xFF, 0x1A);
}

TEST_F(VideoBios, CursorCallsUseZeroBasedPositions) {
    Use("video=vga");
    Call(0x0200, 0, 0);
    pc::Registers registers;
    registers.ax = 0x0200;
    // DH holds the row and DL the column, both from zero, while the pc functions count from one: 4
    // and 9 read back as 5 and 10.
    registers.dx = 0x0409;                         // row 4, column 9
    pc::Interrupt(pc::VIDEO_INTERRUPT, registers);
    EXPECT_EQ(pc::CursorScreenRow(), 5);
    EXPECT_EQ(pc::CursorScreenColumn(), 10);
    // CH = 0x20 sets the bit that hides the cursor. The shape is kept as given, so the read below
    // returns the same CX.
    Call(0x0100, 0, 0x2000);
    EXPECT_FALSE(pc::CursorVisible());
    const pc::Registers where = Call(0x0300);
    EXPECT_EQ(where.cx, 0x2000);
}

TEST(VideoSetting, AdapterIsPartOfTheMachineDescription) {
    pc::MachineDescription machine;
    std::string error;
    ASSERT_TRUE(pc::ParseMachineDescription("", machine, error));
    EXPECT_EQ(machine.video, VideoAdapter::Vga);
    ASSERT_TRUE(pc::ParseMachineDescription("video= EGA ", machine, error)) << error;
    EXPECT_EQ(machine.video, VideoAdapter::Ega);
    EXPECT_FALSE(pc::ParseMachineDescription("video=hercules", machine, error));
    EXPECT_NE(error.find("video"), std::string::npos) << error;
}

}  // namespace
