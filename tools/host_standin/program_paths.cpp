#include "tools/host_standin/program_paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "tools/host_standin/standin_failure.h"

namespace standin {

std::string AbsolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) Fail("no such file or directory: " + path);
    return resolved;
}

std::string DoorProgram(const std::string& door) {
    if (door.find('/') != std::string::npos) return AbsolutePath(door);
    const char* path = std::getenv("PATH");
    std::string_view entries = path != nullptr ? path : "";
    while (path != nullptr) {
        const std::size_t end = entries.find(':');
        const std::string directory(entries.substr(0, end));
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + door;
        struct stat found {};
        if (stat(candidate.c_str(), &found) == 0 && S_ISREG(found.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return AbsolutePath(candidate);
        if (end == std::string_view::npos) break;
        entries.remove_prefix(end + 1);
    }
    Fail("--door " + door + ": no such program on the PATH");
}

}  // namespace standin
