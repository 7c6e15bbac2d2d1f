#include "platform/lines/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// The slave is opened once to make it raw; closing it again also puts the
// master into the hung-up state that says "no caller yet".
bool MakeSlaveRaw(const std::string& path, std::string& error) {
    const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    termios mode{};
    ::tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
    ::close(slave);
    return true;
}

bool MasterHungUp(int master) {
    struct pollfd probe{master, POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP) != 0;
}

}  // namespace

std::unique_ptr<PtyLine> PtyLine::Open(const std::string& linkPath, bool paced, std::string& error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) {
            ::close(master);
        }
        return nullptr;
    }
    std::unique_ptr<PtyLine> line(new PtyLine(paced));
    line->masterFd_ = master;
    line->slavePath_ = name;
    if (!MakeSlaveRaw(line->slavePath_, error)) {
        return nullptr;
    }
    if (!linkPath.empty()) {
        ::unlink(linkPath.c_str());
        if (::symlink(name, linkPath.c_str()) != 0) {
            error = linkPath + ": " + std::strerror(errno);
            return nullptr;
        }
        line->linkPath_ = linkPath;
    }
    std::fprintf(stderr, "line: %s\n", line->Describe().c_str());
    return line;
}

void PtyLine::Advance() {
    if (link_ == Link::Up && inputEnded_) {
        ConnectionLost();
    }
    if (link_ == Link::Waiting && masterFd_ >= 0 && !MasterHungUp(masterFd_)) {
        ConnectionUp(masterFd_, masterFd_);
    }
}

// The caller closed the slave: back to waiting for the next one. The master
// stays open, so bytes written now would wait for that caller; none are.
void PtyLine::ConnectionLost() {
    output_.Clear();
    inputEnded_ = false;
    link_ = Link::Waiting;
}

void PtyLine::EndConnection() {
    CloseDescriptors();
    masterFd_ = -1;
    RemoveLink();
}

// What the master wrote waits in the slave's input queue until the caller
// reads it; closing the master earlier would throw it away.
void PtyLine::WaitUntilCallerHasRead(int timeoutMs) {
    if (masterFd_ < 0 || MasterHungUp(masterFd_)) {
        return;
    }
    const int slave = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        return;
    }
    // The slave's queue can look empty for a moment while the kernel moves
    // the next piece along, so it must stay empty for a few looks.
    constexpr int LOOK_MS = 5, EMPTY_LOOKS = 4;
    int emptyLooks = 0;
    for (int waited = 0; waited < timeoutMs && emptyLooks < EMPTY_LOOKS; waited += LOOK_MS) {
        int unread = 0;
        if (::ioctl(slave, FIONREAD, &unread) != 0) {
            break;
        }
        emptyLooks = unread == 0 ? emptyLooks + 1 : 0;
        ::usleep(LOOK_MS * 1000);
    }
    ::close(slave);
}

void PtyLine::RemoveLink() {
    if (!linkPath_.empty()) {
        ::unlink(linkPath_.c_str());
        linkPath_.clear();
    }
}

PtyLine::~PtyLine() {
    if (link_ == Link::Up || link_ == Link::Draining) {
        DrainFor(HANGUP_DRAIN_MS);
        WaitUntilCallerHasRead(HANGUP_DRAIN_MS);
    }
    if (masterFd_ >= 0) {
        ::close(masterFd_);
    }
    inFd_ = outFd_ = masterFd_ = -1;
    RemoveLink();
}

std::string PtyLine::Describe() const {
    return "pty:" + slavePath_ + (linkPath_.empty() ? "" : " (link " + linkPath_ + ")");
}

}  // namespace platform
