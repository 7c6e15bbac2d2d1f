// The transfer window on the emulated text page, cell by cell: the frame,
// the values and the progress bar at a file's start, in its middle, after
// the receiver sent it back to an earlier position, and at its end; the
// screen put back afterwards; efficiency against the line's speed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/text_screen.h"
#include "runtime/output/local_console.h"
#include "tests/transfer/sender_fixture.h"
#include "transfer/transfer_window.h"

namespace {

using fake_zmodem::FakeReceiver;
using fake_zmodem::Frame;

constexpr uint8_t FRAME = 0x70;       // bar text colour 0 on bar background 7
constexpr uint8_t VALUE = 0x74;       // bar highlight colour 4

struct Snapshot {
    int32_t size = 0, sent = 0, left = 0, errors = 0;
    int64_t receiverSaid = 0;         // what the receiver had acknowledged by then
    std::vector<pc::Cell> cells;      // rows 1..10, 80 columns
};

std::vector<Snapshot> snapshots;
// The receiver's thread writes what it acknowledges here before it sends it.
std::atomic<int64_t> receiverAcknowledged{0};

std::string CellText(const std::vector<pc::Cell>& cells, int column, int row, int width) {
    std::string text;
    for (int i = 0; i < width; ++i)
        text += static_cast<char>(cells[static_cast<std::size_t>((row - 1) * 80 + column - 1 + i)].character);
    return text;
}

void RecordingWindow(ProtocolRecord& p, bool starting, bool ending) {
    TransferWindow(p, starting, ending);
    if (starting || ending || !p.FileOpen) return;
    Snapshot s;
    s.size = p.FileSize;
    s.sent = BytesSent(p);
    s.left = BytesLeft(p);
    s.errors = p.TotalErrors;
    s.receiverSaid = receiverAcknowledged.load();
    s.cells = pc::ReadCells(1, 1, 80, 10);
    snapshots.push_back(s);
}

// The expected page: text and colour per cell.
struct Page {
    std::string chars[10];
    std::string attrs[10];
    // Column and row count from 1, and a later Put overwrites an earlier one. Nothing checks the
    // bounds, so text must end by column 80.
    void Put(int column, int row, const std::string& text, uint8_t attr) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            chars[row - 1][column - 1 + i] = text[i];
            attrs[row - 1][column - 1 + i] = static_cast<char>(attr);
        }
    }
};

std::string Times(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }
// The width pads but never cuts: 2000000 at width 8 gets one leading space, while a longer number
// would run past its field.
std::string Right(long value, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%*ld", width, value);
    return buffer;
}

