// The cost of the sysop console: a whole screen redrawn for a viewer on a
// console socket (every cell a new character and colour, as after a clear
// and a full-screen display file), through the viewer's renderer and the
// socket to a reading viewer.
//
//   BM_FullRedrawToViewer/25 and /50   one redraw of 80x25 or 80x50 cells;
//                     counter bytes_per_redraw: what the viewer receives.
//   BM_UnchangedFrame  a frame with nothing changed, the cost every yield
//                     pays with a viewer attached.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/terminal/console_socket.h"

namespace {

using platform::ScreenCell;

class Bench {
public:
    Bench() {
        char pattern[] = "/tmp/console_redraw_bench.XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/bench.console";
        std::string error;
        socket_ = platform::ConsoleSocket::Listen(path_, {}, error);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        viewer_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (!socket_ || connect(viewer_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        std::vector<platform::PcKey> keys;
        socket_->Service(0, keys);
    }
    ~Bench() {
        close(viewer_);
        socket_.reset();
        rmdir(dir_.c_str());
    }
    bool Ready() const { return socket_ && socket_->ViewerCount() == 1; }
    void Render(const platform::ScreenFrame& frame) { socket_->Render(frame); }
    size_t Drain() {
        size_t total = 0;
        char buffer[65536];
        ssize_t got;
        while ((got = recv(viewer_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) total += static_cast<size_t>(got);
        return total;
    }

private:
    std::string dir_, path_;
    std::unique_ptr<platform::ConsoleSocket> socket_;
    int viewer_ = -1;
};

// Two pages that differ in every cell: CP437 glyphs above 127 included.
struct Pages {
    std::array<ScreenCell, platform::FRAME_COLUMNS * platform::MAX_FRAME_ROWS> cells[2];
    Pages() {
        for (int page = 0; page < 2; ++page) {
            for (size_t i = 0; i < cells[page].size(); ++i) {
                cells[page][i] = {static_cast<uint8_t>(33 + (i * 7 + page * 3) % 222),
                                  static_cast<uint8_t>((i / 3 + page) % 128 ^ (page ? 0x11 : 0))};
            }
        }
    }
    platform::ScreenFrame Frame(int page, int rows) const {
        platform::ScreenFrame frame;
        frame.cells = cells[page].data();
        frame.rows = rows;
        return frame;
    }
};

void BM_FullRedrawToViewer(benchmark::State& state) {
    Bench bench;
    if (!bench.Ready()) {
        state.SkipWithError("no console socket");
        return;
    }
    const Pages pages;
    const int rows = static_cast<int>(state.range(0));
    size_t bytes = 0;
    int page = 0;
    bench.Render(pages.Frame(page, rows));
    bench.Drain();
    for (auto _ : state) {
        page ^= 1;
        bench.Render(pages.Frame(page, rows));
        bytes += bench.Drain();
    }
    state.counters["bytes_per_redraw"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullRedrawToViewer)->Arg(25)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_UnchangedFrame(benchmark::State& state) {
    Bench bench;
    if (!bench.Ready()) {
        state.SkipWithError("no console socket");
        return;
    }
    const Pages pages;
    bench.Render(pages.Frame(0, 25));
    bench.Drain();
    for (auto _ : state) {
        bench.Render(pages.Frame(0, 25));
    }
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
