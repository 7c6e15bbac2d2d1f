// ExpandPath resolves the directory part by changing into it and reading the
// DOS current directory back, so "." and ".." and drive-relative names mean
// what they mean to DOS; FindProgram tries the extensions and the PATH.

#include "shell/program_search.h"

#include <string>

#include "base/ascii_case.h"
#include "platform/dos/directories.h"
#include "platform/dos/dos_files.h"
#include "shell/environment_copy.h"

namespace {

// Turns a name as the caller wrote it into a full DOS name and decides whether it is a program.
// FindProgram expands the name once to reject bad names and collect flags, then hands candidates
// to TryCandidate, which runs ExpandPath again on them and accepts existing files only. The PATH
// entries come last, and only for a name with neither drive nor directory. Negative results are
// errors throughout; the others are flag words from ExpandPath and program kinds from FindProgram.
constexpr std::size_t NAME_LIMIT = 8;
constexpr std::size_t EXTENSION_LIMIT = 4;  // with the dot
constexpr const char* PROGRAM_EXTENSIONS[] = {".COM", ".EXE", ".BAT"};

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The drive prefix of DOS names on `drive` ("C:", or nothing for the root).
std::string DrivePrefix(char drive) { return drive ? std::string{drive, ':'} : std::string(); }

// The full directory ("\" ... "\") of `directoryPart` on `drive`, found by
// changing into it; the current directory is put back.
int ResolveDirectory(char drive, const std::string& directoryPart, std::string& full) {
    // `before` comes back without drive and leading backslash, so the change back below has to add
    // both.
    const char currentDrive = dos::CurrentDrive();
    std::string before;
    if (dos::GetCurrentDirectory(0, before) != dos::DOS_OK) return PATH_NO_CURRENT_DIRECTORY;
    std::string onDrive;
    const uint16_t driveError = dos::GetCurrentDirectory(drive, onDrive);
    if (driveError == dos::DOS_INVALID_DRIVE) return PATH_BAD_DRIVE;
    if (driveError != dos::DOS_OK) return PATH_NO_CURRENT_DIRECTORY;
    // An empty part means the drive's own current directory, which `onDrive` already holds. When
    // the change fails there is nothing to undo; when it succeeds, the change back runs before
    // `readError` is tested, so a failed read does not skip it.
    if (!directoryPart.empty()) {
        const uint16_t error = dos::ChangeDirectory(DrivePrefix(drive) + directoryPart);
        if (error != dos::DOS_OK) return dos::IsCriticalError(error) ? PATH_CRITICAL_ERROR : PATH_NO_DIRECTORY;
        const uint16_t readError = dos::GetCurrentDirectory(drive, onDrive);
        dos::ChangeDirectory(DrivePrefix(currentDrive) + "\\" + before);
        if (readError != dos::DOS_OK) return PATH_NO_CURRENT_DIRECTORY;
    }
    // The root is read as an empty string and becomes "\"; "A\B" becomes "\A\B\". Either way a
    // file name can be appended directly.
    full = "\\" + onDrive;
    if (full.size() > 1) full += '\\';
    return 0;
}

// Name and extension of the last component; false for a bad use of dots.
bool SplitName(std::string_view component, std::string& name, std::string& extension) {
    // Overlong parts are cut, not refused: "LONGFILENAME.TEXT" gives "LONGFILE" and ".TEX". An
    // empty component passes with both parts empty, which ExpandPath relies on for names that end
    // in a separator.
    const std::size_t dot = component.find('.');
    if (dot == std::string_view::npos) {
        name = component.substr(0, NAME_LIMIT);
        extension.clear();
        return true;
    }
    if (dot == 0 || component.find('.', dot + 1) != std::string_view::npos) return false;
    name = component.substr(0, std::min(dot, NAME_LIMIT));
    extension = component.substr(dot, EXTENSION_LIMIT);
    return true;
}

bool IsDotDirectory(std::string_view component) { return component == "." || component == ".."; }

}  // namespace

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsNameSeparator(char c) {
    switch (c) {
    case ';': case ',': case '=': case '+': case '/': case '"': case '[': case ']':
    case '|': case '<': case '>': case ' ': case '\t':
        return true;
    default:
        return false;
    }
}

