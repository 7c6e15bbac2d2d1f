#include "tools/host_standin/door_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace standin {

namespace {

constexpr std::size_t RELAY_HOLD = 65536;

// Sends what `fd` takes now of `bytes` and drops it from the front;
// false when the other side is gone.
bool TakeSent(int fd, std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return true;
    const ssize_t put = send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put > 0) bytes.erase(bytes.begin(), bytes.begin() + put);
    return put >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

void RelayCallToDoor(TelnetCaller& caller, int door) {
    const int socket = caller.Socket();
    platform::TelnetCodec& codec = caller.Codec();
    std::vector<uint8_t> toDoor = caller.TakeTyped(), toCaller;
    bool callerOpen = true, doorOpen = true, doorInputEnded = false;
    while (doorOpen) {
        pollfd fds[2] = {{door, static_cast<short>((toCaller.size() < RELAY_HOLD ? POLLIN : 0) |
                                                   (toDoor.empty() ? 0 : POLLOUT)), 0},
                         {callerOpen ? socket : -1,
                          static_cast<short>((toDoor.size() < RELAY_HOLD ? POLLIN : 0) |
                                             (toCaller.empty() ? 0 : POLLOUT)), 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            uint8_t buffer[4096];
            const ssize_t got = read(socket, buffer, sizeof buffer);
            if (got > 0) {
                codec.Decode(buffer, static_cast<std::size_t>(got), toDoor, toCaller);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                callerOpen = false;
                toCaller.clear();
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            uint8_t buffer[4096];
            const ssize_t got = read(door, buffer, sizeof buffer);
            if (got > 0) codec.Encode(buffer, static_cast<std::size_t>(got), toCaller);
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) doorOpen = false;
        }
        if (!TakeSent(door, toDoor)) toDoor.clear();
        if (callerOpen && !TakeSent(socket, toCaller)) callerOpen = false, toCaller.clear();
        if (!callerOpen && toDoor.empty() && !doorInputEnded) {
            shutdown(door, SHUT_WR);   // the door's input ends
            doorInputEnded = true;
        }
    }
    if (callerOpen) caller.SendWire(toCaller);
}

}  // namespace standin
