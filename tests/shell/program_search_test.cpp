// ExpandPath's flags and negative results, and FindProgram's extension
// order, kinds and PATH search, on a scratch tree mapped as drive C.

#include <unistd.h>

#include "platform/dos/dos_files.h"
#include "shell/program_search.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell_test::ScopedSetting;
using shell_test::ShellWorld;

// Checks how a DOS name is turned into a full path and how a program is found from it, using
// tables of inputs and expected results. Both functions under test rewrite the name they are
// given, so each case works on its own `Text` copy and then compares both the return value and the
// rewritten name. The files are created on the Linux side in mixed case, while the lookups use DOS
// spelling.
class ProgramSearch : public ShellWorld {};

TEST_F(ProgramSearch, ExpandPathGivesFullNamesAndFlags) {
    scratch.Write("DOOR/Vemo_rx.Cfg", "x");
    scratch.Write("BIN/tool.exe", "x");
    scratch.MakeDirectory("door");  // differs from the current directory only in case
    struct Case {
        const char* path;
        bool allowDirectory;
        int flags;             // without the attribute bits
        const char* expanded;
    };
    // The flags describe the name as given, not the result: a bare name has no drive or directory
    // flag although its expansion shows both. Names are cut to eight and three characters, so
    // LONGERNAME.TEXT becomes LONGERNA.TEX. "C:\\BIN" appears twice because `allowDirectory`
    // decides whether it ends in a backslash as a directory or counts as an existing file name.
    const Case cases[] = {
        {"VEMO_RX.CFG", false, PATH_FILE_NAME | PATH_EXTENSION | PATH_EXISTS, "C:\\DOOR\\VEMO_RX.CFG"},
        {"  vemo_rx.cfg", false, PATH_FILE_NAME | PATH_EXTENSION | PATH_EXISTS, "C:\\DOOR\\vemo_rx.cfg"},
        {"C:..\\BIN\\TOOL.EXE", false, PATH_DRIVE | PATH_DIRECTORY | PATH_FILE_NAME | PATH_EXTENSION | PATH_EXISTS,
         "C:\\BIN\\TOOL.EXE"},
        {"\\bin\\.\\tool", false, PATH_DIRECTORY | PATH_FILE_NAME, "C:\\BIN\\tool"},  // the Linux spelling, the caller's name
        {"LONGERNAME.TEXT", false, PATH_FILE_NAME | PATH_EXTENSION, "C:\\DOOR\\LONGERNA.TEX"},
        {"*.CFG", false, PATH_WILDCARD | PATH_FILE_NAME | PATH_EXTENSION, "C:\\DOOR\\*.CFG"},
        {"C:\\BIN", true, PATH_IS_DIRECTORY, "C:\\BIN\\"},
        {"C:\\", true, PATH_IS_DIRECTORY, "C:\\"},
        {".\\", true, PATH_IS_DIRECTORY, "C:\\DOOR\\"},
        {"..", true, PATH_IS_DIRECTORY, "C:\\"},
        {"C:\\BIN", false, PATH_DRIVE | PATH_DIRECTORY | PATH_FILE_NAME | PATH_EXISTS, "C:\\BIN"},
    };
    for (const Case& c : cases) {
        Text path(c.path);
        const int flags = ExpandPath(path, c.allowDirectory);
        // 1000h alone is the directory attribute in the attribute bits
        EXPECT_EQ(c.flags == PATH_IS_DIRECTORY ? flags : flags & ~0x7F00, c.flags) << c.path;
        EXPECT_EQ(path, c.expanded) << c.path;
    }
    Text file("VEMO_RX.CFG");
    // The attribute bits masked out in the loop are checked here, once for a file and once for a
    // directory.
    EXPECT_EQ(FoundAttributes(ExpandPath(file, false)), dos::ATTR_ARCHIVE);
    Text directory("C:\\BIN");
    EXPECT_EQ(FoundAttributes(ExpandPath(directory, false)), dos::ATTR_DIRECTORY);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(std::string(here), door);  // the current directory is put back, spelt as it was
}