int ExpandPath(Text& path, bool allowDirectory) {
    std::string_view rest = path.View();
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    int flags = 0;
    char drive = dos::CurrentDrive();
    if (rest.size() >= 2 && rest[1] == ':') {
        drive = AsciiUpper(rest[0]);
        if (drive < 'A' || drive > 'Z' || !dos::DriveMapped(drive)) return PATH_BAD_DRIVE;
        flags |= PATH_DRIVE;
        rest.remove_prefix(2);
    }
    std::size_t lastSeparator = std::string_view::npos;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (IsPathSeparator(rest[i])) lastSeparator = i;
    }
    std::string directoryPart(lastSeparator == std::string_view::npos ? std::string_view() : rest.substr(0, lastSeparator + 1));
    std::string component(lastSeparator == std::string_view::npos ? rest : rest.substr(lastSeparator + 1));
    if (IsDotDirectory(component)) {
        directoryPart += component + "\\";
        component.clear();
    }
    if (!directoryPart.empty()) flags |= PATH_DIRECTORY;
    std::string directory;
    if (const int error = ResolveDirectory(drive, directoryPart, directory)) return error;
    if (directory.size() > DIRECTORY_PART_LIMIT) return PATH_DIRECTORY_TOO_LONG;

    std::string name, extension;
    if (!SplitName(component, name, extension)) return PATH_BAD_DOTS;
    if (component.find_first_of("?*") != std::string::npos) flags |= PATH_WILDCARD;
    if (!extension.empty()) flags |= PATH_EXTENSION;
    if (!name.empty()) flags |= PATH_FILE_NAME;
    const std::string prefix = DrivePrefix(drive) + directory;
    const std::string shownExtension = extension == "." ? std::string() : extension;
    path = Text(prefix + name + shownExtension);
    if (name.empty()) {
        if (!allowDirectory) return flags;
        path = Text(prefix);
        return PATH_IS_DIRECTORY;
    }
    if (flags & PATH_WILDCARD) return flags;
    uint8_t attributes = 0;
    const uint16_t error = dos::GetAttributes(path.View(), attributes);
    if (dos::IsCriticalError(error)) return PATH_CRITICAL_ERROR;
    if (error != dos::DOS_OK) return flags;
    if ((attributes & dos::ATTR_DIRECTORY) && allowDirectory) {
        path = Text(prefix + name + shownExtension + "\\");
        return PATH_IS_DIRECTORY;
    }
    return flags | PATH_EXISTS | ((attributes & 0x7F) << 8);
}

namespace {

// The directory test is needed because ExpandPath reports PATH_EXISTS for directories too when
// they are not allowed. Negative results count as no file, so a PATH entry that is bad or
// unreadable is passed over.
bool IsExistingFile(int flags) {
    return flags >= 0 && (flags & PATH_EXISTS) && !(FoundAttributes(flags) & dos::ATTR_DIRECTORY);
}

bool IsBatch(std::string_view fullName) {
    return fullName.size() >= 4 && AsciiUpper(fullName.substr(fullName.size() - 4)) == ".BAT";
}

// Steps 3 and 4 of the search on one candidate name: the name as given when
// it has an extension, else with each program extension appended.
int TryCandidate(const Text& candidate, bool hasExtension, Text& found) {
    if (hasExtension) {
        Text expanded = candidate;
        if (!IsExistingFile(ExpandPath(expanded, false))) return PROGRAM_NOT_FOUND;
        found = expanded;
        return IsBatch(expanded.View()) ? PROGRAM_BATCH : PROGRAM_BINARY;
    }
    // The order decides between files of the same name: TOOL.COM wins over TOOL.EXE, and that over
    // TOOL.BAT.
    for (const char* extension : PROGRAM_EXTENSIONS) {
        Text expanded = candidate + extension;
        if (!IsExistingFile(ExpandPath(expanded, false))) continue;
        found = expanded;
        return IsBatch(expanded.View()) ? PROGRAM_BATCH : PROGRAM_BINARY;
    }
    return PROGRAM_NOT_FOUND;
}

// The file name and extension as the caller wrote them (after the last
// separator), for appending to PATH entries.
std::string_view LastComponent(std::string_view name) {
    const std::size_t separator = name.find_last_of("\\/:");
    return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

// A name with a directory and no extension that no program extension
// completes may be a Linux program named by its path (/bin/echo): the file
// itself, its name kept whole (a Linux name may be longer than 8).
int TryExactFile(const Text& given, const Text& expanded, Text& found) {
    uint8_t attributes = 0;
    if (dos::GetAttributes(given.View(), attributes) != dos::DOS_OK || (attributes & dos::ATTR_DIRECTORY))
        return PROGRAM_NOT_FOUND;
    const std::size_t directoryEnd = expanded.View().find_last_of('\\');
    const std::string directory(expanded.View().substr(0, directoryEnd == std::string_view::npos ? 0 : directoryEnd + 1));
    found = Text(directory + std::string(LastComponent(given.View())));
    return PROGRAM_BINARY;
}

}  // namespace

int FindProgram(Text& name, bool processorKnown) {
    if (name.Empty()) return processorKnown ? PROGRAM_PROCESSOR : PATH_NO_PROCESSOR;
    const Text given = name;
    Text expanded = name;
    const int flags = ExpandPath(expanded, false);
    if (flags < 0) return flags;
    if ((flags & PATH_WILDCARD) || !(flags & PATH_FILE_NAME)) return PATH_BAD_DOTS;
    const bool hasExtension = (flags & PATH_EXTENSION) != 0;
    name = expanded;
    if (const int kind = TryCandidate(given, hasExtension, name)) return kind;
    if (flags & (PATH_DRIVE | PATH_DIRECTORY))
        return hasExtension ? PROGRAM_NOT_FOUND : TryExactFile(given, expanded, name);

    std::string_view component = LastComponent(given.View());
    while (!component.empty() && IsBlank(component.front())) component.remove_prefix(1);
    const Text pathList = GetEnvVar("PATH");
    std::string_view entries = pathList.View();
    while (!entries.empty()) {
        const std::size_t end = entries.find(';');
        std::string entry(entries.substr(0, end));
        entries = (end == std::string_view::npos) ? std::string_view() : entries.substr(end + 1);
        if (entry.empty()) continue;
        if (!IsPathSeparator(entry.back())) entry += '\\';
        Text candidate(entry);
        candidate += component;
        if (const int kind = TryCandidate(candidate, hasExtension, name)) return kind;
    }
    return PROGRAM_NOT_FOUND;
}
