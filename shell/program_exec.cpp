// ExecProgram: the command processor, the program and its kind, the
// redirections, the environment block, the swap decision and the run.

#include "shell/program_exec.h"

#include <utility>
#include <vector>

#include "comm/port.h"
#include "comm/port_waits.h"
#include "comm/timers.h"
#include "platform/idle.h"
#include "shell/dos_calls.h"
#include "shell/program_search.h"

namespace {

constexpr std::size_t OPTIONS_LIMIT = 128;
constexpr uint16_t INTERACTIVE_METHODS = SWAP_EMS | SWAP_XMS | SWAP_FILE | CHECK_NETWORK;
constexpr uint16_t ALWAYS_SWAP = 0xFFFF;
constexpr uint16_t OUTPUT_DRAIN_TICKS = 91;   // about five seconds

Text commandProcessor;
Text commandOptions;
uint8_t lastSwapMethod = SWAP_NONE;
Text lastSwapFileName;

std::size_t SkipBlanks(const Text& text, std::size_t position) {
    while (position <= text.Length() && IsBlank(text.At(position))) ++position;
    return position;
}

void FindCommandProcessor() {
    commandProcessor = GetEnvVar("COMSPEC");
    commandOptions.Clear();
    if (!commandProcessor.Empty()) {
        commandProcessor = commandProcessor.Copy(SkipBlanks(commandProcessor, 1), Text::kMaxLength);
        std::size_t separator = 0;
        for (std::size_t i = 1; i <= commandProcessor.Length() && separator == 0; ++i) {
            if (IsNameSeparator(commandProcessor.At(i))) separator = i;
        }
        if (separator != 0) {
            Text options = commandProcessor.Copy(separator, Text::kMaxLength);
            options = options.Copy(SkipBlanks(options, 1), OPTIONS_LIMIT);
            if (!options.Empty()) options += ' ';
            commandOptions = options;
            commandProcessor.Truncate(separator - 1);
        }
        if (FindProgram(commandProcessor, false) > 0) return;
    }
    commandProcessor = "COMMAND.COM";
    commandOptions.Clear();
    if (FindProgram(commandProcessor, false) <= 0) commandProcessor.Clear();
}

// The swap file's name or directory for PrepareSwap; SWAP_FILE and
// DOS_TEMP_NAME adjusted as the directory and DOS version allow.
Text ChooseSwapFile(uint16_t& methods) {
    Text directory;
    if (!FindSwapDirectory(directory)) {
        methods = static_cast<uint16_t>(methods & ~SWAP_FILE);
        return Text();
    }
    if (dos_calls::DosVersion() >= 300) {
        methods |= DOS_TEMP_NAME;
        return directory;
    }
    methods = static_cast<uint16_t>(methods & ~DOS_TEMP_NAME);
    Text name;
    if (!MakePreDos3SwapName(directory, name)) methods = static_cast<uint16_t>(methods & ~SWAP_FILE);
    return name;
}

std::size_t FirstRedirection(const Text& parameters) {
    for (std::size_t i = 1; i <= parameters.Length(); ++i) {
        if (parameters.At(i) == '<' || parameters.At(i) == '>') return i;
    }
    return 0;
}

// A redirection's file name ends where a program name would, except at a
// "/": there it is a path separator (">/tmp/OUT"), not a switch.
bool EndsRedirectionName(char c) { return c != '/' && IsNameSeparator(c); }

}  // namespace

bool ParseRedirections(Text& parameters, std::size_t start, Redirections& redirections) {
    Redirections found;
    std::size_t position = start;
    for (;;) {
        Text* target = nullptr;
        bool append = false;
        if (parameters.At(position) == '<') {
            target = &found.input;
            ++position;
        } else {
            ++position;
            target = &found.output;
            if (parameters.At(position) == '&') {
                target = &found.error;
                ++position;
            }
            if (parameters.At(position) == '>') {
                append = true;
                ++position;
            }
        }
        position = SkipBlanks(parameters, position);
        const std::size_t nameStart = position;
        while (position <= parameters.Length() && !EndsRedirectionName(parameters.At(position))) ++position;
        if (position == nameStart || !target->Empty()) return false;
        *target = Text(append ? ">" : "") + parameters.Copy(nameStart, position - nameStart);
        position = SkipBlanks(parameters, position);
        const char next = parameters.At(position);
        if (position > parameters.Length() || (next != '<' && next != '>')) break;
    }
    // Text after the redirections stays a parameter ("DIR >OUT /W" keeps /W).
    const Text rest = parameters.Copy(position, Text::kMaxLength);
    parameters.Truncate(start - 1);
    parameters += rest;
    redirections = found;
    return true;
}