// Lays down the labels and the frame first, then puts the values over them. The numbers come from
// the snapshot itself, so this checks how they are drawn; whether the counters are right is left
// to the tests.
Page Expected(const Snapshot& s, const std::string& name) {
    const char H = '\xC4';
    Page page;
    for (auto& row : page.chars) row = Times(' ', 80);
    for (auto& row : page.attrs) row = Times(static_cast<char>(FRAME), 80);
    page.Put(1, 1, " " + Times(H, 75 - 11) + "[DownLoading]-", FRAME);
    page.Put(1, 2, " FileName-:", FRAME);
    page.Put(1, 3, " " + Times(H, 78), FRAME);
    page.Put(1, 4, std::string(" Estimated-Time") + H + ":       FileSize" + H + H + "--:         Bytes   TroughPut" + H + H + "--:      CPS", FRAME);
    page.Put(1, 5, std::string(" Elapsed-Time") + H + "--:       Transferred-:         Bytes   Efficiency" + H + "--:      %", FRAME);
    page.Put(1, 6, std::string(" Remaining-Time-:       Remaining") + H + "--:         Bytes   Total-Errors-:      #", FRAME);
    page.Put(1, 7, " \xDA" + Times(H, 76) + "\xBF", FRAME);
    page.Put(1, 8, " \xB3 " + Times('\xB1', 74) + " \xB3", FRAME);
    page.Put(1, 9, " \xC0" + Times(H, 76) + "\xD9", FRAME);
    // The bottom line is put in pieces because the colour changes within it; they abut, at columns
    // 1, 10, 16, 24 and 32.
    page.Put(1, 10, Times(H, 7) + "[ ", FRAME);
    page.Put(10, 10, "MORVAK", VALUE);
    page.Put(16, 10, " 2.66 - ", FRAME);
    page.Put(24, 10, "Internal", VALUE);
    page.Put(32, 10, " Z-modem transfer window ]" + Times(H, 7), FRAME);
    std::string field = " " + name;
    // The name field covers columns 12 to 79 whatever the name's length: a short name is padded, a
    // long one cut.
    field.resize(68, ' ');
    page.Put(12, 2, field, VALUE);
    page.Put(18, 4, Times(' ', 6), VALUE);           // no throughput yet: no estimate
    page.Put(18, 5, "  0:00", VALUE);
    page.Put(18, 6, Times(' ', 6), VALUE);
    page.Put(38, 4, Right(s.size, 8), VALUE);
    page.Put(38, 5, Right(s.sent, 8), VALUE);
    page.Put(38, 6, Right(s.left, 8), VALUE);
    page.Put(69, 4, Right(0, 5), VALUE);
    page.Put(69, 5, Right(0, 5), VALUE);
    page.Put(69, 6, Right(s.errors, 5), VALUE);
    // The fraction is cut, not rounded: with 1900000 of 2000000 bytes left, 0.05 * 74 = 3.7 gives
    // 3 blocks. Size 0 is handled apart to avoid dividing by zero. A full bar of 74 covers the
    // track in columns 4 to 77 exactly.
    const int bar = s.size == 0 ? 0 : static_cast<int>((1.0 - static_cast<double>(s.left) / s.size) * 74);
    page.Put(4, 8, Times('\xDB', bar), VALUE);
    return page;
}

void ExpectPage(const Snapshot& s, const std::string& name, const char* moment) {
    SCOPED_TRACE(moment);
    const Page page = Expected(s, name);
    int wrong = 0;
    for (int row = 1; row <= 10; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const pc::Cell& cell = s.cells[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
            // Going through uint8_t matters where char is signed: 0xC4 would otherwise turn
            // negative and never equal the cell's value.
            const auto wantChar = static_cast<uint8_t>(page.chars[row - 1][column - 1]);
            const auto wantAttr = static_cast<uint8_t>(page.attrs[row - 1][column - 1]);
            // Only mismatches are counted, and just the first five are reported, so a shifted page
            // doesn't flood the log.
            if ((cell.character != wantChar || cell.attribute != wantAttr) && ++wrong <= 5)
                ADD_FAILURE() << "cell " << column << "," << row << ": " << int(cell.character) << "/" << std::hex
                              << int(cell.attribute) << std::dec << ", want " << int(wantChar) << "/" << std::hex
                              << int(wantAttr);
        }
    }
}

using WindowTest = SenderFixture;

