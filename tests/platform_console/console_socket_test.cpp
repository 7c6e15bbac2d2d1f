// Console sockets with real viewers on real Unix-domain sockets: the socket
// file, whole screens for every viewer, a viewer that stops reading, keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/terminal/console_socket.h"
#include "tests/platform_console/viewer_socket.h"
#include "tests/platform_screen/reference_terminal.h"

namespace {

namespace fs = std::filesystem;
using console_test::Attach;
using console_test::Received;
using console_test::Type;
using platform::ConsoleSocket;
using platform::PcKey;

// Gives each test a directory of its own and removes it with its contents. Tests declare it before
// their sockets, so that the sockets are destroyed first, while the directory still exists.
class SocketDir {
public:
    SocketDir() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/console_socket_test.XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    ~SocketDir() { fs::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
};

bool Closed(int fd) {
    char byte;
    // Drained first, because recv hands out bytes still waiting before it reports the end. After
    // that, 0 means the other side has closed, while a quiet open connection gives -1.
    Received(fd);
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// A text page with `text` at the top left in bright yellow on blue.
struct Page {
    // The frame points into this array, so a copied Page would still draw the cells of the
    // original. Keep a Page in place for as long as its frame is used.
    std::array<platform::ScreenCell, platform::FRAME_COLUMNS * platform::MAX_FRAME_ROWS> cells{};
    platform::ScreenFrame frame;
    explicit Page(const std::string& text, int rows = 25) {
        for (size_t i = 0; i < text.size(); ++i) cells[i] = {static_cast<uint8_t>(text[i]), 0x1E};
        frame.cells = cells.data();
        frame.rows = rows;
        frame.cursorColumn = static_cast<int>(text.size()) + 1;
    }
};

std::unique_ptr<ConsoleSocket> Listen(const std::string& path) {
    std::string error;
    auto socket = ConsoleSocket::Listen(path, {}, error);
    EXPECT_TRUE(socket) << error;
    return socket;
}

// Runs one service round and returns just the keys of that round. The time in milliseconds is
// passed in, so tests can move the clock without sleeping.
std::vector<PcKey> Service(ConsoleSocket& socket, long long now = 0) {
    std::vector<PcKey> keys;
    socket.Service(now, keys);
    return keys;
}

TEST(ConsoleSocket, FileIsTheOwnersOnlyAndGoesWithTheSocket) {
    SocketDir dir;
    const std::string path = dir.Path("node1.console");
    const mode_t previous = umask(0);          // even a wide-open umask gives 0600
    {
        auto socket = Listen(path);
        // The umask belongs to the whole process, so it is put back as soon as the socket file has
        // been made.
        umask(previous);
        struct stat made;
        ASSERT_EQ(lstat(path.c_str(), &made), 0);
        EXPECT_TRUE(S_ISSOCK(made.st_mode));
        EXPECT_EQ(made.st_mode & 0777, 0600u);

        // A second door cannot take a live socket.
        std::string error;
        EXPECT_FALSE(ConsoleSocket::Listen(path, {}, error));
        EXPECT_NE(error.find("listens"), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(ConsoleSocket, StaleSocketIsReplacedButOtherFilesAreKept) {
    SocketDir dir;
    const std::string stale = dir.Path("stale.console");
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
        // bind creates the socket file and close does not remove it, which leaves a file that
        // nobody listens on.
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);                              // a door killed without cleaning up
    }
    EXPECT_TRUE(Listen(stale));

    const std::string plain = dir.Path("notes.txt");
    std::FILE* file = std::fopen(plain.c_str(), "w");
    std::fclose(file);
    std::string error;
    EXPECT_FALSE(ConsoleSocket::Listen(plain, {}, error));
    EXPECT_TRUE(fs::exists(plain));
}

TEST(ConsoleSocket, EveryViewerSeesTheWholeScreenAlsoWhenAttachingLate) {
    if (!screen_test::ReferenceTerminalAvailable()) GTEST_SKIP() << "pyte is not installed";
    SocketDir dir;
    auto socket = Listen(dir.Path("node1.console"));
    const int first = Attach(socket->Path());
    const int second = Attach(socket->Path());
    // Connections are taken in by Service, not by Attach, so the viewers are counted only after
    // this call.
    Service(*socket);
    ASSERT_EQ(socket->ViewerCount(), 2u);
    EXPECT_TRUE(socket->WantsFrame());

    Page before("Before the change");
    socket->Render(before.frame);
    EXPECT_FALSE(socket->WantsFrame());
    std::string firstBytes = Received(first);
    const std::string secondBytes = Received(second);
    // Both viewers joined before the first frame, so they start from the same blank state and must
    // get identical bytes.
    EXPECT_EQ(firstBytes, secondBytes);

    Page after("After");
    socket->Render(after.frame);
    // Appended to the first frame's bytes, since a later frame may rely on what the viewer already
    // shows. The replay therefore needs this viewer's whole stream.
    firstBytes += Received(first);
    const int late = Attach(socket->Path());
    Service(*socket);
    EXPECT_TRUE(socket->WantsFrame());
    // The page is the same as before, but the late viewer has nothing on its screen yet and must
    // still get all of it.
    socket->Render(after.frame);

    for (const std::string& bytes : {firstBytes, Received(late)}) {
        const auto shown = screen_test::ReplayOnReferenceTerminal(bytes, 80, 25);
        ASSERT_FALSE(shown.characters.empty());
        // Five letters and fifteen blanks: the rest of "Before the change" must have been wiped
        // out.
        EXPECT_EQ(shown.characters[0].substr(0, 20), "After               ");
        EXPECT_EQ(shown.colours[0][0], "brown/blue/1");  // pyte's form of bright yellow
    }
    close(first);
    close(second);
    close(late);
}

TEST(ConsoleSocket, ViewerThatStopsReadingIsDisconnectedAndNeverSlowsTheOthers) {
    SocketDir dir;
    auto socket = Listen(dir.Path("node1.console"));
    const int stalled = Attach(socket->Path());
    const int reading = Attach(socket->Path());
    Service(*socket);
    // The two pages differ in all 2000 cells, so alternating them makes each frame a full redraw
    // and the unread backlog grows quickly.
    Page pages[2] = {Page(std::string(80 * 25, 'A')), Page(std::string(80 * 25, 'B'))};
    const auto start = std::chrono::steady_clock::now();
    size_t readBytes = 0;
    int frames = 0;
    // Ends when the stalled viewer is dropped. The frame limit keeps the test finite if that never
    // happens.
    while (socket->ViewerCount() == 2 && frames < 10000) {
        socket->Render(pages[frames++ % 2].frame);
        // Emptied after each frame, so this viewer's own backlog stays small.
        readBytes += Received(reading).size();
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(socket->ViewerCount(), 1u) << "after " << frames << " full screens";
    EXPECT_TRUE(Closed(stalled));
    // The reading viewer has taken more than the backlog limit in total and is still connected, so
    // the limit applies to unread bytes and not to all bytes sent.
    EXPECT_GT(readBytes, platform::MAX_VIEWER_BACKLOG);
    // Never a wait on the stalled viewer: generous for a loaded machine.
    EXPECT_LT(spent, std::chrono::seconds(5));
    Page next("Still served");
    socket->Render(next.frame);
    EXPECT_NE(Received(reading).find("Still served"), std::string::npos);
    close(stalled);
    close(reading);
}

TEST(ConsoleSocket, KeysAndSizeComeFromTheViewer) {
    SocketDir dir;
    auto socket = Listen(dir.Path("node1.console"));
    const int viewer = Attach(socket->Path());
    Service(*socket);
    // A size report of 10 rows by 40 columns, Shift-PgUp, "x" and a lone ESC. The report gives no
    // key and the ESC is held back, which leaves two keys.
    Type(viewer, "\x1b[8;10;40t\x1b[5;2~x\x1b");
    std::vector<PcKey> keys = Service(*socket, 1000);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], (PcKey{0, 0x49, platform::KEY_FLAG_LEFT_SHIFT}));   // Shift-PgUp
    EXPECT_EQ(keys[1].character, 'x');
    // The lone ESC is the Esc key once the viewer has been quiet long enough.
    EXPECT_TRUE(Service(*socket, 1000 + platform::ESCAPE_TIMEOUT_MS - 1).empty());
    // The quiet time runs from the last input, at 1000: one millisecond short of the timeout gives
    // nothing, the exact timeout gives the key.
    keys = Service(*socket, 1000 + platform::ESCAPE_TIMEOUT_MS);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].character, 27);

    // Drawn for 40 x 10: nothing lands below row 10.
    Page page("Row one", 25);
    // Cell 1600 is the first column of row 21. It lies within the 40 columns, so only the height
    // limit can keep the Z away from the viewer.
    page.cells[80 * 20] = {'Z', 0x07};
    socket->Render(page.frame);
    const std::string bytes = Received(viewer);
    EXPECT_NE(bytes.find("Row one"), std::string::npos);
    EXPECT_EQ(bytes.find('Z'), std::string::npos);

    close(viewer);
    // A viewer that has hung up is noticed and dropped in the next service round.
    Service(*socket);
    EXPECT_EQ(socket->ViewerCount(), 0u);
}

}  // namespace
