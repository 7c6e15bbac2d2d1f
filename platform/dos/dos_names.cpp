// DOS-style names to Linux paths: drive letters through MORVAK_DRIVES, both
// separators, "." and ".." taken lexically (never above the drive's root),
// and each component matched case-insensitively against its directory.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/dos_files_internal.h"

namespace dos {
namespace internal {

std::string_view UntilNul(std::string_view name) {
    return name.substr(0, name.find('\0'));
}

}  // namespace internal

namespace {

using internal::AsciiUpper;
using Components = std::vector<std::string>;

constexpr const char* DRIVES_SETTING = "MORVAK_DRIVES";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Applies one component to a path held as components: "." stays, ".." goes
// up but never below `floor` components (a drive's root), empty ones (from
// doubled separators) vanish.
void AppendComponent(Components& parts, std::string_view component, std::size_t floor) {
    if (component.empty() || component == ".") return;
    if (component == "..") {
        if (parts.size() > floor) parts.pop_back();
        return;
    }
    parts.emplace_back(component);
}

void AppendPath(Components& parts, std::string_view path, std::size_t floor) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || IsSeparator(path[i])) {
            AppendComponent(parts, path.substr(start, i - start), floor);
            start = i + 1;
        }
    }
}

std::string JoinAbsolute(const Components& parts, std::size_t count) {
    if (count == 0) return "/";
    std::string path;
    for (std::size_t i = 0; i < count; ++i) path += "/" + parts[i];
    return path;
}

// The current directory as components; empty (the root) when it cannot be
// read, which only happens once it was removed - names then resolve as if
// from the root, where a missing file is reported the usual way.
Components CurrentDirectory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    Components parts;
    AppendPath(parts, buffer.data(), 0);
    return parts;
}

// One entry of MORVAK_DRIVES: a letter and its Linux directory as written.
struct DriveEntry {
    char letter;
    std::string path;
};

// Reads MORVAK_DRIVES: entries "L=path" separated by ";", blanks around an
// entry, its letter and its path ignored, empty entries (";;", a final ";")
// allowed. What cannot be read is described in `problem` (the first fault
// only) and left out of the result, so the names still resolve by what could
// be read; the program refuses such a setting before it starts (CheckDrivesSetting).
std::vector<DriveEntry> ReadDrivesSetting(std::string_view setting, std::string& problem) {
    std::vector<DriveEntry> entries;
    auto complain = [&](const std::string& text) {
        if (problem.empty()) problem = text;
    };
    while (!setting.empty()) {
        const std::size_t end = setting.find(';');
        const std::string_view entry = Trimmed(setting.substr(0, end));
        setting = (end == std::string_view::npos) ? std::string_view() : setting.substr(end + 1);
        if (entry.empty()) continue;
        const std::size_t equals = entry.find('=');
        const std::string_view letterText = Trimmed(entry.substr(0, equals));
        const char letter = letterText.size() == 1 ? AsciiUpper(letterText[0]) : '\0';
        if (equals == std::string_view::npos || letter < 'A' || letter > 'Z') {
            complain("\"" + std::string(entry) + "\" is not LETTER=PATH");
            continue;
        }
        const std::string path(Trimmed(entry.substr(equals + 1)));
        if (path.empty()) {
            complain(std::string("drive ") + letter + " has no path");
            continue;
        }
        bool repeated = false;
        for (const DriveEntry& earlier : entries) repeated = repeated || earlier.letter == letter;
        if (repeated) {
            complain(std::string("drive ") + letter + " is mapped twice");
            continue;
        }
        entries.push_back({letter, path});
    }
    return entries;
}

Components AsComponents(const std::string& path) {
    Components root = (path.front() == '/') ? Components() : CurrentDirectory();
    AppendPath(root, path, 0);
    return root;
}

const char* DrivesSetting() { return std::getenv(DRIVES_SETTING); }