TEST_F(WindowTest, ShowsStartMiddleRepositionAndEndCellByCell) {
    SetTickSource([] { return 1000u; });   // time stands still: the values do not depend on speed
    pc::ResetScreen();
    // A known pattern makes the later comparison meaningful. As 80 is no multiple of 26, each row
    // starts two letters further on (row 2 with 'c'), so a row restored in the wrong place shows
    // up too.
    for (int i = 0; i < 80 * 25; ++i) pc::VideoMemory()[i] = {static_cast<uint8_t>('a' + i % 26), 0x1E};
    const std::vector<pc::Cell> before = pc::PageCells();
    ReceiverPlan plan;
    bool asked = false;
    // The flag lets this fire once, at the first data frame at or past 300000. Without it the
    // receiver would ask again each time the resent data reached that position.
    plan.hook = [&asked](FakeReceiver& r, const Frame& f) {
        if (!asked && f.kind == Frame::Data && r.filePosition >= 300000) {
            asked = true;
            r.SendAndResync(fake_zmodem::HexHeader(T_ZRPOS, 100000));
            return true;
        }
        return false;
    };
    StartReceiver(plan);
    Write("MIDDLE.DAT", RandomFile(2000000, 11));
    snapshots.clear();
    ASSERT_EQ(Send(dir + "/MIDDLE.DAT", RecordingWindow), 0);
    ASSERT_FALSE(snapshots.empty());
    const std::string name = "MIDDLE.DAT";
    ExpectPage(snapshots.front(), name, "start");
    EXPECT_EQ(snapshots.front().sent, 0);
    const Snapshot* middle = nullptr;
    const Snapshot* back = nullptr;
    // Picks the first snapshot at or past one million bytes and the first with one error. The
    // pointers stay valid because nothing is added to the vector after Send returns.
    for (std::size_t i = 1; i < snapshots.size(); ++i) {
        const Snapshot& s = snapshots[i];
        if (middle == nullptr && s.sent >= 1000000) middle = &s;
        if (back == nullptr && s.errors == 1) back = &s;
    }
    ASSERT_NE(middle, nullptr);
    ASSERT_NE(back, nullptr);
    ExpectPage(*middle, name, "middle");
    ExpectPage(*back, name, "back");
    EXPECT_EQ(back->errors, 1);
    // The jump back was requested at 300000 or later, so a smaller count shows that the window
    // followed the file position backwards.
    EXPECT_LT(back->sent, 300000);
    ExpectPage(snapshots.back(), name, "end");
    EXPECT_EQ(snapshots.back().sent, 2000000);
    EXPECT_EQ(snapshots.back().left, 0);
    // The screen is as it was, cell for cell.
    const std::vector<pc::Cell> after = pc::PageCells();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i].character, before[i].character) << i;
        ASSERT_EQ(after[i].attribute, before[i].attribute) << i;
    }
}

TEST_F(WindowTest, EmptyFileShowsNoBar) {
    SetTickSource([] { return 1000u; });
    StartReceiver({});
    Write("EMPTY.DAT", {});
    snapshots.clear();
    ASSERT_EQ(Send(dir + "/EMPTY.DAT", RecordingWindow), 0);
    // Without a snapshot the loop below would pass without checking anything.
    ASSERT_FALSE(snapshots.empty());
    for (const Snapshot& s : snapshots) ExpectPage(s, "EMPTY.DAT", "empty");
}

// 228 characters a second on a 2400 bps line is 95 %.
TEST_F(WindowTest, EfficiencyIsThroughputAgainstTheLineSpeed) {
    StartReceiver({});
    Protocol p = nullptr;
    CreateProtocol(p, port, 0);
    ASSERT_NE(p, nullptr);
    port->Baud = 2400;
    p->FileSize = 5000;
    // 2280 bytes in ten seconds is 228 a second; at ten bits per character 2400 bps carries 240,
    // and 228 / 240 is 95 %.
    p->BytesTransferred = 2280;
    p->ElapsedTicks = 182;      // ten seconds
    p->PathName = "C:\\DL\\GAME.ZIP";
    pc::ResetScreen();
    TransferWindow(*p, true, false);
    TransferWindow(*p, false, false);
    // The page is read before the ending call, while the window is still up.
    const auto cells = pc::ReadCells(1, 1, 80, 10);
    auto text = [&](int column, int row, int width) {
        std::string s;
        for (int i = 0; i < width; ++i) s += static_cast<char>(cells[static_cast<std::size_t>((row - 1) * 80 + column - 1 + i)].character);
        return s;
    };
    EXPECT_EQ(text(69, 4, 5), "  228");
    EXPECT_EQ(text(69, 5, 5), "   95");
    EXPECT_EQ(text(18, 5, 6), "  0:10");
    EXPECT_EQ(text(18, 4, 6), "  0:21");    // 5000 bytes at 228 a second
    // The remaining 2720 bytes take 11.9 seconds at 228 a second, shown cut to 11, just as the
    // estimate of 21.9 shows 21.
    EXPECT_EQ(text(18, 6, 6), "  0:11");
    // The directory is dropped, and the trailing blank shows that padding follows the name.
    EXPECT_EQ(text(13, 2, 9), "GAME.ZIP ");
    // The ending call uses the protocol record, so it must come before FreeProtocol.
    TransferWindow(*p, false, true);
    FreeProtocol(p);
}

