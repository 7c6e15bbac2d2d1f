#include "runtime/session/drop_formats.h"

#include "runtime/session/door32_sys.h"
#include "runtime/session/door_sys.h"
#include "runtime/session/dorinfo_def.h"

namespace {

const DropFormat* const FORMATS[] = {
    &DOOR32_SYS,
    &DOOR_SYS,
    &DORINFO_DEF,
};

}  // namespace

std::span<const DropFormat* const> DropFormats() { return FORMATS; }

const DropFormat* FindDropFormat(std::string_view name) {
    for (const DropFormat* format : FORMATS)
        if (name == format->name) return format;
    return nullptr;
}

const DropFormat* DropFormatOfFile(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\:");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const DropFormat* format : FORMATS)
        if (FileNameMatches(format->namePattern, name)) return format;
    return nullptr;
}

std::string DropFormatNames() {
    std::string names;
    for (const DropFormat* format : FORMATS) names += (names.empty() ? "" : "|") + std::string(format->name);
    return names;
}
