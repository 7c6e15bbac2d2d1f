// DOS-style names to Linux paths: drive mapping, separators, "." and "..",
// case-insensitive components, and what a missing file or directory gives.

#include <string>

#include "platform/dos/dos_files.h"
#include "tests/platform_files/test_support.h"

namespace {

using namespace std::string_literals;
using files_test::ScopedDirectory;
using files_test::ScopedSetting;
using files_test::ScratchDirectory;

// A tree with mixed-case names, drive C mapped to its top and D to Dir1,
// and the current directory in Dir1.
class DosNames : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The scratch directory must stay
    // first, since the others are built from it, and it outlives the setting and the current
    // directory that point into it.
    ScratchDirectory scratch;
    std::string file = scratch.Write("Dir1/SubDir/File.TXT", "found");
    std::string duplicates = MakeNamesDifferingInCase();
    // Blanks around entries, letters and paths are ignored; empty entries too.
    ScopedSetting drives{"MORVAK_DRIVES", ";;C=" + scratch.Path() + "; d = " + scratch / "Dir1" + " ;"};

    // Three names that differ only in case can share a directory on a case-sensitive file system.
    // It runs while the fixture's members are still being built, so it may use only scratch.
    std::string MakeNamesDifferingInCase() {
        for (const char* name : {"dup/abc", "dup/Abc", "dup/ABC"}) scratch.Write(name);
        return scratch / "dup";
    }
    // Comes after `file`, whose creation is what makes Dir1 exist.
    ScopedDirectory current{scratch / "Dir1"};
};

TEST_F(DosNames, ResolvesDosNamesToLinuxPaths) {
    const std::string top = scratch.Path();
    struct Case {
        std::string name;
        std::string expected;
    };
    // Most rows reach the same file by different routes. In "D:\..\SUBDIR", drive D's root is
    // Dir1, so ".." stays there and SUBDIR is found below it. For "aBC" no spelling matches
    // exactly; "ABC" sorts before "Abc" and "abc" because capitals have lower byte values. Names
    // that do not exist still resolve, with the missing part kept as written.
    const Case cases[] = {
        {"C:\\DIR1\\SUBDIR\\FILE.TXT", file},
        {"c:/dir1/subdir/file.txt", file},
        {"C:\\\\DIR1\\\\SUBDIR\\\\\\FILE.TXT", file},  // doubled separators
        {"C:\\DIR1/SubDir\\file.TXT", file},
        {"D:\\SUBDIR\\FILE.TXT", file},
        {"d:SUBDIR\\FILE.TXT", file},           // drive-relative: the current directory lies on D
        {"C:SUBDIR\\FILE.TXT", file},           // ... and on C
        {"SUBDIR\\FILE.TXT", file},             // no drive: the current directory
        {".\\SUBDIR\\.\\FILE.TXT", file},
        {"..\\DIR1\\SUBDIR\\..\\SUBDIR\\FILE.TXT", file},
        {"C:\\..\\..\\DIR1\\SUBDIR\\FILE.TXT", file},  // ".." stops at the drive's root
        {"D:\\..\\SUBDIR\\FILE.TXT", file},
        {top + "\\DIR1\\SUBDIR\\FILE.TXT", file},     // no drive, absolute: a Linux path
        {"C:\\DIR1\\SUBDIR\\FILE.TXT\0JUNK"s, file},  // the name ends at NUL
        {"C:\\DIR1\\SUBDIR\\NewFile.Dat", scratch / "Dir1/SubDir/NewFile.Dat"},  // kept as written
        {"C:\\NoSuch\\SubDir\\File.txt", scratch / "NoSuch/SubDir/File.txt"},
        {"C:\\DUP\\abc", duplicates + "/abc"},  // an exact spelling wins
        {"C:\\DUP\\Abc", duplicates + "/Abc"},
        {"C:\\DUP\\aBC", duplicates + "/ABC"},  // else the first in byte order
        {"C:\\", top},
        {"C:", scratch / "Dir1"},
        {"\\", "/"},
        {"", scratch / "Dir1"},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::ResolveDosName(c.name), c.expected) << c.name;
}