// A receiver that takes the data in 4 KB windows acknowledges each: the
// window never counts more than it has acknowledged, and follows it.
TEST_F(WindowTest, TransferredFollowsTheReceiversAcknowledgements) {
    ReceiverPlan plan;
    plan.bufferSize = 4096;
    plan.hook = [](FakeReceiver& r, const Frame& f) {
        const bool windowEnd = f.kind == Frame::Data && f.end == 'k' && r.filePosition > 0;
        const bool fileEnd = f.kind == Frame::BinaryHeader && f.type == T_ZEOF;
        if (windowEnd || fileEnd) receiverAcknowledged = static_cast<int64_t>(r.filePosition);
        return false;   // the standard ZACK and ZRINIT follow
    };
    receiverAcknowledged = 0;
    StartReceiver(plan);
    Write("WINDOWS.DAT", RandomFile(200000, 5));
    snapshots.clear();
    ASSERT_EQ(Send(dir + "/WINDOWS.DAT", RecordingWindow), 0);
    int between = 0;
    for (const Snapshot& s : snapshots) {
        EXPECT_LE(s.sent, s.receiverSaid);
        EXPECT_EQ(CellText(s.cells, 38, 5, 8), Right(s.sent, 8));
        if (s.sent > 0 && s.sent < s.size) ++between;
    }
    EXPECT_GT(between, 10);   // 48 windows: the count moves with them
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.back().sent, 200000);
}

