// DOS directory search on Linux: 8.3 wildcard matching on names split at
// their last dot, DOS attributes from the file's type, name and permission
// bits, and the packed date and time of its modification (local time). The
// record also keeps what identifies the directory and the entry found, so
// the entry can be opened as itself (OpenFound, in dos_files.cpp).

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/dos_files_internal.h"

namespace dos {
namespace {

using internal::AsciiUpper;

constexpr uint8_t FILE_EXISTS_ATTRIBUTES = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
constexpr uint8_t SPECIAL_ATTRIBUTES = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;
constexpr uint32_t LARGEST_SIZE = 0xFFFFFFFF;
constexpr int FIRST_DOS_YEAR = 1980;
constexpr int LAST_DOS_YEAR = 2107;

struct NameParts {
    std::string_view name;
    std::string_view extension;
};

// Splits at the last dot; a leading dot belongs to the name (".profile" has
// no extension), so "*" finds it like any name without one.
NameParts SplitAtLastDot(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {fileName, {}};
    return {fileName.substr(0, dot), fileName.substr(dot + 1)};
}

// One part (name or extension) against its mask, the way DOS compares the
// blank-padded fields: "*" matches the rest of the part, "?" any character
// or the padding after the end, anything else itself (ASCII case ignored).
bool PartMatches(std::string_view mask, std::string_view part) {
    for (std::size_t i = 0;; ++i) {
        if (i == mask.size()) return i >= part.size();
        if (mask[i] == '*') return true;
        if (mask[i] == '?') continue;
        if (i >= part.size() || AsciiUpper(mask[i]) != AsciiUpper(part[i])) return false;
    }
}

bool MaskMatches(std::string_view mask, std::string_view fileName) {
    const NameParts maskParts = SplitAtLastDot(mask);
    const NameParts nameParts = SplitAtLastDot(fileName);
    return PartMatches(maskParts.name, nameParts.name) && PartMatches(maskParts.extension, nameParts.extension);
}

uint8_t AttributesOf(std::string_view fileName, const struct stat& status) {
    uint8_t attributes = 0;
    if (S_ISDIR(status.st_mode)) attributes |= ATTR_DIRECTORY;
    else if (!S_ISREG(status.st_mode)) attributes |= ATTR_SYSTEM;
    if (fileName.front() == '.') attributes |= ATTR_HIDDEN;
    if ((status.st_mode & 0222) == 0) attributes |= ATTR_READ_ONLY;
    return attributes;
}

// Directories, hidden and system entries only when asked for; plain files,
// read-only or not, always.
bool Wanted(uint8_t attributes, uint8_t wanted) {
    return (attributes & SPECIAL_ATTRIBUTES & ~wanted) == 0;
}

// DOS keeps 1980 to 2107; earlier times show as its first moment, later
// ones as its last.
void PackTimestamp(time_t modified, uint16_t& date, uint16_t& time) {
    struct tm local = {};
    if (localtime_r(&modified, &local) == nullptr || local.tm_year + 1900 < FIRST_DOS_YEAR) {
        date = (1 << 5) | 1;
        time = 0;
        return;
    }
    if (local.tm_year + 1900 > LAST_DOS_YEAR) {
        date = static_cast<uint16_t>(((LAST_DOS_YEAR - FIRST_DOS_YEAR) << 9) | (12 << 5) | 31);
        time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    date = static_cast<uint16_t>(((local.tm_year + 1900 - FIRST_DOS_YEAR) << 9) | ((local.tm_mon + 1) << 5) |
                                 local.tm_mday);
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
    time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
}

SearchRecord::Identity IdentityOf(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

void Describe(SearchRecord& record, const std::string& fileName, const struct stat& status) {
    record.name = fileName;
    record.attribute = AttributesOf(fileName, status);
    record.size = S_ISREG(status.st_mode)
                      ? static_cast<uint32_t>(status.st_size > LARGEST_SIZE ? LARGEST_SIZE : status.st_size)
                      : 0;
    PackTimestamp(status.st_mtime, record.date, record.time);
    record.modified = static_cast<int64_t>(status.st_mtime);
    record.entryIdentity = IdentityOf(status);
}

// Whether another of the directory's names equals `fileName` but for ASCII case.
bool HasCaseTwin(const std::vector<std::string>& names, const std::string& fileName) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& other) {
        return other != fileName && internal::EqualsIgnoringCase(other, fileName);
    });
}

// The first entry after `after` (byte order) that matches the search.
uint16_t FindAfter(SearchRecord& record, const std::optional<std::string>& after) {
    DIR* listing = opendir(record.directory.c_str());
    if (listing == nullptr) return DOS_PATH_NOT_FOUND;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        std::string fileName(entry->d_name);
        if (fileName != "." && fileName != "..") names.push_back(std::move(fileName));
    }
    closedir(listing);
    std::optional<std::string> best;
    struct stat bestStatus = {};
    const std::string base = record.directory == "/" ? "" : record.directory;
    for (const std::string& fileName : names) {
        if ((after && fileName <= *after) || (best && fileName >= *best)) continue;
        if (!MaskMatches(record.pattern, fileName)) continue;
        struct stat status;
        if (stat((base + "/" + fileName).c_str(), &status) != 0) continue;  // a dangling link
        if (!Wanted(AttributesOf(fileName, status), record.wanted)) continue;
        best = fileName;
        bestStatus = status;
    }
    if (!best) return DOS_NO_MORE_FILES;
    Describe(record, *best, bestStatus);
    struct stat linkStatus;
    record.entryIsLink = lstat((base + "/" + *best).c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode);
    record.caseTwin = HasCaseTwin(names, *best);
    ++record.next;
    return DOS_OK;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

uint16_t FindFirst(std::string_view mask, uint8_t attributes, SearchRecord& record) {
    record = SearchRecord{};
    mask = internal::UntilNul(mask);
    std::size_t split = mask.size();
    while (split > 0 && !IsSeparator(mask[split - 1]) && !(split == 2 && mask[1] == ':')) --split;
    if (const uint16_t error = ResolveDosName(mask.substr(0, split), record.directory); error != DOS_OK) return error;
    record.pattern = std::string(mask.substr(split));
    record.wanted = attributes;
    struct stat status;
    if (stat(record.directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return DOS_PATH_NOT_FOUND;
    record.directoryIdentity = IdentityOf(status);
    // There are no volume labels to find, and an empty name matches nothing.
    if ((attributes & ATTR_VOLUME) || record.pattern.empty()) return DOS_NO_MORE_FILES;
    return FindAfter(record, std::nullopt);
}

uint16_t FindNext(SearchRecord& record) {
    if (record.next == 0) return DOS_NO_MORE_FILES;
    return FindAfter(record, record.name);
}

bool FileExists(std::string_view name) {
    SearchRecord record;
    return FindFirst(name, FILE_EXISTS_ATTRIBUTES, record) == DOS_OK;
}

}  // namespace dos
