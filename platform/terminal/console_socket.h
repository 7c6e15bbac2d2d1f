// A console socket: a listening Unix-domain socket that sysop viewers attach
// to while the door runs. Each viewer is a terminal at the other end of a
// connection: it gets the whole screen when it attaches and then every
// change (through a TerminalRenderer of its own), and what it types comes
// back as PC keys (ViewerInputDecoder). Any number of viewers may be
// attached; each comes and goes on its own.
//
// The socket file is made with mode 0600 (the process's umask is narrowed
// around bind, then the mode is set again), so only the door's own user may
// attach. An older socket file at the path that nobody listens on any more
// (left by a door that was killed) is replaced; a live one, or a file that is
// not a socket, is an error. The file is removed when the ConsoleSocket goes,
// unless something else has taken its place meanwhile.
//
// Nothing here ever waits: the socket and the viewers are non-blocking and
// the caller services them at its yield points. The descriptors to wait on
// are handed to wait hooks (the program's kernel wait), so a door with
// viewers attached still sleeps until something happens.
//
// A viewer that stops reading never holds the door up: its output queues in
// the kernel and then here, and once more than MAX_VIEWER_BACKLOG bytes wait
// the viewer is disconnected (it may attach again and gets the whole screen).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/terminal/viewer_input.h"
#include "platform/terminal/terminal_renderer.h"

namespace platform {

inline constexpr size_t MAX_VIEWER_BACKLOG = 256 * 1024;
inline constexpr int MAX_VIEWERS = 16;
// The size a viewer is drawn for until it reports its own.
inline constexpr int DEFAULT_VIEWER_COLUMNS = 80;
inline constexpr int DEFAULT_VIEWER_ROWS = 50;

struct ConsoleWaitHooks {
    void (*watch)(int fd) = nullptr;      // wake the yield when fd is readable
    void (*unwatch)(int fd) = nullptr;
};

class ConsoleSocket {
public:
    // Opens and listens at `path`; nullptr with `error` set when it cannot.
    static std::unique_ptr<ConsoleSocket> Listen(const std::string& path, ConsoleWaitHooks hooks,
                                                 std::string& error);
    ~ConsoleSocket();
    ConsoleSocket(const ConsoleSocket&) = delete;
    ConsoleSocket& operator=(const ConsoleSocket&) = delete;

    // Takes in new viewers and what viewers sent, appending their keys;
    // sends output that waited. `nowMs` is a monotonic clock in milliseconds
    // (for the lone-ESC timeout of each viewer).
    void Service(long long nowMs, std::vector<PcKey>& keys);
    // True while a viewer has not been shown any frame yet.
    bool WantsFrame() const;
    // Brings every viewer up to `frame`.
    void Render(const ScreenFrame& frame);
    // Sends what waits, giving each viewer at most `timeoutMs` in all; for
    // the last frame before the door ends.
    void Drain(int timeoutMs);

    // Text sent to every viewer before the socket closes (a farewell line).
    void SayGoodbye(std::string_view text);

    const std::string& Path() const { return path_; }
    int Descriptor() const { return listenFd_; }
    size_t ViewerCount() const { return viewers_.size(); }

private:
    struct Viewer;

    ConsoleSocket(std::string path, int fd, dev_t device, ino_t inode, ConsoleWaitHooks hooks);
    void Accept();
    void Read(Viewer& viewer, long long nowMs, std::vector<PcKey>& keys);
    void Send(Viewer& viewer);
    void Drop(Viewer& viewer);
    void RemoveDropped();

    std::string path_;
    int listenFd_;
    dev_t device_;
    ino_t inode_;
    ConsoleWaitHooks hooks_;
    std::vector<std::unique_ptr<Viewer>> viewers_;
};

}  // namespace platform
