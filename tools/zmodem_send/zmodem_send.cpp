// zmodem_send: sends files by Z-modem with the door runtime's sender, through
// the emulated PC, to whatever receiver is on the line.
//
//   zmodem_send [--fossil] FILE|MASK...
//
// The line is COM1 of the machine MORVAK_MACHINE describes; by default that
// is standard input and output, so the program can stand where sz stands
// ("rz" on the other end of a pipe, a socket or a terminal). The port is
// opened as the door opens the caller's port: through the UART driver, or
// with --fossil through the resident FOSSIL driver (which is loaded for COM1
// when the machine setting names none). Every FILE or DOS wildcard MASK goes
// into one batch. Nothing but the protocol goes on the line; the outcome is
// written to standard error, ending with "N of M files sent". M counts every
// file the batch started and one more for each FILE or MASK that gave no
// file (it matched nothing, its directory is missing, or the transfer ended
// before it was reached). Exit status 0 exactly when N equals M, 1 when it
// does not, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "comm/port.h"
#include "platform/program.h"
#include "runtime/runtime_init.h"
#include "runtime/session/door_port.h"
#include "runtime/session/session_state.h"
#include "comm/paths.h"
#include "transfer/protocol.h"
#include "transfer/receiver_names.h"
#include "transfer/zmodem_sender.h"
#include "tools/tool_options.h"

namespace {

constexpr uint8_t FOSSIL_PORT_DRIVER = 3;
constexpr uint8_t UART_PORT_DRIVER = 0;

struct Batch {
    std::vector<std::string> masks;      // in DOS form
    std::vector<std::string> given;      // as given on the command line
    std::vector<bool> maskGaveAFile;     // one for each mask
    std::size_t nextMask = 0;
    bool fossil = false;
    int started = 0;
    int sent = 0;
    bool maskMissed = false;
    bool portOpened = false;
};

Batch batch;

const char* StatusMeaning(uint16_t status) {
    switch (status) {
        case 0: return "no error";
        case 2: return "file not found";
        case 3: return "path not found";
        case 5: return "access denied";
        case 8: return "not enough memory";
        case 2921: return "the line would not take the data";
        case 2923: return "time-out waiting for the receiver";
        case STATUS_TRANSFER_CANCELLED: return "cancelled";
        case STATUS_MASK_PATH_NOT_FOUND: return "directory not found";
        case STATUS_NO_FILE_SENT: return "no file matched";
        case STATUS_BAD_HEADER_CRC: return "bad header from the receiver";
        case STATUS_EMPTY_FILE_MASK: return "empty file name";
        case STATUS_NO_RECEIVER: return "no receiver answered";
        case STATUS_NO_PROGRESS: return "the receiver made no progress";
        default: return "error";
    }
}

// The batch's file supply: every mask in turn, each through the DOS search.
bool NextFileOfBatch(ProtocolRecord& protocol, Text& name) {
    while (batch.nextMask < batch.masks.size()) {
        if (protocol.FindFirstPending) SetFileMask(protocol, Text(batch.masks[batch.nextMask]));
        const bool firstSearch = protocol.FindFirstPending;
        PortStatus = 0;
        if (NextFileByMask(protocol, name)) {
            batch.maskGaveAFile[batch.nextMask] = true;
            return true;
        }
        if (firstSearch) {
            std::fprintf(stderr, "zmodem_send: %s: %s\n", batch.masks[batch.nextMask].c_str(),
                         StatusMeaning(BaseStatus(PortStatus) == STATUS_MASK_PATH_NOT_FOUND
                                           ? STATUS_MASK_PATH_NOT_FOUND
                                           : STATUS_NO_FILE_SENT));
            batch.maskMissed = true;
        }
        ++batch.nextMask;
        protocol.FindFirstPending = true;
    }
    PortStatus = 0;
    return false;
}

// A name as the terminal can show it: control characters, bytes that are
// not UTF-8 and the backslash written as C escapes.
std::string Printable(std::string_view name) {
    std::string out;
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        const std::size_t length = Utf8SequenceLength(name, at);
        if (byte == '\\') {
            out += "\\\\";
        } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out.append(name.substr(at, length));
            at += length;
            continue;
        }
        ++at;
    }
    return out;
}

// The file as the user named it: the mask's directory as given, then the
// entry the search found (the whole name, not the display's 79 characters).
std::string FileDescription(const ProtocolRecord& protocol) {
    if (!protocol.FromSearch || batch.nextMask >= batch.given.size()) return Printable(protocol.PathName.View());
    const std::size_t directoryLength = JustPathname(protocol.FileMask).Length();
    const std::string& given = batch.given[batch.nextMask];
    std::string directory = given.substr(0, std::min(directoryLength, given.size()));
    if (!directory.empty() && directory.back() != '/' && directory.back() != '\\' && directory.back() != ':')
        directory += '/';
    return directory + Printable(protocol.SearchState.name);
}

void LogFileEvent(ProtocolRecord& protocol, uint8_t event) {
    const std::string path = FileDescription(protocol);
    switch (event) {
        case LOG_FILE_STARTED: ++batch.started; break;
        case LOG_FILE_SENT:
            ++batch.sent;
            std::fprintf(stderr, "zmodem_send: %s: sent, %ld bytes\n", path.c_str(), static_cast<long>(protocol.FileSize));
            break;
        case LOG_FILE_SKIPPED:
            std::fprintf(stderr, "zmodem_send: %s: skipped by the receiver\n", path.c_str());
            break;
        case LOG_FILE_FAILED:
            // An entry that could not be opened says why; the batch goes on.
            if (BaseStatus(PortStatus) != 0)
                std::fprintf(stderr, "zmodem_send: %s: not sent: %s\n", path.c_str(),
                             StatusMeaning(BaseStatus(PortStatus)));
            else
                std::fprintf(stderr, "zmodem_send: %s: not sent\n", path.c_str());
            break;
        default: break;
    }
}

