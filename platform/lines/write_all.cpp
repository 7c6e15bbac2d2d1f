/*
 * Loops over write(), advancing past each partial write, until nothing is left or an error ends
 * it.
 */
#include "platform/lines/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool WriteAll(int descriptor, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(descriptor, bytes, length);
        if (written > 0) {
            bytes += written;
            length -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            // No timeout, so this can block indefinitely; poll()'s result is ignored because the
            // next write() reports a hang-up.
            struct pollfd wait{descriptor, POLLOUT, 0};
            ::poll(&wait, 1, -1);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace platform
