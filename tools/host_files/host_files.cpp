// host_files: makes and shows the host's record files (drop file, host
// configuration, caller log, conference file) from a readable text form, for
// sysops setting up a board and for tests. It also appends calls to a caller
// log and holds a file open under a DOS sharing mode, as another node would.
//
// Exit status: 0 done, 1 a file could not be read, written or opened,
// 2 a bad command line or a bad text form (nothing is written then).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "door/caller_log_record.h"
#include "tools/host_files/dos_commands.h"
#include "tools/host_files/record_forms.h"
#include "tools/host_files/whole_files.h"
#include "tools/tool_options.h"

namespace {

using namespace host_files;

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FILE_PROBLEM = 1;
constexpr int EXIT_BAD_INPUT = 2;

constexpr const char* HELP_TEXT = R"(host_files - make and show the host's record files from a text form

  host_files create KIND TEXTFILE OUTFILE   build OUTFILE from its text form
  host_files dump KIND FILE                 write FILE's text form to stdout
  host_files append-call LOGFILE TEXTFILE   append the calls of TEXTFILE to a caller log
  host_files hold FILE ACCESS SHARE SECONDS keep FILE open, as another node would
  host_files help                           this text

KIND is dropfile (PCEDOOR.DA<n>), hostconfig (EXPRESS.CF<n>), callerlog
(LASTCALL.DAT) or conferences (CONFER.CFG).

The text form has one field per line, Name=value, with the field names of the
record layouts (UserName=John Smith, TimeLeft=45, HostColours1=|11). Texts are
CP437 shown as UTF-8; \xNN stands for any byte and \\ for a backslash. Bytes
no field explains are lines Bytes@OFFSET=HEX, so dump followed by create gives
back the same bytes. Caller logs and conference files hold one block of lines
per record, blocks separated by a line --. Blank lines and lines starting
with # are ignored.

hold: ACCESS is read, write or readwrite; SHARE is compat, denyall,
denywrite, denyread or denynone. "holding" is printed once the file is open.

Exit status: 0 done, 1 a file problem (the DOS error is named), 2 a bad
command line or text form; nothing is written when the text form is bad.
)";

int Help() {
    std::fputs(HELP_TEXT, stdout);
    return EXIT_DONE;
}

int Usage(const char* problem) {
    std::fprintf(stderr, "host_files: %s (host_files help shows the commands)\n", problem);
    return EXIT_BAD_INPUT;
}

int FileProblem(const std::string& name, const std::string& problem) {
    std::fprintf(stderr, "host_files: %s: %s\n", name.c_str(), problem.c_str());
    return EXIT_FILE_PROBLEM;
}

int FormProblem(const std::string& name, const FormError& error) {
    std::fprintf(stderr, "host_files: %s:%d: %s\n", name.c_str(), error.line, error.message.c_str());
    return EXIT_BAD_INPUT;
}

const RecordForm* FormOrComplain(std::string_view kind) {
    const RecordForm* form = FindRecordForm(kind);
    if (!form) Usage(("unknown kind '" + std::string(kind) + "'").c_str());
    return form;
}

// Reads and builds a text form; false after reporting, with `status` set.
bool BuildFromTextFile(const RecordForm& form, const std::string& textFile, std::vector<uint8_t>& bytes,
                       int& status) {
    std::string text, problem;
    if (!ReadWholeFile(textFile, text, problem)) {
        status = FileProblem(textFile, problem);
        return false;
    }
    FormError error;
    if (!BuildFile(form, text, bytes, error)) {
        status = FormProblem(textFile, error);
        return false;
    }
    return true;
}

int Create(std::string_view kind, const std::string& textFile, const std::string& outFile) {
    const RecordForm* form = FormOrComplain(kind);
    if (!form) return EXIT_BAD_INPUT;
    std::vector<uint8_t> bytes;
    int status = EXIT_DONE;
    if (!BuildFromTextFile(*form, textFile, bytes, status)) return status;
    std::string problem;
    if (!WriteWholeFile(outFile, bytes, problem)) return FileProblem(outFile, problem);
    return EXIT_DONE;
}

int Dump(std::string_view kind, const std::string& file) {
    const RecordForm* form = FormOrComplain(kind);
    if (!form) return EXIT_BAD_INPUT;
    std::string contents, problem;
    if (!ReadWholeFile(file, contents, problem)) return FileProblem(file, problem);
    const auto* bytes = reinterpret_cast<const uint8_t*>(contents.data());
    const std::string shown = ShowFile(*form, {bytes, contents.size()});
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_FILE_PROBLEM;
}

std::string DosProblem(uint16_t error) {
    return "DOS error " + std::to_string(error) + " (" + DosErrorText(error) + ")";
}

int AppendCall(const std::string& logFile, const std::string& textFile) {
    std::vector<uint8_t> records;
    int status = EXIT_DONE;
    if (!BuildFromTextFile(*FindRecordForm("callerlog"), textFile, records, status)) return status;
    const AppendOutcome outcome = AppendToFile(logFile, records, caller_log::RECORD_SIZE);
    if (outcome.tornBytes != 0 && outcome.dosError == dos::DOS_OK)
        std::fprintf(stderr, "host_files: warning: %s ended in a part-record of %llu bytes; it was cut off\n",
                     logFile.c_str(), static_cast<unsigned long long>(outcome.tornBytes));
    if (outcome.dosError != dos::DOS_OK) return FileProblem(logFile, DosProblem(outcome.dosError));
    return EXIT_DONE;
}

bool ParseSeconds(const std::string& text, double& seconds) {
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && seconds >= 0 && seconds < 1e6;
}

int Hold(const std::string& file, std::string_view accessWord, std::string_view shareWord,
         const std::string& secondsText) {
    const auto access = AccessNamed(accessWord);
    const auto sharing = ShareModeNamed(shareWord);
    double seconds = 0;
    if (!access) return Usage("ACCESS must be read, write or readwrite");
    if (!sharing) return Usage("SHARE must be compat, denyall, denywrite, denyread or denynone");
    if (!ParseSeconds(secondsText, seconds)) return Usage("SECONDS must be a number of seconds");
    const uint16_t error = HoldFile(file, dos::OpenModeByte(*access, *sharing), seconds);
    if (error != dos::DOS_OK) return FileProblem(file, DosProblem(error));
    return EXIT_DONE;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) return Usage("no command");
    const std::string& command = args[0];
    const std::size_t operands = args.size() - 1;
    if (command == "help") return Help();
    if (command == "create" && operands == 3) return Create(args[1], args[2], args[3]);
    if (command == "dump" && operands == 2) return Dump(args[1], args[2]);
    if (command == "append-call" && operands == 2) return AppendCall(args[1], args[2]);
    if (command == "hold" && operands == 4) return Hold(args[1], args[2], args[3], args[4]);
    if (command == "create" || command == "dump" || command == "append-call" || command == "hold")
        return Usage(("wrong number of operands for " + command).c_str());
    return Usage(("unknown command '" + command + "'").c_str());
}

// Options (only --help) come before the command; what follows it is the
// command's, even where it starts with "-".
constexpr const char* OPTION_LETTERS = "+:h";
constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
    for (;;) {
        const int word = optind;
        const int code = getopt_long(argc, argv, OPTION_LETTERS, LONG_OPTIONS, nullptr);
        if (code == -1) break;
        if (code == 'h') return Help();
        return Usage(tool_options::Refusal(code, argv[word]).c_str());
    }
    return Run(std::vector<std::string>(argv + optind, argv + argc));
}
