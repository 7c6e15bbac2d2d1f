#include "tools/host_standin/sysop_shell_settings.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tools/host_standin/program_paths.h"
#include "tools/host_standin/standin_failure.h"

namespace standin {

namespace {

constexpr std::size_t DOS_DIRECTORY_LIMIT = 66;
constexpr std::size_t DOS_NAME_LIMIT = 8, DOS_EXTENSION_LIMIT = 3;
constexpr const char* SAMPLE_PROCESSOR_PLACES[] = {
    "/../../samples/dos/COMMAND.COM",               // BUILD/host_standin in the source tree
    "/../share/vemo_rx/samples/dos/COMMAND.COM",    // PREFIX/bin/host_standin
};

// The sample launcher beside this program; empty when neither place has it.
std::string SampleCommandProcessor() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    const std::string program(self, static_cast<std::size_t>(length));
    const std::string folder = program.substr(0, program.rfind('/'));
    char resolved[PATH_MAX];
    for (const char* place : SAMPLE_PROCESSOR_PLACES)
        if (realpath((folder + place).c_str(), resolved) != nullptr && access(resolved, X_OK) == 0) return resolved;
    return "";
}

// The DOS form of an absolute Linux path on the Linux root ("\srv\COMMAND.COM"),
// or empty with `why` set when DOS cannot name it as a command processor.
std::string DosNameOf(const std::string& path, std::string& why) {
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1), folder = path.substr(0, slash + 1);
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > DOS_NAME_LIMIT || extension.size() > DOS_EXTENSION_LIMIT ||
        extension.find('.') != std::string::npos) {
        why = "its name " + name + " is no DOS name (at most 8 characters, a dot and 3)";
    } else if (folder.size() > DOS_DIRECTORY_LIMIT) {
        why = "its folder's path is longer than the " + std::to_string(DOS_DIRECTORY_LIMIT) + " characters DOS takes";
    } else if (path.find_first_of(" \t;,=+\"[]|<>") != std::string::npos) {
        why = "its path holds a character that ends a DOS name";
    }
    if (!why.empty()) return "";
    std::string dos = path;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    return dos;
}

}  // namespace

// DOS_COMSPEC and DOS_PATH for the doors. A --comspec that cannot serve
// stops the program; a missing sample only leaves the shell without one,
// and says so.
std::vector<std::pair<std::string, std::string>> ShellSettings(const std::string& given) {
    if (given.empty() && (std::getenv("DOS_COMSPEC") != nullptr || std::getenv("COMSPEC") != nullptr)) return {};
    std::string processor = given.empty() ? SampleCommandProcessor() : AbsolutePath(given);
    if (processor.empty()) {
        std::fprintf(stderr, "host_standin: no sample COMMAND.COM beside this program: the sysop's shell (Alt-J) "
                             "has no command processor (give --comspec PATH)\n");
        return {};
    }
    if (access(processor.c_str(), X_OK) != 0) Fail("--comspec " + processor + " is not an executable file");
    std::string why;
    const std::string dosName = DosNameOf(processor, why);
    if (dosName.empty()) {
        if (!given.empty()) Fail("--comspec " + processor + ": " + why);
        std::fprintf(stderr, "host_standin: the sample %s cannot be the sysop's command processor: %s "
                             "(give --comspec PATH)\n", processor.c_str(), why.c_str());
        return {};
    }
    std::vector<std::pair<std::string, std::string>> settings = {{"DOS_COMSPEC", dosName}};
    const std::size_t folderEnd = dosName.rfind('\\');
    if (std::getenv("DOS_PATH") == nullptr) settings.emplace_back("DOS_PATH", dosName.substr(0, std::max<std::size_t>(folderEnd, 1)));
    return settings;
}

}  // namespace standin
