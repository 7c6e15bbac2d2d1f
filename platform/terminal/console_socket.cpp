#include "platform/terminal/console_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Auto-wrap off, so drawing the bottom-right cell never scrolls the viewer.
constexpr std::string_view VIEWER_START = "\x1b[?7l";
// Colours reset, cursor shown, auto-wrap back on.
constexpr std::string_view VIEWER_END = "\x1b[0m\x1b[?25h\x1b[?7h";
constexpr int LISTEN_BACKLOG = 8;
constexpr size_t READ_CHUNK = 4096;

sockaddr_un SocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
}

std::string Reason(const char* what) {
    return std::string(what) + " (" + std::strerror(errno) + ")";
}

// Clears the way for a new socket at `path`: nothing there, or a socket
// file nobody listens on any more.
bool ClearStaleSocket(const std::string& path, std::string& error) {
    struct stat existing;
    if (::lstat(path.c_str(), &existing) != 0) {
        return errno == ENOENT || (error = Reason("cannot look at the path"), false);
    }
    if (!S_ISSOCK(existing.st_mode)) {
        error = "the path exists and is not a socket";
        return false;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        error = Reason("cannot make a socket");
        return false;
    }
    const sockaddr_un address = SocketAddress(path);
    const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                      errno != ECONNREFUSED;
    ::close(probe);
    if (live) {
        error = "another program listens on it";
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        error = Reason("cannot remove the old socket");
        return false;
    }
    return true;
}

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

struct ConsoleSocket::Viewer {
    int fd = -1;
    std::string output;            // bytes not yet taken by the kernel
    size_t sent = 0;               // of `output`
    TerminalRenderer renderer;
    ViewerInputDecoder input;
    long long lastByteAt = 0;
    bool framed = false;           // has been shown a frame
    bool dropped = false;

    explicit Viewer(int descriptor)
        : fd(descriptor), renderer([this](std::string_view bytes) { output.append(bytes); }) {
        renderer.SetTerminalSize(DEFAULT_VIEWER_COLUMNS, DEFAULT_VIEWER_ROWS);
        output.append(VIEWER_START);
    }
    size_t Backlog() const { return output.size() - sent; }
};

std::unique_ptr<ConsoleSocket> ConsoleSocket::Listen(const std::string& path, ConsoleWaitHooks hooks,
                                                     std::string& error) {
    if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        error = "the socket path is empty or too long";
        return nullptr;
    }
    if (!ClearStaleSocket(path, error)) {
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Reason("cannot make a socket");
        return nullptr;
    }
    const sockaddr_un address = SocketAddress(path);
    // The file is born 0600: no moment in which another user could connect.
    const mode_t previousMask = ::umask(0177);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int bindErrno = errno;
    ::umask(previousMask);
    struct stat made;
    if (!bound) {
        errno = bindErrno;
        error = Reason("cannot bind");
    } else if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &made) != 0) {
        error = Reason("cannot set the socket's mode");
    } else if (::listen(fd, LISTEN_BACKLOG) != 0) {
        error = Reason("cannot listen");
    } else {
        if (hooks.watch != nullptr) hooks.watch(fd);
        return std::unique_ptr<ConsoleSocket>(new ConsoleSocket(path, fd, made.st_dev, made.st_ino, hooks));
    }
    ::close(fd);
    if (bound) ::unlink(path.c_str());
    return nullptr;
}

ConsoleSocket::ConsoleSocket(std::string path, int fd, dev_t device, ino_t inode, ConsoleWaitHooks hooks)
    : path_(std::move(path)), listenFd_(fd), device_(device), inode_(inode), hooks_(hooks) {}

ConsoleSocket::~ConsoleSocket() {
    for (auto& viewer : viewers_) {
        Drop(*viewer);
    }
    viewers_.clear();
    if (hooks_.unwatch != nullptr) hooks_.unwatch(listenFd_);
    ::close(listenFd_);
    // Only our own file: a newer door may have replaced a socket it found dead.
    struct stat now;
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

void ConsoleSocket::Accept() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;                                 // nobody more waiting (or a transient error)
        }
        if (viewers_.size() >= static_cast<size_t>(MAX_VIEWERS)) {
            static constexpr char FULL[] = "Too many viewers are attached.\r\n";
            (void)!::send(fd, FULL, sizeof FULL - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        viewers_.push_back(std::make_unique<Viewer>(fd));
        if (hooks_.watch != nullptr) hooks_.watch(fd);
    }
}

