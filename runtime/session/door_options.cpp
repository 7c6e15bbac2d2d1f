#include "runtime/session/door_options.h"

#include <string_view>
#include <vector>

#include "runtime/session/drop_formats.h"

DoorOptions TheDoorOptions;

namespace {

// The log is opened as a DOS record file, whose names are texts.
constexpr std::size_t LONGEST_CALLER_LOG_NAME = 255;

struct Given {
    std::string dropFile, format, callerLog, socket;
    bool hasDropFile = false, hasFormat = false, hasCallerLog = false, hasSocket = false;
};

struct OptionSlot {
    const char* name;
    std::string Given::*value;
    bool Given::*seen;
};

constexpr OptionSlot OPTIONS[] = {
    {"--drop-file", &Given::dropFile, &Given::hasDropFile},
    {"--drop-format", &Given::format, &Given::hasFormat},
    {"--caller-log", &Given::callerLog, &Given::hasCallerLog},
    {"--socket", &Given::socket, &Given::hasSocket},
};

const OptionSlot* SlotOf(std::string_view word) {
    for (const OptionSlot& slot : OPTIONS)
        if (word == slot.name) return &slot;
    return nullptr;
}

bool Fail(std::string& problem, std::string text) {
    problem = std::move(text);
    return false;
}

// Collects the options and their values; the other words stay in `rest`.
bool Collect(int argc, char** argv, Given& given, std::vector<char*>& rest, std::string& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        const std::size_t equals = word.find('=');
        const OptionSlot* slot = SlotOf(word.substr(0, equals));
        if (slot == nullptr) {
            rest.push_back(argv[i]);
            continue;
        }
        std::string value;
        if (equals != std::string_view::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        }
        if (value.empty()) return Fail(problem, std::string(slot->name) + " wants a value");
        if (given.*(slot->seen)) return Fail(problem, std::string(slot->name) + " is given twice");
        given.*(slot->seen) = true;
        given.*(slot->value) = value;
    }
    return true;
}

bool Interpret(const Given& given, DoorOptions& options, std::string& problem) {
    if (!given.hasDropFile) {
        if (given.hasFormat || given.hasCallerLog || given.hasSocket)
            return Fail(problem, "--drop-format, --caller-log and --socket need --drop-file");
        return true;
    }
    options.dropFile = given.dropFile;
    options.format = given.hasFormat ? FindDropFormat(given.format) : DropFormatOfFile(given.dropFile);
    if (options.format == nullptr && given.hasFormat)
        return Fail(problem, "--drop-format \"" + given.format + "\" is not one of " + DropFormatNames());
    if (options.format == nullptr)
        return Fail(problem, "the drop file \"" + given.dropFile +
                                 "\" is not named as a known format; give --drop-format " + DropFormatNames());
    options.callerLog = given.hasCallerLog ? given.callerLog : DEFAULT_CALLER_LOG;
    if (options.callerLog.size() > LONGEST_CALLER_LOG_NAME)
        return Fail(problem, "--caller-log names a path longer than " + std::to_string(LONGEST_CALLER_LOG_NAME) +
                                 " characters");
    if (given.hasSocket && given.socket != "telnet" && given.socket != "raw")
        return Fail(problem, "--socket \"" + given.socket + "\" is not telnet or raw");
    options.socket = given.socket == "raw" ? SocketSpeech::Raw : SocketSpeech::Telnet;
    return true;
}

}  // namespace

bool TakeDoorOptions(int& argc, char** argv, DoorOptions& options, std::string& problem) {
    Given given;
    std::vector<char*> rest;
    options = DoorOptions{};
    if (!Collect(argc, argv, given, rest, problem) || !Interpret(given, options, problem)) return false;
    argc = static_cast<int>(rest.size()) + 1;
    for (std::size_t i = 0; i < rest.size(); ++i) argv[i + 1] = rest[i];
    argv[argc] = nullptr;
    return true;
}