uint16_t ExecProgram(const Text& program, const Text& parameters, uint16_t swapMethods, uint16_t neededParagraphs,
                     bool passEnvironment) {
    if (commandProcessor.Empty()) FindCommandProcessor();
    Text name = program;
    Text tail = parameters;
    const int kind = FindProgram(name, !commandProcessor.Empty());
    if (kind <= 0) return static_cast<uint16_t>(EXEC_NOT_FOUND + (-kind));
    if (kind == PROGRAM_BATCH || kind == PROGRAM_PROCESSOR) {
        if (commandProcessor.Empty()) return EXEC_NO_PROCESSOR;
        tail = kind == PROGRAM_BATCH ? commandOptions + "/c " + name + " " + parameters : commandOptions + parameters;
        name = commandProcessor;
    }
    Redirections redirections;
    if (const std::size_t start = FirstRedirection(tail)) {
        if (!ParseRedirections(tail, start, redirections)) return EXEC_BAD_REDIRECTION;
    }
    std::vector<uint8_t> environment;
    if (passEnvironment && EnvironmentCopyExists()) {
        environment = EnvironmentBlock();
        if (environment.size() > ENVIRONMENT_BLOCK_LIMIT) return EXEC_NO_ENVIRONMENT;
    }

    SwapState state;
    lastSwapMethod = SWAP_NONE;
    lastSwapFileName.Clear();
    if (dos_calls::LargestFreeBlock() <= neededParagraphs) {
        uint16_t methods = swapMethods;
        if (environment.empty()) methods |= KEEP_ENVIRONMENT;
        Text swapFile;
        if (methods & SWAP_FILE) swapFile = ChooseSwapFile(methods);
        const int prepared = PrepareSwap(methods, swapFile, state);
        if (prepared < 0) return static_cast<uint16_t>(0x100 + (-prepared));
        lastSwapMethod = state.medium.method;
        lastSwapFileName = Text(state.medium.fileName);
    }
    // The runtime takes over no interrupt vectors of its own, so there are
    // none to hand back around the child.
    const uint16_t result = SwapAndExec(state, name, tail, environment, redirections);
    ReleaseSwap(state);
    return result;
}

const Text& CommandProcessor() { return commandProcessor; }
const Text& CommandOptions() { return commandOptions; }
uint8_t LastSwapMethod() { return lastSwapMethod; }
const Text& LastSwapFileName() { return lastSwapFileName; }

namespace {

// What the door sent last (the hotkey's leaving text) reaches the caller
// before the shell: a released port moves nothing until it is taken back.
// The ring drains first, then the UART shifts out what it holds; a caller
// who is gone or stops reading holds the shell up at most
// OUTPUT_DRAIN_TICKS.
void LetOutputGo(Port port) {
    if (!CarrierDetect(port)) return;
    DrainOutput(port, OUTPUT_DRAIN_TICKS);
    Timer timer;
    NewTimer(timer, OUTPUT_DRAIN_TICKS);
    while (!TransmitterEmpty(port) && !TimerExpired(timer)) platform::YieldTimeSlice();
}

}  // namespace

// The ports to release are those the port layer has open: the session's
// port, none in local mode.
uint16_t ShellOut() {
    std::vector<std::pair<Port, PortState>> released;
    for (Port port : OpenPortsTable) {
        if (port == nullptr) continue;
        LetOutputGo(port);
        PortState saved;
        SavePortState(port, saved);
        DeactivatePort(port, true);
        released.emplace_back(port, saved);
    }
    const uint16_t result = ExecProgram("", "", INTERACTIVE_METHODS, ALWAYS_SWAP, true);
    for (const auto& [port, saved] : released) {
        RestorePortState(port, saved);
        ActivatePort(port, true);
    }
    return result;
}

void ResetProgramExecution() {
    commandProcessor.Clear();
    commandOptions.Clear();
    lastSwapMethod = SWAP_NONE;
    lastSwapFileName.Clear();
}