TEST_F(DosNames, WithDrivesMappedAnUnmappedLetterIsNoDrive) {
    // Behind the letter stands the path of a real file, so dropping the unknown drive instead of
    // refusing it would find something and fail the checks below.
    const std::string name = "E:" + scratch.Path() + "/dir1/subdir/FILE.txt";
    // Starts with text to show that a refusal empties the path.
    std::string path = "unchanged";
    EXPECT_EQ(dos::ResolveDosName(name, path), dos::DOS_INVALID_DRIVE);
    EXPECT_EQ(path, "");
    dos::Handle handle = dos::NO_HANDLE;
    EXPECT_EQ(dos::Open(name, dos::ACCESS_READ, handle), dos::DOS_INVALID_DRIVE);
    EXPECT_EQ(handle, dos::NO_HANDLE);
    EXPECT_EQ(dos::Create("E:\\NEW.DAT", 0, handle), dos::DOS_INVALID_DRIVE);
    dos::SearchRecord record;
    EXPECT_EQ(dos::FindFirst("E:\\*.*", 0, record), dos::DOS_INVALID_DRIVE);
    EXPECT_FALSE(dos::FileExists(name));
    EXPECT_EQ(dos::ResolveDosName("\\"), "/") << "a name without a drive is still on the Linux root";
}

// Does not use the DosNames fixture, so each case's setting is the only one in place.
TEST(DrivesSetting, ASettingThatCannotBeReadIsRefusedWithAReason) {
    files_test::ScratchDirectory scratch;
    scratch.Write("Dir1/file");
    struct Case {
        std::string setting;
        const char* reason;   // nullptr: readable
    };
    // Each reason is a fragment looked for in the message, not the whole text. The second "c"
    // counts as a repeat of "C", so letters are compared without regard to case.
    const Case cases[] = {
        {"C=" + scratch.Path() + "; d = " + scratch / "Dir1" + " ;", nullptr},
        {"junk;C=" + scratch.Path(), "\"junk\" is not LETTER=PATH"},
        {"CD=" + scratch.Path(), "is not LETTER=PATH"},
        {"1=" + scratch.Path(), "is not LETTER=PATH"},
        {"C=", "drive C has no path"},
        {"C=" + scratch.Path() + ";c=" + scratch / "Dir1", "drive C is mapped twice"},
        {"C=" + scratch / "NoSuch", "is not a directory"},
        {"C=" + scratch / "Dir1/file", "is not a directory"},
    };
    for (const Case& c : cases) {
        // Lives for one turn of the loop, so no case sees the setting of the one before.
        ScopedSetting drives{"MORVAK_DRIVES", c.setting};
        std::string problem;
        EXPECT_EQ(dos::CheckDrivesSetting(problem), c.reason == nullptr) << c.setting;
        if (c.reason) {
            EXPECT_NE(problem.find(c.reason), std::string::npos) << c.setting << ": " << problem;
        }
    }
    ScopedSetting unset{"MORVAK_DRIVES", nullptr};
    std::string problem;
    EXPECT_TRUE(dos::CheckDrivesSetting(problem)) << "no setting is no fault";
}

TEST_F(DosNames, WithoutTheSettingEveryDriveIsTheLinuxRoot) {
    // Covers the fixture's own mapping for the length of this test.
    ScopedSetting unset{"MORVAK_DRIVES", nullptr};
    // The letter is dropped and the rest is read from the Linux root, still without regard to
    // case.
    EXPECT_EQ(dos::ResolveDosName("C:" + scratch.Path() + "\\DIR1\\SUBDIR\\FILE.TXT"), file);
    // Relative to the current directory Dir1: up to the scratch top, then down into Dir1 again.
    EXPECT_EQ(dos::ResolveDosName("C:..\\DIR1"), scratch / "Dir1");
    EXPECT_EQ(dos::ResolveDosName("\\..\\.."), "/");
}

TEST_F(DosNames, OpenFindsFilesByDosNamesAndTellsMissingFilesFromMissingPaths) {
    dos::Handle handle = dos::NO_HANDLE;
    ASSERT_EQ(dos::Open("C:\\DIR1\\SUBDIR\\FILE.TXT", dos::ACCESS_READ, handle), dos::DOS_OK);
    char buffer[8];
    std::size_t got = 0;
    // Asks for 8 bytes and gets the 5 the file has; a short read is still a success.
    ASSERT_EQ(dos::Read(handle, buffer, sizeof buffer, got), dos::DOS_OK);
    EXPECT_EQ(std::string(buffer, got), "found");
    dos::Close(handle);
    // Only the last component is missing here, which gives "file not found". A missing directory
    // on the way, or a file used as one, gives "path not found" in the two opens after it.
    EXPECT_EQ(dos::Open("C:\\DIR1\\SUBDIR\\NOFILE.TXT", dos::ACCESS_READ, handle), dos::DOS_FILE_NOT_FOUND);
    EXPECT_EQ(dos::Open("C:\\DIR1\\NODIR\\FILE.TXT", dos::ACCESS_READ, handle), dos::DOS_PATH_NOT_FOUND);
    EXPECT_EQ(dos::Open("D:\\SUBDIR\\FILE.TXT\\X", dos::ACCESS_READ, handle), dos::DOS_PATH_NOT_FOUND);
}

}  // namespace
