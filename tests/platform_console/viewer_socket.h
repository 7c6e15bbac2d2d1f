// A test's side of a console socket: a viewer connects, reads what it has
// been sent, and types keys.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace console_test {

// A viewer connected to the socket at `path`.
inline int Attach(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    return fd;
}

// Everything the viewer has been sent so far (the door's side has already
// written it: Unix sockets deliver at once).
inline std::string Received(int fd) {
    std::string bytes;
    char buffer[65536];
    ssize_t got;
    while ((got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

// The viewer types `keys` (in one write, as a terminal sends a key's sequence).
inline void Type(int fd, const std::string& keys) {
    ASSERT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

}  // namespace console_test