// The Linux directory MORVAK_DRIVES maps `letter` to, as components; a
// relative path is taken from the current directory.
std::optional<Components> MappedDriveRoot(char letter) {
    const char* setting = DrivesSetting();
    if (setting == nullptr) return std::nullopt;
    std::string ignored;
    for (const DriveEntry& entry : ReadDrivesSetting(setting, ignored)) {
        if (entry.letter == AsciiUpper(letter)) return AsComponents(entry.path);
    }
    return std::nullopt;
}

bool StartsWith(const Components& whole, const Components& prefix) {
    if (prefix.size() > whole.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (whole[i] != prefix[i]) return false;
    }
    return true;
}

// Where a name starts: the components it is taken from and the floor ".."
// cannot go below.
struct Start {
    Components parts;
    std::size_t floor = 0;
};

// A mapped drive's current directory is the process's one when that lies on
// the drive, else the drive's root (DOS keeps one per drive; here there is
// only the process's).
std::optional<Start> StartOf(std::string_view& name) {
    const bool hasDrive = name.size() >= 2 && name[1] == ':' &&
                          ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    std::optional<Components> root;
    if (hasDrive) {
        root = MappedDriveRoot(name[0]);
        // With drives mapped, a letter the setting does not name is no drive.
        if (!root && DrivesSetting() != nullptr) return std::nullopt;
        name.remove_prefix(2);
    }
    const bool absolute = !name.empty() && IsSeparator(name.front());
    if (!root) return Start{absolute ? Components() : CurrentDirectory(), 0};
    const std::size_t floor = root->size();
    if (absolute) return Start{std::move(*root), floor};
    Components current = CurrentDirectory();
    if (StartsWith(current, *root)) return Start{std::move(current), floor};
    return Start{std::move(*root), floor};
}

// The directory entry in `directory` that `component` names: the exact
// spelling when it exists, else the first in byte order of the names that
// differ from it only in ASCII case.
std::optional<std::string> MatchEntry(const std::string& directory, const std::string& component) {
    struct stat status;
    const std::string exact = (directory == "/" ? "" : directory) + "/" + component;
    if (lstat(exact.c_str(), &status) == 0) return component;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = readdir(listing)) {
        const std::string_view entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        if (internal::EqualsIgnoringCase(entryName, component) && (!best || entryName < *best)) {
            best = std::string(entryName);
        }
    }
    closedir(listing);
    return best;
}

}  // namespace

uint16_t ResolveDosName(std::string_view name, std::string& path) {
    name = internal::UntilNul(name);
    std::optional<Start> found = StartOf(name);
    if (!found) {
        path.clear();
        return DOS_INVALID_DRIVE;
    }
    Start& start = *found;
    Components parts = std::move(start.parts);
    const std::size_t given = parts.size();
    // The components the start supplies are Linux spellings already; the
    // ones ".." leaves of them stay as they are.
    std::size_t settled = given;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            AppendComponent(parts, name.substr(begin, i - begin), start.floor);
            if (parts.size() < settled) settled = parts.size();
            begin = i + 1;
        }
    }
    for (std::size_t i = settled; i < parts.size(); ++i) {
        const std::optional<std::string> entry = MatchEntry(JoinAbsolute(parts, i), parts[i]);
        if (!entry) break;  // the rest cannot exist; it stays as written
        parts[i] = *entry;
    }
    path = JoinAbsolute(parts, parts.size());
    return DOS_OK;
}

std::string ResolveDosName(std::string_view name) {
    std::string path;
    ResolveDosName(name, path);
    return path;
}

bool CheckDrivesSetting(std::string& problem) {
    problem.clear();
    const char* setting = DrivesSetting();
    if (setting == nullptr) return true;
    for (const DriveEntry& entry : ReadDrivesSetting(setting, problem)) {
        if (!problem.empty()) break;
        const Components root = AsComponents(entry.path);
        const std::string directory = JoinAbsolute(root, root.size());
        struct stat status;
        if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            problem = std::string("drive ") + entry.letter + ": " + directory + " is not a directory";
    }
    return problem.empty();
}

}  // namespace dos
