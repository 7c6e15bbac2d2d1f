// The DOS view of the Linux environment and the way back.

#include "platform/dos/environment.h"

#include <cstdlib>
#include <set>

extern char** environ;

namespace dos {
namespace {

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool IsMapped(std::string_view entry) {
    return NameOf(entry).size() > DOS_NAME_PREFIX.size() && entry.substr(0, DOS_NAME_PREFIX.size()) == DOS_NAME_PREFIX;
}

std::vector<std::string> LinuxEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::string_view(*entry).find('=') != std::string_view::npos) entries.emplace_back(*entry);
    }
    return entries;
}

// The names the Linux environment maps: NAME for every DOS_NAME.
std::set<std::string, std::less<>> MappedNames(const std::vector<std::string>& hostEntries) {
    std::set<std::string, std::less<>> names;
    for (const std::string& entry : hostEntries) {
        if (IsMapped(entry)) names.emplace(NameOf(entry).substr(DOS_NAME_PREFIX.size()));
    }
    return names;
}

}  // namespace

std::vector<std::string> DosEnvironment() {
    const std::vector<std::string> hostEntries = LinuxEnvironment();
    const auto mapped = MappedNames(hostEntries);
    std::vector<std::string> entries;
    for (const std::string& entry : hostEntries) {
        if (IsMapped(entry)) entries.push_back(entry.substr(DOS_NAME_PREFIX.size()));
        else if (!mapped.contains(NameOf(entry))) entries.push_back(entry);
    }
    return entries;
}

bool FindDosVariable(std::string_view name, std::string& value) {
    value.clear();
    for (const std::string& entry : DosEnvironment()) {
        if (NameOf(entry) != name) continue;
        value = entry.substr(name.size() + 1);
        return true;
    }
    return false;
}

std::vector<std::string> LinuxEnvironmentFor(const std::vector<std::string>& dosEntries) {
    const std::vector<std::string> hostEntries = LinuxEnvironment();
    const auto mapped = MappedNames(hostEntries);
    std::vector<std::string> entries;
    std::set<std::string, std::less<>> given;
    for (const std::string& entry : dosEntries) {
        const std::string_view name = NameOf(entry);
        if (name.empty() || name.size() == entry.size()) continue;
        if (mapped.contains(name)) entries.push_back(std::string(DOS_NAME_PREFIX) + entry);
        else entries.push_back(entry);
        given.emplace(NameOf(entries.back()));
    }
    for (const std::string& entry : hostEntries) {
        const std::string_view name = NameOf(entry);
        if (mapped.contains(name) && !given.contains(name)) entries.push_back(entry);
    }
    return entries;
}

}  // namespace dos