void ConsoleSocket::Read(Viewer& viewer, long long nowMs, std::vector<PcKey>& keys) {
    uint8_t bytes[READ_CHUNK];
    const ssize_t count = ::recv(viewer.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (count == 0 || (count < 0 && !WouldBlock() && errno != EINTR)) {
        Drop(viewer);                               // the viewer detached
        return;
    }
    if (count < 0) {
        return;
    }
    viewer.input.Feed(bytes, static_cast<size_t>(count), keys);
    ViewerSize size;
    if (viewer.input.TakeSize(size) && size.columns > 0 && size.rows > 0) {
        viewer.renderer.SetTerminalSize(size.columns, size.rows);
        viewer.framed = false;                      // a new size: a whole screen again
    }
    viewer.lastByteAt = nowMs;
}

void ConsoleSocket::Send(Viewer& viewer) {
    while (!viewer.dropped && viewer.Backlog() > 0) {
        const ssize_t written = ::send(viewer.fd, viewer.output.data() + viewer.sent, viewer.Backlog(),
                                       MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written > 0) {
            viewer.sent += static_cast<size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && WouldBlock()) {
            break;
        } else {
            Drop(viewer);
            return;
        }
    }
    if (viewer.Backlog() == 0) {
        viewer.output.clear();
        viewer.sent = 0;
    } else if (viewer.Backlog() > MAX_VIEWER_BACKLOG) {
        Drop(viewer);                               // it stopped reading
    } else if (viewer.sent > MAX_VIEWER_BACKLOG) {
        viewer.output.erase(0, viewer.sent);
        viewer.sent = 0;
    }
}

void ConsoleSocket::Drop(Viewer& viewer) {
    if (viewer.dropped) {
        return;
    }
    viewer.dropped = true;
    if (hooks_.unwatch != nullptr) hooks_.unwatch(viewer.fd);
    ::close(viewer.fd);
    viewer.fd = -1;
}

void ConsoleSocket::RemoveDropped() {
    viewers_.erase(std::remove_if(viewers_.begin(), viewers_.end(), [](const auto& viewer) { return viewer->dropped; }),
                   viewers_.end());
}

void ConsoleSocket::Service(long long nowMs, std::vector<PcKey>& keys) {
    // One look at every descriptor; only the ready ones are read.
    std::vector<pollfd> waits;
    waits.reserve(viewers_.size() + 1);
    waits.push_back({listenFd_, POLLIN, 0});
    for (const auto& viewer : viewers_) {
        waits.push_back({viewer->fd, POLLIN, 0});
    }
    if (::poll(waits.data(), waits.size(), 0) > 0) {
        for (size_t i = 1; i < waits.size(); ++i) {
            if (waits[i].revents != 0) {
                Read(*viewers_[i - 1], nowMs, keys);
            }
        }
        if (waits[0].revents & POLLIN) {
            Accept();
        }
    }
    for (auto& viewer : viewers_) {
        if (!viewer->dropped && viewer->input.Pending() && nowMs - viewer->lastByteAt >= ESCAPE_TIMEOUT_MS) {
            viewer->input.Flush(keys);
        }
        if (!viewer->dropped) {
            Send(*viewer);
        }
    }
    RemoveDropped();
}

bool ConsoleSocket::WantsFrame() const {
    return std::any_of(viewers_.begin(), viewers_.end(), [](const auto& viewer) { return !viewer->framed; });
}

void ConsoleSocket::Render(const ScreenFrame& frame) {
    for (auto& viewer : viewers_) {
        if (!viewer->framed) {
            viewer->renderer.Invalidate();
            viewer->framed = true;
        }
        // A bell rings once, where it happened: a viewer that just attached
        // does not hear earlier ones.
        viewer->renderer.Render(frame);
        Send(*viewer);
    }
    RemoveDropped();
}

void ConsoleSocket::SayGoodbye(std::string_view text) {
    for (auto& viewer : viewers_) {
        viewer->output.append(VIEWER_END);
        viewer->output.append(text);
    }
}

void ConsoleSocket::Drain(int timeoutMs) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        std::vector<pollfd> waits;
        for (auto& viewer : viewers_) {
            Send(*viewer);
            if (!viewer->dropped && viewer->Backlog() > 0) {
                waits.push_back({viewer->fd, POLLOUT, 0});
            }
        }
        RemoveDropped();
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1'000'000;
        if (waits.empty() || spent >= timeoutMs) {
            return;
        }
        ::poll(waits.data(), waits.size(), static_cast<int>(timeoutMs - spent));
    }
}

}  // namespace platform
