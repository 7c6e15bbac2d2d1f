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

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsIgnoringCase(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (AsciiUpper(left[i]) != AsciiUpper(right[i])) return false;
    }
    return true;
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

// The Linux directory MORVAK_DRIVES maps `letter` to, as components.
// Entries are "L=path" separated by ";"; blanks around them are ignored, a
// relative path is taken from the current directory, malformed entries are
// skipped and the first entry for a letter counts.
std::optional<Components> MappedDriveRoot(char letter) {
    const char* setting = std::getenv(DRIVES_SETTING);
    if (setting == nullptr) return std::nullopt;
    std::string_view rest(setting);
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string_view entry = Trimmed(rest.substr(0, end));
        rest = (end == std::string_view::npos) ? std::string_view() : rest.substr(end + 1);
        if (entry.size() < 3 || entry[1] != '=' || AsciiUpper(entry[0]) != AsciiUpper(letter)) continue;
        const std::string_view path = Trimmed(entry.substr(2));
        if (path.empty()) continue;
        Components root = (path.front() == '/') ? Components() : CurrentDirectory();
        AppendPath(root, path, 0);
        return root;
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
Start StartOf(std::string_view& name) {
    const bool hasDrive = name.size() >= 2 && name[1] == ':' &&
                          ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    std::optional<Components> root;
    if (hasDrive) {
        root = MappedDriveRoot(name[0]);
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

std::string ResolveDosName(std::string_view name) {
    name = internal::UntilNul(name);
    Start start = StartOf(name);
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
    return JoinAbsolute(parts, parts.size());
}

}  // namespace dos
