// The renderer's bytes: what a frame change costs, colours, and what a
// reference terminal shows after replaying them. Also the page's frame rate.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "platform/pc/screen_output.h"
#include "platform/pc/speaker.h"
#include "platform/pc/text_screen.h"
#include "platform/terminal/terminal_renderer.h"
#include "reference_terminal.h"

namespace {

struct CapturedWrites {
    std::vector<std::string> writes;
    platform::TerminalSink Sink() {
        return [this](std::string_view bytes) { writes.emplace_back(bytes); };
    }
    std::string All() const {
        std::string all;
        for (const auto& w : writes) {
            all += w;
        }
        return all;
    }
};

struct Page {
    std::vector<pc::Cell> cells = std::vector<pc::Cell>(pc::SCREEN_COLUMNS * pc::MAX_SCREEN_ROWS);
    platform::ScreenFrame frame;
    Page() {
        frame.cells = cells.data();
    }
    pc::Cell& At(int column, int row) {
        return cells[(row - 1) * pc::SCREEN_COLUMNS + (column - 1)];
    }
};

class Renderer : public ::testing::Test {
protected:
    CapturedWrites captured;
    platform::TerminalRenderer renderer{captured.Sink()};
    Page page;

    void SetUp() override {
        renderer.SetTerminalSize(80, 25);
        renderer.Render(page.frame);
        captured.writes.clear();
    }
};

TEST_F(Renderer, FirstFrameClearsAndDrawsEveryCell) {
    CapturedWrites first;
    platform::TerminalRenderer fresh(first.Sink());
    fresh.SetTerminalSize(80, 25);
    page.At(1, 1) = {'A', 0x07};
    page.At(80, 25) = {0xDB, 0x07};
    fresh.Render(page.frame);
    ASSERT_EQ(first.writes.size(), 1u);
    EXPECT_EQ(first.writes[0].rfind("\x1b[0m\x1b[2J", 0), 0u);
    EXPECT_NE(first.writes[0].find("A"), std::string::npos);
    EXPECT_NE(first.writes[0].find("█"), std::string::npos);
}

TEST_F(Renderer, UnchangedFrameWritesNothing) {
    renderer.Render(page.frame);
    renderer.Render(page.frame);
    EXPECT_TRUE(captured.writes.empty());
}

TEST_F(Renderer, OneChangedCellIsOneShortWrite) {
    page.At(20, 10) = {'X', 0x1E};
    renderer.Render(page.frame);
    ASSERT_EQ(captured.writes.size(), 1u);
    // Move, colour, glyph, and the cursor back to where it shows.
    EXPECT_EQ(captured.writes[0], "\x1b[10;20H\x1b[0;93;44mX\x1b[1;1H");
}

TEST_F(Renderer, AdjacentChangesShareOneMoveAndOneColour) {
    page.At(5, 3) = {'a', 0x1E};
    page.At(6, 3) = {'b', 0x1E};
    page.At(7, 3) = {0xC4, 0x1E};
    page.frame.cursorColumn = 8;
    page.frame.cursorRow = 3;
    renderer.Render(page.frame);
    ASSERT_EQ(captured.writes.size(), 1u);
    EXPECT_EQ(captured.writes[0], "\x1b[3;5H\x1b[0;93;44mab─");
}

TEST_F(Renderer, CursorVisibilityAndPositionAreSentOnlyWhenTheyChange) {
    page.frame.cursorVisible = false;
    renderer.Render(page.frame);
    page.frame.cursorColumn = 9;              // moving a hidden cursor costs nothing
    renderer.Render(page.frame);
    page.frame.cursorVisible = true;
    renderer.Render(page.frame);
    ASSERT_EQ(captured.writes.size(), 2u);
    EXPECT_EQ(captured.writes[0], "\x1b[?25l");
    EXPECT_EQ(captured.writes[1], "\x1b[1;9H\x1b[?25h");
}

TEST_F(Renderer, CellsBeyondTheTerminalAreNotDrawnAndResizeRedraws) {
    renderer.SetTerminalSize(40, 10);
    renderer.Render(page.frame);
    ASSERT_EQ(captured.writes.size(), 1u);
    EXPECT_EQ(captured.writes[0].rfind("\x1b[0m\x1b[2J", 0), 0u);
    captured.writes.clear();
    page.At(41, 1) = {'x', 0x07};
    page.At(1, 11) = {'y', 0x07};
    renderer.Render(page.frame);
    EXPECT_TRUE(captured.writes.empty());
}

TEST_F(Renderer, ChangeOfRowCountRedrawsAndBellRings) {
    page.frame.rows = 50;
    page.frame.bell = true;
    renderer.Render(page.frame);
    ASSERT_EQ(captured.writes.size(), 1u);
    EXPECT_EQ(captured.writes[0].rfind("\x1b[0m\x1b[2J", 0), 0u);
    EXPECT_EQ(captured.writes[0].back(), '\a');
}

TEST(AttributeSgr, ColoursBrightAndBlink) {
    const struct {
        uint8_t attribute;
        bool monochrome;
        const char* sgr;
    } cases[] = {
        {0x07, false, "\x1b[0;37;40m"},
        {0x1E, false, "\x1b[0;93;44m"},       // yellow on blue
        {0x4F, false, "\x1b[0;97;41m"},
        {0x36, false, "\x1b[0;33;46m"},       // brown on cyan
        {0x86, false, "\x1b[0;33;40;5m"},     // blink
        {0xF9, false, "\x1b[0;94;47;5m"},
        {0x07, true, "\x1b[0m"},
        {0x70, true, "\x1b[0;7m"},
        {0x01, true, "\x1b[0;4m"},
        {0x0F, true, "\x1b[0;1m"},
        {0x00, true, "\x1b[0;8m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::AttributeSgr(c.attribute, c.monochrome), c.sgr)
            << "attribute " << int(c.attribute) << (c.monochrome ? " mono" : "");
    }
}

// Random frames replayed through a terminal emulator written elsewhere: after
// every diff the terminal must show exactly the page.
TEST(RendererOnReferenceTerminal, ShowsThePageAfterManyDiffs) {
    if (!screen_test::ReferenceTerminalAvailable()) {
        GTEST_SKIP() << "python3-pyte is not installed";
    }
    CapturedWrites captured;
    platform::TerminalRenderer renderer(captured.Sink());
    renderer.SetTerminalSize(80, 25);
    Page page;
    for (auto& cell : page.cells) {
        cell = {' ', 0x07};
    }
    std::mt19937 random(437);
    for (int frame = 0; frame < 40; ++frame) {
        for (int change = 0; change < 60; ++change) {
            const int column = 1 + static_cast<int>(random() % 80);
            const int row = 1 + static_cast<int>(random() % 25);
            uint8_t character = static_cast<uint8_t>(1 + random() % 255);
            page.At(column, row) = {character, static_cast<uint8_t>(random() % 128)};
        }
        page.frame.cursorColumn = 1 + static_cast<int>(random() % 80);
        renderer.Render(page.frame);
    }
    const auto shown = screen_test::ReplayOnReferenceTerminal(captured.All(), 80, 25);
    ASSERT_EQ(shown.characters.size(), 25u);
    ASSERT_EQ(shown.colours.size(), 25u);
    for (int row = 1; row <= 25; ++row) {
        std::string expected;
        for (int column = 1; column <= 80; ++column) {
            cp437::AppendCp437Glyph(expected, page.At(column, row).character);
        }
        // The reference terminal shows NBSP (FFh) as a plain space.
        std::string shownRow = shown.characters[row - 1];
        for (size_t at; (at = expected.find("\u00A0")) != std::string::npos;) {
            expected.replace(at, 2, " ");
        }
        for (size_t at; (at = shownRow.find("\u00A0")) != std::string::npos;) {
            shownRow.replace(at, 2, " ");
        }
        EXPECT_EQ(shownRow, expected) << "row " << row;
        ASSERT_EQ(shown.colours[row - 1].size(), 80u);
        for (int column = 1; column <= 80; ++column) {
            EXPECT_EQ(shown.colours[row - 1][column - 1],
                      screen_test::ReferenceColours(page.At(column, row).attribute))
                << "row " << row << " column " << column;
        }
    }
}

// The page's own presenting: the dirty flag and the frame rate.
class PagePresenting : public ::testing::Test {
protected:
    CapturedWrites captured;
    void SetUp() override {
        pc::ResetScreen();
        platform::RouteScreenTo(captured.Sink(), 80, 50);
        platform::SetFrameInterval(60'000);
    }
    void TearDown() override {
        platform::SetFrameInterval(platform::FRAME_INTERVAL_MS);
        platform::RouteScreenTo({});
    }
};

TEST_F(PagePresenting, FramesAreRateLimitedButPresentNowAlwaysShows) {
    pc::WriteChar('a');
    pc::Present();                            // the first frame goes out at once
    ASSERT_EQ(captured.writes.size(), 1u);
    pc::WriteChar('b');
    pc::Present();
    pc::Present();
    EXPECT_EQ(captured.writes.size(), 1u);    // within the interval: held back
    pc::PresentNow();
    ASSERT_EQ(captured.writes.size(), 2u);
    EXPECT_NE(captured.writes[1].find('b'), std::string::npos);
    pc::PresentNow();                         // nothing changed
    EXPECT_EQ(captured.writes.size(), 2u);
    platform::SetFrameInterval(0);
    pc::WriteChar('c');
    pc::Present();
    EXPECT_EQ(captured.writes.size(), 3u);
}

TEST_F(PagePresenting, ManyWritesBecomeOneFrame) {
    pc::PresentNow();
    captured.writes.clear();
    for (int i = 0; i < 1500; ++i) {
        pc::WriteChar(static_cast<uint8_t>('A' + i % 26));
        pc::Present();
    }
    pc::PresentNow();
    EXPECT_EQ(captured.writes.size(), 1u);
}

TEST_F(PagePresenting, BellsBeforeOneFrameRingOnceAndToneStartsRing) {
    pc::PresentNow();
    captured.writes.clear();
    pc::WriteChar('\a');
    pc::WriteChar('\a');
    pc::Sound(400);
    pc::Sound(300);                            // still the same tone: no ring
    pc::PresentNow();
    ASSERT_EQ(captured.writes.size(), 1u);
    EXPECT_EQ(captured.writes[0], "\a");
    pc::Sound(200);
    pc::PresentNow();
    EXPECT_EQ(captured.writes.size(), 1u);
    pc::NoSound();
    pc::Sound(200);
    platform::SetFrameInterval(5);
    pc::Delay(10);                            // a pause a frame long shows the screen
    ASSERT_EQ(captured.writes.size(), 2u);
    EXPECT_EQ(captured.writes[1], "\a");
}

}  // namespace