dos::ExitProcedure previousExit = nullptr;

// A port that could not be opened ends the program inside the runtime; the
// reason goes to standard error here, since the local screen is not shown.
void ReportUnopenedPort() {
    dos::SetExitProc(previousExit);
    if (!batch.portOpened)
        std::fprintf(stderr, "zmodem_send: nothing sent: the line could not be used (level %u)\n", dos::ExitCode());
    if (dos::ExitCode() != 0) dos::SetExitCode(1);
}

// The closing count; true when every file asked for was sent. A mask that
// gave no file is one file not sent, so the line and the exit status agree.
bool ReportCount() {
    int wanted = batch.started;
    for (const bool gaveAFile : batch.maskGaveAFile) wanted += gaveAFile ? 0 : 1;
    std::fprintf(stderr, "zmodem_send: %d of %d files sent\n", batch.sent, wanted);
    return batch.sent == wanted;
}

bool SendBatch() {
    Zmodem z = nullptr;
    CreateZmodem(z, Session.Port, 0);
    if (z == nullptr) {
        std::fprintf(stderr, "zmodem_send: %s\n", StatusMeaning(BaseStatus(PortStatus)));
        return false;
    }
    z->Base->NextFile = NextFileOfBatch;
    z->Base->LogFile = LogFileEvent;
    ZmodemTransmit(*z);
    const uint16_t outcome = PortStatus;
    FreeZmodem(z);
    if (outcome != 0 && !(outcome == STATUS_NO_FILE_SENT && batch.maskMissed))
        std::fprintf(stderr, "zmodem_send: transfer ended: %s (%u)\n", StatusMeaning(outcome), outcome);
    return ReportCount();
}

void Body() {
    previousExit = dos::ExitProc();
    dos::SetExitProc(ReportUnopenedPort);
    InitialiseRuntime();
    Session.LocalMode = false;
    Session.Record.SetByte(drop_file::COM_PORT, 1);
    Session.Record.SetByte(drop_file::PORT_DRIVER, batch.fossil ? FOSSIL_PORT_DRIVER : UART_PORT_DRIVER);
    OpenDoorPort();
    batch.portOpened = true;
    const bool allSent = SendBatch();
    CloseDoorPort();
    dos::Halt(allSent ? 0 : 1);
}

constexpr const char* USAGE = "usage: zmodem_send [--fossil] FILE|MASK...\n";

int Usage() {
    std::fputs(USAGE, stderr);
    return 2;
}

int Help() {
    std::fputs(USAGE, stdout);
    std::fputs("Sends the files by Z-modem in one batch on COM1 of the emulated PC\n"
               "(MORVAK_MACHINE; by default standard input and output are the line).\n"
               "  --fossil   open the port through the resident FOSSIL driver\n"
               "FILE or MASK: a DOS or Linux name, DOS wildcards (* ?) in the last part.\n"
               "The outcome goes to standard error, ending with \"N of M files sent\":\n"
               "M counts every file started, and one for each FILE or MASK that gave no\n"
               "file (no match, no such directory, or the transfer ended before it).\n"
               "Exit status: 0 when N is M, 1 when it is not, 2 for a usage error.\n",
               stdout);
    return 0;
}

// Options and names mix in any order; after "--" every word is a name.
constexpr const char* OPTION_LETTERS = "-:h";
constexpr int FOSSIL_OPTION = 0x100;
constexpr int NAME_WORD = 1;       // getopt's code for a word that is no option
constexpr option LONG_OPTIONS[] = {
    {"fossil", no_argument, nullptr, FOSSIL_OPTION},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Puts one FILE or MASK into the batch; false when the name is too long.
bool AddToBatch(const std::string& word) {
    if (word.size() > TRANSFER_NAME_LIMIT) {
        std::fprintf(stderr, "zmodem_send: %s: name longer than %zu characters\n", word.c_str(), TRANSFER_NAME_LIMIT);
        return false;
    }
    // DOS names: the directory part of a mask ends at its last backslash.
    std::string name = word;
    for (char& c : name) c = c == '/' ? '\\' : c;
    batch.masks.push_back(name);
    batch.given.push_back(word);
    batch.maskGaveAFile.push_back(false);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> programArgs{argv[0]};
    for (int code = 0; code != -1;) {
        const int word = optind;
        code = getopt_long(argc, argv, OPTION_LETTERS, LONG_OPTIONS, nullptr);
        if (code == FOSSIL_OPTION) {
            batch.fossil = true;
        } else if (code == 'h') {
            return Help();
        } else if (code == NAME_WORD) {
            if (!AddToBatch(optarg)) return 2;
        } else if (code != -1) {
            tool_options::Complain("zmodem_send", code, argv[word]);
            return Usage();
        }
    }
    for (int i = optind; i < argc; ++i)
        if (!AddToBatch(argv[i])) return 2;
    if (batch.masks.empty()) return Usage();
    // The local screen belongs to nobody here: standard output is the line.
    setenv("MORVAK_LOCAL_TERMINAL", "off", 1);
    if (batch.fossil) {
        const char* machine = std::getenv("MORVAK_MACHINE");
        const std::string setting = machine != nullptr ? machine : "";
        if (setting.find("fossil=") == std::string::npos)
            setenv("MORVAK_MACHINE", (setting.empty() ? std::string("fossil=COM1") : setting + ";fossil=COM1").c_str(), 1);
    }
    return dos::RunProgram(static_cast<int>(programArgs.size()), programArgs.data(), Body);
}
