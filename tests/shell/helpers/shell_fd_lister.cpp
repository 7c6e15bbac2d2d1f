// A child for the shell tests: prints the descriptors it was started with,
// one a line, each with what it is open on ("0 /dev/pts/3"), leaving out the
// one it reads the list through.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return 1;
    const int own = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::atoi(name.c_str()) == own) continue;
        char target[512] = {};
        const ssize_t length = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
        std::printf("%s %s\n", name.c_str(), length > 0 ? target : "?");
    }
    closedir(listing);
    return 0;
}
