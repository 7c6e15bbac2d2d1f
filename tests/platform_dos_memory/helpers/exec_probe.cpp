// A child for the EXEC tests: reports what it was given, one fact a line,
// then ends as its environment asks.
//   ARG n TEXT        each argument after the program's path
//   CWD PATH          the working directory
//   ENV NAME=VALUE    each variable PROBE_SHOW names (comma-separated); ENV NAME- when unset
//   FD n TARGET       each open descriptor and what it refers to
//   SIZE ROWSxCOLUMNS the terminal's size, when standard output is one
// PROBE_WAIT=1: writes READY and waits for a signal; PROBE_EXIT=N: ends with N.
#include <dirent.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("ARG %d %s\n", i, argv[i]);
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) std::printf("CWD %s\n", cwd);
    if (const char* show = std::getenv("PROBE_SHOW")) {
        std::string names = show;
        names += ',';
        for (std::size_t start = 0, end; (end = names.find(',', start)) != std::string::npos; start = end + 1) {
            const std::string name = names.substr(start, end - start);
            const char* value = std::getenv(name.c_str());
            if (value)
                std::printf("ENV %s=%s\n", name.c_str(), value);
            else
                std::printf("ENV %s-\n", name.c_str());
        }
    }
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] == '.' || fd == dirfd(fds)) continue;
            char target[PATH_MAX] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) < 0) target[0] = '?';
            std::printf("FD %d %s\n", fd, target);
        }
        closedir(fds);
    }
    winsize size{};
    if (ioctl(1, TIOCGWINSZ, &size) == 0) std::printf("SIZE %dx%d\n", size.ws_row, size.ws_col);
    std::fflush(stdout);
    if (std::getenv("PROBE_WAIT")) {
        std::printf("READY\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    const char* code = std::getenv("PROBE_EXIT");
    return code ? std::atoi(code) : 0;
}
