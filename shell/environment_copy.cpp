// The environment copy: an ordered list of NAME=value texts in which a
// removed entry stays as an empty text, so later additions keep their place
// at the end and the child sees the entries in the program's order.

#include "shell/environment_copy.h"

#include <optional>
#include <string>

#include "platform/dos/environment.h"

namespace {

std::optional<std::vector<Text>> environmentCopy;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (Upper(left[i]) != Upper(right[i])) return false;
    }
    return true;
}

// Whether `entry` is NAME=... for `name` (letter case ignored).
bool EntryNames(const Text& entry, std::string_view name) {
    const std::string_view text = entry.View();
    return text.size() > name.size() && text[name.size()] == '=' && SameLetters(text.substr(0, name.size()), name);
}

void MakeCopy() {
    std::vector<Text> entries;
    for (const std::string& entry : dos::DosEnvironment()) entries.emplace_back(entry);
    environmentCopy = std::move(entries);
}

}  // namespace

void PutEnv(const Text& assignment) {
    if (!environmentCopy) MakeCopy();
    const std::size_t equals = assignment.Pos('=');
    if (equals == 0) return;
    Text entry;
    for (std::size_t i = 1; i <= assignment.Length(); ++i) {
        entry += (i <= equals) ? Upper(assignment.At(i)) : assignment.At(i);
    }
    const std::string_view name = entry.View().substr(0, equals - 1);
    const bool removes = equals == entry.Length();
    for (Text& existing : *environmentCopy) {
        if (!EntryNames(existing, name)) continue;
        existing = removes ? Text() : entry;
        return;
    }
    if (!removes) environmentCopy->push_back(entry);
}

Text GetEnvVar(const Text& name) {
    if (!environmentCopy) {
        for (const std::string& entry : dos::DosEnvironment()) {
            const Text text(entry);
            if (EntryNames(text, name.View())) return text.Copy(name.Length() + 2, Text::kMaxLength);
        }
        return Text();
    }
    for (const Text& entry : *environmentCopy) {
        if (EntryNames(entry, name.View())) return entry.Copy(name.Length() + 2, Text::kMaxLength);
    }
    return Text();
}

bool EnvironmentCopyExists() { return environmentCopy.has_value(); }

std::vector<uint8_t> EnvironmentBlock() {
    std::vector<uint8_t> block;
    if (!environmentCopy) return block;
    for (const Text& entry : *environmentCopy) {
        if (entry.Empty()) continue;
        block.insert(block.end(), entry.View().begin(), entry.View().end());
        block.push_back(0);
    }
    block.push_back(0);
    return block;
}

void ResetEnvironmentCopy() { environmentCopy.reset(); }
