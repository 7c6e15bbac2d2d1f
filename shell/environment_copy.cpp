// The environment copy: an ordered list of NAME=value entries in which a
// removed entry stays as an empty one, so later additions keep their place
// at the end and the child sees the entries in the program's order. Entries
// are kept whole, as a DOS environment block keeps them (only the block as a
// whole is limited): a long PATH reaches the child as it was. Only the
// values handed to the program (GetEnvVar) are texts, cut at 255.

#include "shell/environment_copy.h"

#include <optional>
#include <string>

#include "base/ascii_case.h"
#include "platform/dos/environment.h"

namespace {

std::optional<std::vector<std::string>> environmentCopy;

// Whether `entry` is NAME=... for `name` (letter case ignored).
bool EntryNames(std::string_view text, std::string_view name) {
    return text.size() > name.size() && text[name.size()] == '=' && EqualsIgnoringCase(text.substr(0, name.size()), name);
}

void MakeCopy() { environmentCopy = dos::DosEnvironment(); }

// The value of the first entry named `name`, or nothing.
std::optional<std::string> ValueIn(const std::vector<std::string>& entries, std::string_view name) {
    for (const std::string& entry : entries) {
        if (EntryNames(entry, name)) return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

}  // namespace

void PutEnv(const Text& assignment) {
    if (!environmentCopy) MakeCopy();
    const std::size_t equals = assignment.Pos('=');
    if (equals == 0) return;
    std::string entry = assignment.Str();
    for (std::size_t i = 0; i < equals; ++i) entry[i] = AsciiUpper(entry[i]);
    const std::string_view name = std::string_view(entry).substr(0, equals - 1);
    const bool removes = equals == entry.size();
    for (std::string& existing : *environmentCopy) {
        if (!EntryNames(existing, name)) continue;
        existing = removes ? std::string() : entry;
        return;
    }
    if (!removes) environmentCopy->push_back(entry);
}

Text GetEnvVar(const Text& name) {
    const std::optional<std::string> value =
        environmentCopy ? ValueIn(*environmentCopy, name.View()) : ValueIn(dos::DosEnvironment(), name.View());
    return value ? Text(*value) : Text();
}

bool EnvironmentCopyExists() { return environmentCopy.has_value(); }

std::vector<uint8_t> EnvironmentBlock() {
    std::vector<uint8_t> block;
    if (!environmentCopy) return block;
    for (const std::string& entry : *environmentCopy) {
        if (entry.empty()) continue;
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(0);
    }
    block.push_back(0);
    return block;
}

void ResetEnvironmentCopy() { environmentCopy.reset(); }
