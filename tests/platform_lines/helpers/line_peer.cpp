// The far end of a pty line in the tests, as a process of its own: opens the
// slave, makes it raw, and then
//   line_peer PATH send COUNT SEED    writes the pattern, then waits for EOF
//   line_peer PATH receive COUNT      reads COUNT bytes, prints their hash
//   line_peer PATH echo               copies everything back until EOF
//   line_peer PATH hold MILLISECONDS  keeps the slave open, then exits
// and prints "ready" on standard output once the slave is open.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/platform_lines/line_peer_actions.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: line_peer PATH send|receive|echo|hold ...\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    termios mode{};
    ::tcgetattr(fd, &mode);
    cfmakeraw(&mode);
    ::tcsetattr(fd, TCSANOW, &mode);
    std::printf("ready\n");
    std::fflush(stdout);
    const char* action = argv[2];
    if (std::strcmp(action, "send") == 0 && argc == 5) {
        const auto bytes = line_test::Pattern(std::strtoul(argv[3], nullptr, 10), static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
        line_test::WriteAll(fd, bytes.data(), bytes.size());
        uint8_t ignored[256];
        while (::read(fd, ignored, sizeof ignored) > 0) {
        }
    } else if (std::strcmp(action, "receive") == 0 && argc == 4) {
        const auto got = line_test::ReceiveData(fd, std::strtoul(argv[3], nullptr, 10), false);
        std::printf("%zu %016" PRIx64 "\n", got.dataCount, got.hash);
    } else if (std::strcmp(action, "echo") == 0) {
        line_test::Echo(fd);
    } else if (std::strcmp(action, "hold") == 0 && argc == 4) {
        ::usleep(static_cast<useconds_t>(std::atoi(argv[3])) * 1000);
    } else {
        std::fprintf(stderr, "line_peer: bad arguments\n");
        return 2;
    }
    ::close(fd);
    return 0;
}
