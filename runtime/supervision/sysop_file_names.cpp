#include "runtime/supervision/sysop_file_names.h"

#include <string>

#include "platform/dos/directories.h"
#include "platform/dos/dos_files.h"

namespace {

// Plain files, as the transfer's batch searches for them (no directories).
constexpr uint8_t FILE_ATTRIBUTES = dos::ATTR_READ_ONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_ARCHIVE;

bool HasWildcards(const Text& name) { return name.View().find_first_of("*?") != std::string_view::npos; }

Text WhyNotFound(const Text& name, uint16_t error, bool mask) {
    if (error == dos::DOS_PATH_NOT_FOUND) return "directory not found";
    if (error == dos::DOS_INVALID_DRIVE) return "no such drive";
    uint8_t attributes = 0;
    if (!mask && dos::GetAttributes(name.View(), attributes) == dos::DOS_OK && (attributes & dos::ATTR_DIRECTORY))
        return "is a directory";
    return mask ? "no file matches" : "not found";
}

Text WhyNotReadable(const Text& name) {
    dos::Handle handle = 0;
    const uint16_t error = dos::Open(name.View(), dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_NONE), handle);
    if (error == dos::DOS_OK) {
        dos::Close(handle);
        return Text();
    }
    if (error == dos::DOS_ACCESS_DENIED) return "cannot be read: access denied";
    if (error == dos::DOS_SHARING_VIOLATION) return "cannot be read: another program holds it";
    return Text(("cannot be read: DOS error " + std::to_string(error)).c_str());
}

}  // namespace

Text DosFormOfTypedName(const Text& typed) {
    std::string name(typed.View());
    for (char& c : name) c = c == '/' ? '\\' : c;
    return Text(name.c_str());
}

Text WhyNotUsable(const Text& name, bool maskAllowed) {
    if (name.Empty()) return "no name";
    const bool mask = HasWildcards(name);
    if (mask && !maskAllowed) return "a wildcard names no single file";
    dos::SearchRecord found;
    const uint16_t error = dos::FindFirst(name.View(), FILE_ATTRIBUTES, found);
    if (error != dos::DOS_OK) return WhyNotFound(name, error, mask);
    return mask ? Text() : WhyNotReadable(name);
}