TEST_F(ProgramSearch, ExpandPathNegativeResults) {
    // D: is mapped to a directory that is never created, so the drive is known but has no current
    // directory.
    ScopedSetting drives{"MORVAK_DRIVES", "C=" + scratch.Path() + ";D=" + scratch / "gone"};
    scratch.MakeDirectory("loop");
    // A link that points to itself cannot be resolved, which gives an error other than "not
    // found".
    symlink((scratch / "loop/self").c_str(), (scratch / "loop/self").c_str());
    // 74 characters: 3 for the root, then 31, 31 and 9. The directory is really created below, so
    // the expected result stands for its length and not for its absence.
    const std::string deep = "C:\\" + std::string(30, 'A') + "\\" + std::string(30, 'B') + "\\" + std::string(8, 'C') + "\\";
    scratch.MakeDirectory(std::string(30, 'A') + "/" + std::string(30, 'B') + "/" + std::string(8, 'C'));
    struct Case {
        std::string path;
        int result;
    };
    const Case cases[] = {
        {"D:PROG.COM", PATH_NO_CURRENT_DIRECTORY},
        {"C:\\NOSUCH\\PROG.COM", PATH_NO_DIRECTORY},
        {"A.B.C", PATH_BAD_DOTS},
        {".COM", PATH_BAD_DOTS},
        {"Q:\\PROG.COM", PATH_BAD_DRIVE},
        {"1:PROG.COM", PATH_BAD_DRIVE},
        {deep + "PROG.COM", PATH_DIRECTORY_TOO_LONG},
        {"C:\\LOOP\\SELF\\PROG.COM", PATH_CRITICAL_ERROR},
    };
    for (const Case& c : cases) {
        Text path(c.path);
        EXPECT_EQ(ExpandPath(path, false), c.result) << c.path;
    }
}

// The search goes directory by directory and tries the extensions within each, starting with the
// current directory. That is why BOTH yields the .BAT in BIN although UTIL has a .COM.
TEST_F(ProgramSearch, FindProgramTriesExtensionsThenThePath) {
    Recorder("DOOR/LOCAL.EXE");
    Recorder("DOOR/LOCAL.BAT");
    Recorder("BIN/both.bat");
    Recorder("UTIL/BOTH.COM");   // a later PATH entry: the .BAT earlier on the PATH wins
    Recorder("UTIL/ONLY.EXE");
    scratch.MakeDirectory("BIN/DIR.COM");  // a directory is never a program
    Recorder("UTIL/DIR.COM");
    struct Case {
        const char* name;
        int kind;
        const char* found;
    };
    // An extension that was typed keeps the caller's spelling, as in "only.exe", while one added
    // by the search is in capitals. Wildcards and a path without a file name are refused with the
    // code for bad dots.
    const Case cases[] = {
        {"LOCAL", PROGRAM_BINARY, "C:\\DOOR\\LOCAL.EXE"},   // .EXE before .BAT
        {"local.bat", PROGRAM_BATCH, "C:\\DOOR\\local.bat"},
        {"BOTH", PROGRAM_BATCH, "C:\\BIN\\BOTH.BAT"},
        {"ONLY", PROGRAM_BINARY, "C:\\UTIL\\ONLY.EXE"},
        {"only.exe", PROGRAM_BINARY, "C:\\UTIL\\only.exe"},
        {"DIR.COM", PROGRAM_BINARY, "C:\\UTIL\\DIR.COM"},
        {"C:\\DOOR\\ONLY", PROGRAM_NOT_FOUND, nullptr},   // a directory given: no PATH search
        {"MISSING", PROGRAM_NOT_FOUND, nullptr},
        {"*.EXE", PATH_BAD_DOTS, nullptr},
        {"C:\\BIN\\", PATH_BAD_DOTS, nullptr},            // no file name
    };
    for (const Case& c : cases) {
        Text name(c.name);
        EXPECT_EQ(FindProgram(name, true), c.kind) << c.name;
        // For a failed search only the return value is checked, not what became of the name.
        if (c.found) {
            EXPECT_EQ(name, c.found) << c.name;
        }
    }
    Text empty;
    // An empty name asks for the command processor, and the second argument says whether that is
    // allowed.
    EXPECT_EQ(FindProgram(empty, true), PROGRAM_PROCESSOR);
    EXPECT_EQ(FindProgram(empty, false), PATH_NO_PROCESSOR);
}

}  // namespace
