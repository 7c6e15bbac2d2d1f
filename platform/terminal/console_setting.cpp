#include "platform/terminal/console_setting.h"

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

constexpr std::string_view SOCKET_PREFIX = "unix:";

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool AddEntry(std::string_view entry, ConsolePlaces& places, bool& off, std::string& error) {
    if (entry == "off") {
        off = true;
        return true;
    }
    if (entry == "terminal") {
        places.terminal = true;
        return true;
    }
    if (entry.substr(0, SOCKET_PREFIX.size()) != SOCKET_PREFIX) {
        error = "\"" + std::string(entry) + "\" is not terminal, unix:PATH or off";
        return false;
    }
    const std::string path(entry.substr(SOCKET_PREFIX.size()));
    if (path.empty()) {
        error = "unix: wants the path of a socket";
        return false;
    }
    if (path.size() > MAX_SOCKET_PATH) {
        error = "the socket path " + path + " is longer than " + std::to_string(MAX_SOCKET_PATH) + " bytes";
        return false;
    }
    if (path.find('\0') != std::string::npos) {
        error = "the socket path holds a NUL byte";
        return false;
    }
    if (std::find(places.socketPaths.begin(), places.socketPaths.end(), path) != places.socketPaths.end()) {
        error = "the socket " + path + " is named twice";
        return false;
    }
    places.socketPaths.push_back(path);
    return true;
}

}  // namespace

bool ParseConsoleSetting(std::string_view text, ConsolePlaces& places, std::string& error) {
    places = {};
    if (Trim(text).empty()) {
        places.terminal = true;
        return true;
    }
    bool off = false;
    int entries = 0;
    while (!text.empty()) {
        const size_t separator = text.find(';');
        const std::string_view entry = Trim(text.substr(0, separator));
        text = separator == std::string_view::npos ? std::string_view{} : text.substr(separator + 1);
        if (entry.empty()) {
            continue;
        }
        ++entries;
        if (!AddEntry(entry, places, off, error)) {
            return false;
        }
    }
    if (off && entries > 1) {
        error = "off cannot be joined with other places";
        return false;
    }
    return true;
}

bool CheckConsoleSetting(std::string& problem) {
    problem.clear();
    const char* value = std::getenv(CONSOLE_SETTING);
    ConsolePlaces places;
    return value == nullptr || ParseConsoleSetting(value, places, problem);
}

}  // namespace platform