// A receiver at full streaming says nothing until it has the whole file: once
// all of it has left, the window says it waits for the receiver, and shows
// the file done only at the receiver's word.
TEST_F(WindowTest, TheFileIsDoneAtTheReceiversWord) {
    std::atomic<bool> waitShown{false};
    static std::atomic<bool>* shown = nullptr;
    shown = &waitShown;
    ReceiverPlan plan;
    plan.hook = [&waitShown](FakeReceiver&, const Frame& f) {
        if (f.kind != Frame::BinaryHeader || f.type != T_ZEOF) return false;
        // The answer waits until the window has shown the wait (bounded
        // only for a sender that never shows it).
        for (int i = 0; i < 3000 && !waitShown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    };
    StartReceiver(plan);
    Write("STREAM.DAT", RandomFile(100000, 6));
    snapshots.clear();
    auto watching = [](ProtocolRecord& p, bool starting, bool ending) {
        RecordingWindow(p, starting, ending);
        if (!snapshots.empty() && CellText(snapshots.back().cells, 18, 6, 6) == "  wait") *shown = true;
    };
    ASSERT_EQ(Send(dir + "/STREAM.DAT", watching), 0);
    EXPECT_TRUE(waitShown);
    ASSERT_FALSE(snapshots.empty());
    const Snapshot& last = snapshots.back();
    EXPECT_NE(CellText(last.cells, 18, 6, 6), "  wait");
    EXPECT_EQ(CellText(last.cells, 38, 6, 8), Right(0, 8));
    EXPECT_EQ(last.sent, 100000);
}

// Every figure stays inside its field, however fast the line or long the
// transfer; a throughput over less than a second of a file not yet answered
// for is not shown.
TEST_F(WindowTest, FiguresFitTheirFields) {
    struct Case {
        const char* what;
        int32_t size, transferred, ticks;
        bool answered;
        int32_t baud;
        const char *transferredText, *cps, *efficiency, *elapsed;
    };
    const Case cases[] = {
        {"3 MB gone in two ticks", 3000000, 3000000, 2, false, 38400, " 3000000", "    0", "    0", "  0:00"},
        {"3 MB answered in two ticks", 3000000, 3000000, 2, true, 38400, " 3000000", "  27M", " 710k", "  0:00"},
        {"2 GB in ten seconds", 2000000000, 2000000000, 182, true, 9600, "2000000k", " 200M", "  20M", "  0:10"},
        {"a day at a crawl", 1000, 500, 1500000, false, 300, "     500", "    0", "    0", "999:59"},
    };
    StartReceiver({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Protocol p = nullptr;
        CreateProtocol(p, port, 0);
        ASSERT_NE(p, nullptr);
        port->Baud = c.baud;
        p->FileSize = c.size;
        p->BytesTransferred = c.transferred;
        p->FileConfirmed = c.answered;
        p->ElapsedTicks = c.ticks;
        p->PathName = "C:\\DL\\GAME.ZIP";
        pc::ResetScreen();
        TransferWindow(*p, true, false);
        TransferWindow(*p, false, false);
        const auto cells = pc::ReadCells(1, 1, 80, 10);
        EXPECT_EQ(CellText(cells, 38, 5, 8), c.transferredText);
        EXPECT_EQ(CellText(cells, 69, 4, 5), c.cps);
        EXPECT_EQ(CellText(cells, 69, 5, 5), c.efficiency);
        EXPECT_EQ(CellText(cells, 18, 5, 6), c.elapsed);
        // The labels beside the fields are whole.
        EXPECT_EQ(CellText(cells, 74, 4, 4), " CPS");
        EXPECT_EQ(CellText(cells, 74, 5, 2), " %");
        EXPECT_EQ(CellText(cells, 46, 5, 6), " Bytes");
        TransferWindow(*p, false, true);
        FreeProtocol(p);
    }
}

TEST_F(WindowTest, LocalModeSendsNothing) {
    StartReceiver({});
    Write("A.BIN", RandomFile(10, 1));
    Session.LocalMode = true;
    // EXPECT rather than ASSERT lets a failing test still reach the line that switches local mode
    // off.
    EXPECT_FALSE(SendFileZmodem(Text(DosName(dir + "/A.BIN"))));
    Session.LocalMode = false;
    EXPECT_TRUE(receiver.Wire().empty());
}

TEST_F(WindowTest, SendFileZmodemSendsOnTheSessionPort) {
    StartReceiver({});
    Write("A.BIN", RandomFile(5000, 1));
    EXPECT_TRUE(SendFileZmodem(Text(DosName(dir + "/A.BIN")))) << PortStatus;
    ASSERT_EQ(files.size(), 1u);
    // Relies on RandomFile giving the same bytes again for the same size and seed.
    EXPECT_EQ(files[0], RandomFile(5000, 1));
    EXPECT_EQ(port->AbortCheck, nullptr);   // the previous check is back
}

// The caller's time runs out while the caller's receiver asks for position
// 0 for ever: the download ends at once, as cancelled, so the key wait the
// hotkey returns to can end the call.
bool callerMustGo = false;

DownloadSession SessionWhoseTimeRunsOut() {
    DownloadSession session;
    session.port = Session.Port;
    session.localMode = false;
    session.callerMustGo = [] { return callerMustGo; };
    return session;
}

TEST_F(WindowTest, TheCallersTimeEndsADownloadTheReceiverHoldsUp) {
    ReceiverPlan plan;
    int subpackets = 0;
    plan.hook = [&subpackets](FakeReceiver& r, const Frame& f) {
        if (f.kind != Frame::Data || r.filePosition == 0) return false;   // the file information
        if (++subpackets == 3) callerMustGo = true;
        r.Send(fake_zmodem::HexHeader(T_ZRPOS, 0));
        return true;
    };
    StartReceiver(plan);
    Write("A.BIN", RandomFile(50000, 2));
    callerMustGo = false;
    SetDownloadSessionSource(SessionWhoseTimeRunsOut);
    const bool sent = SendFileZmodem(Text(DosName(dir + "/A.BIN")));
    const uint16_t outcome = PortStatus;
    EXPECT_FALSE(sent);
    EXPECT_EQ(outcome, STATUS_TRANSFER_CANCELLED);
    EXPECT_TRUE(CancelSequenceArrived());
}

}  // namespace
