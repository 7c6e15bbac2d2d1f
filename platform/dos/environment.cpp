#include "platform/dos/environment.h"

#include <algorithm>
#include <optional>

#include "base/ascii_case.h"

extern char** environ;

namespace dos {
namespace {

struct Entry {
    std::string name;
    std::string value;
};

using Entries = std::vector<Entry>;

// Cuts at the first '=', so "A=b=c" gives the name A and the value "b=c". Text without '=' becomes
// a name with an empty value.
Entry Split(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return {std::string(text), {}};
    return {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

Entries LinuxEntries() {
    Entries entries;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
        entries.push_back(Split(*variable));
    return entries;
}

// The entry named `name`: spelt exactly, else the first that differs only in case.
template <typename List>
auto FindEntry(List& entries, std::string_view name) -> decltype(entries.begin()) {
    auto exact = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
    if (exact != entries.end()) return exact;
    return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return EqualsIgnoringCase(e.name, name); });
}

bool HasExactly(const Entries& entries, std::string_view name) {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
}

// The length test is strict: a variable called just "DOS_" stays an ordinary entry, since
// stripping the prefix would leave no name.
bool IsDosForm(std::string_view name) {
    return name.size() > DOS_NAME_PREFIX.size() && name.substr(0, DOS_NAME_PREFIX.size()) == DOS_NAME_PREFIX;
}

Entries DosEntries(const Entries& linux) {
    Entries dos;
    for (const Entry& entry : linux) {
        if (IsDosForm(entry.name)) {
            const std::string name = entry.name.substr(DOS_NAME_PREFIX.size());
            // When Linux also has the plain name, that entry's own turn in the loop picks up this
            // value, so adding it here too would list the name twice.
            if (!HasExactly(linux, name)) dos.push_back({name, entry.value});
            continue;
        }
        const std::string dosForm = std::string(DOS_NAME_PREFIX) + entry.name;
        auto given = std::find_if(linux.begin(), linux.end(), [&](const Entry& e) { return e.name == dosForm; });
        dos.push_back({entry.name, given != linux.end() ? given->value : entry.value});
    }
    return dos;
}

void SetEntry(Entries& entries, const std::string& name, const std::string& value) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
    if (found != entries.end())
        found->value = value;
    else
        entries.push_back({name, value});
}

void RemoveEntry(Entries& entries, const std::string& name) {
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; }),
                  entries.end());
}

}  // namespace

std::vector<std::string> DosEnvironment() {
    std::vector<std::string> texts;
    for (const Entry& entry : DosEntries(LinuxEntries())) texts.push_back(entry.name + "=" + entry.value);
    return texts;
}

bool FindDosVariable(std::string_view name, std::string& value) {
    Entries entries = DosEntries(LinuxEntries());
    auto found = FindEntry(entries, name);
    value = found != entries.end() ? found->value : std::string();
    return found != entries.end();
}

std::vector<std::string> LinuxEnvironmentFor(const std::vector<std::string>& dosEntries) {
    Entries linux = LinuxEntries();
    Entries before = DosEntries(linux);
    Entries after;
    for (const std::string& text : dosEntries) after.push_back(Split(text));

    // Where a DOS entry lives in the Linux environment.
    auto linuxName = [&](const std::string& dosName) {
        const std::string dosForm = std::string(DOS_NAME_PREFIX) + dosName;
        // Looks in `linux`, not in `result`, so removing DOS_PATH from the result does not change
        // where a later entry lands.
        return HasExactly(linux, dosForm) ? dosForm : dosName;
    };
    // Starting from the full Linux list keeps what DOS never sees: with PATH=/usr/bin and
    // DOS_PATH=C:\BIN, a block holding PATH=C:\NEW changes DOS_PATH and leaves PATH at /usr/bin.
    Entries result = linux;
    for (const Entry& old : before) {
        if (FindEntry(after, old.name) == after.end()) RemoveEntry(result, linuxName(old.name));
    }
    for (const Entry& entry : after) {
        auto old = FindEntry(before, entry.name);
        // The spelling of the existing entry wins, so "path=X" in the block updates PATH instead
        // of adding a second variable.
        const std::string name = old != before.end() ? old->name : entry.name;
        if (old != before.end() && old->value == entry.value) continue;
        SetEntry(result, linuxName(name), entry.value);
    }
    std::vector<std::string> texts;
    for (const Entry& entry : result) texts.push_back(entry.name + "=" + entry.value);
    return texts;
}

}  // namespace dos
