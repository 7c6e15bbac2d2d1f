// Directory search: DOS wildcard rules on 8.3 and longer Linux names, which
// attributes find what, the packed date and time, sizes, and FileExists.

#include <sys/stat.h>
#include <sys/time.h>

#include <unistd.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "platform/dos/dos_files.h"
#include "tests/platform_files/test_support.h"

namespace {

using files_test::ScopedDirectory;
using files_test::ScopedSetting;
using files_test::ScratchDirectory;

// Every name a search finds, in order, joined by blanks; the error code of
// the search when it ends other than by running out of files.
std::string SearchAll(const std::string& mask, uint8_t attributes) {
    dos::SearchRecord record;
    std::string found;
    uint16_t result = dos::FindFirst(mask, attributes, record);
    for (int guard = 0; result == dos::DOS_OK && guard < 100; ++guard) {
        found += (found.empty() ? "" : " ") + record.name;
        result = dos::FindNext(record);
    }
    if (result != dos::DOS_NO_MORE_FILES) found += " error " + std::to_string(result);
    return found;
}

class DosSearch : public ::testing::Test {
protected:
    DosSearch() {
        for (const char* name : {"README", "readme.txt", "DATA.DAT", "DATA1.DAT", "AB", "ABC", "ABCD", "A.B",
                                 "file.tar.gz", "LongFileName.Text", ".hidden"}) {
            scratch.Write(name, "12345");
        }
        scratch.MakeDirectory("Sub");
    }
    ScratchDirectory scratch;
    ScopedDirectory current{scratch.Path()};
};

TEST_F(DosSearch, WildcardsFollowTheDosRules) {
    struct Case {
        const char* mask;
        uint8_t attributes;
        const char* found;
    };
    const Case cases[] = {
        {"*.*", 0, "A.B AB ABC ABCD DATA.DAT DATA1.DAT LongFileName.Text README file.tar.gz readme.txt"},
        {"*", 0, "AB ABC ABCD README"},  // no extension only
        {"*.", 0, "AB ABC ABCD README"},
        {"A?", 0, "AB"},
        {"A??", 0, "AB ABC"},            // a trailing "?" may match nothing
        {"AB?D", 0, "ABCD"},             // ... but not inside a name
        {"?.?", 0, "A.B"},
        {"DATA?.DAT", 0, "DATA.DAT DATA1.DAT"},
        {"D*T.DAT", 0, "DATA.DAT DATA1.DAT"},  // "*" fills its part; the "T" after it is ignored
        {"*.T*", 0, "LongFileName.Text readme.txt"},
        {"*.gz", 0, "file.tar.gz"},      // long names split at the last dot
        {"FILE.TAR.*", 0, "file.tar.gz"},
        {"longfilename.text", 0, "LongFileName.Text"},
        {"LONGFI*.*", 0, "LongFileName.Text"},
        {"LONGFI*", 0, ""},              // the extension must match too
        {"readme", 0, "README"},
        {"*.*", dos::ATTR_HIDDEN, ".hidden A.B AB ABC ABCD DATA.DAT DATA1.DAT LongFileName.Text README file.tar.gz readme.txt"},
        {"*", dos::ATTR_HIDDEN | dos::ATTR_DIRECTORY, ".hidden AB ABC ABCD README Sub"},
        {"S*", 0, ""},                   // directories only when asked for
        {"S*", dos::ATTR_DIRECTORY, "Sub"},
        {"NOMATCH.*", 0, ""},
        {"*.*", dos::ATTR_VOLUME, ""},   // no volume labels
        {"NODIR\\*.*", 0, " error 3"},
        {"README\\*.*", 0, " error 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SearchAll(c.mask, c.attributes), c.found) << c.mask << " attributes " << int(c.attributes);
    }
}

TEST_F(DosSearch, MasksMayNameADirectoryTheDosWay) {
    scratch.Write("Sub/Inner.Dat");
    ScopedSetting drives{"MORVAK_DRIVES", "S=" + scratch.Path()};
    EXPECT_EQ(SearchAll("S:\\SUB\\*.DAT", 0), "Inner.Dat");
    EXPECT_EQ(SearchAll("s:sub/*.*", 0), "Inner.Dat");
    EXPECT_EQ(SearchAll(scratch.Path() + "/sub/INNER.DAT", 0), "Inner.Dat");
    EXPECT_EQ(SearchAll("S:\\SUB\\..\\AB?D", 0), "ABCD");
}

TEST_F(DosSearch, AttributesComeFromTypeNameAndPermissions) {
    chmod((scratch / "AB").c_str(), 0444);
    mkfifo((scratch / "PIPE").c_str(), 0644);
    struct Case {
        const char* mask;
        uint8_t asked;
        uint8_t attribute;
    };
    const Case cases[] = {
        {"AB", 0, dos::ATTR_READ_ONLY},  // read-only files are found without asking
        {"ABC", 0, 0},
        {".HIDDEN", dos::ATTR_HIDDEN, dos::ATTR_HIDDEN},
        {"SUB", dos::ATTR_DIRECTORY, dos::ATTR_DIRECTORY},
        {"PIPE", dos::ATTR_SYSTEM, dos::ATTR_SYSTEM},
    };
    for (const Case& c : cases) {
        dos::SearchRecord record;
        ASSERT_EQ(dos::FindFirst(c.mask, c.asked, record), dos::DOS_OK) << c.mask;
        EXPECT_EQ(record.attribute, c.attribute) << c.mask;
    }
    dos::SearchRecord record;
    EXPECT_EQ(dos::FindFirst("PIPE", 0, record), dos::DOS_NO_MORE_FILES);
    EXPECT_EQ(dos::FindFirst(".HIDDEN", 0, record), dos::DOS_NO_MORE_FILES);
}

void SetModified(const std::string& path, time_t when) {
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

TEST_F(DosSearch, DateTimeAndSizeArePackedTheDosWay) {
    // 2024-03-15 13:45:38 UTC
    const time_t when = 1710510338;
    SetModified(scratch / "DATA.DAT", when);
    struct Case {
        const char* zone;
        uint16_t date;
        uint16_t time;
    };
    const Case cases[] = {
        {"UTC0", (44 << 9) | (3 << 5) | 15, (13 << 11) | (45 << 5) | 19},
        {"EST5", (44 << 9) | (3 << 5) | 15, (8 << 11) | (45 << 5) | 19},    // local time
        {"JST-11", (44 << 9) | (3 << 5) | 16, (0 << 11) | (45 << 5) | 19},  // past midnight
    };
    for (const Case& c : cases) {
        ScopedSetting zone{"TZ", c.zone};
        tzset();
        dos::SearchRecord record;
        ASSERT_EQ(dos::FindFirst("DATA.DAT", 0, record), dos::DOS_OK);
        EXPECT_EQ(record.date, c.date) << c.zone;
        EXPECT_EQ(record.time, c.time) << c.zone;
        EXPECT_EQ(record.modified, when) << c.zone;   // the file's own time, never moved by the zone
        EXPECT_EQ(record.size, 5u);
    }
    tzset();
}

TEST_F(DosSearch, TimesAndSizesOutsideTheDosRangeAreClamped) {
    ScopedSetting zone{"TZ", "UTC0"};
    tzset();
    SetModified(scratch / "AB", 86400);  // 1970-01-02
    const std::string big = scratch / "ABC";
    ASSERT_EQ(truncate(big.c_str(), 5LL << 30), 0);  // sparse, 5 GiB
    dos::SearchRecord record;
    ASSERT_EQ(dos::FindFirst("AB", 0, record), dos::DOS_OK);
    EXPECT_EQ(record.date, (0 << 9) | (1 << 5) | 1);  // 1980-01-01
    EXPECT_EQ(record.time, 0);
    ASSERT_EQ(dos::FindFirst("ABC", 0, record), dos::DOS_OK);
    EXPECT_EQ(record.size, 0xFFFFFFFFu);
    ASSERT_EQ(dos::FindFirst("SUB", dos::ATTR_DIRECTORY, record), dos::DOS_OK);
    EXPECT_EQ(record.size, 0u);
}

TEST_F(DosSearch, SearchEndsAndStaysEnded) {
    dos::SearchRecord record;
    EXPECT_EQ(dos::FindNext(record), dos::DOS_NO_MORE_FILES);  // never started
    ASSERT_EQ(dos::FindFirst("AB", 0, record), dos::DOS_OK);
    EXPECT_EQ(dos::FindNext(record), dos::DOS_NO_MORE_FILES);
    EXPECT_EQ(dos::FindNext(record), dos::DOS_NO_MORE_FILES);
}

TEST_F(DosSearch, FileExistsWhenASearchForTheNameFindsAFile) {
    struct Case {
        const char* name;
        bool exists;
    };
    const Case cases[] = {
        {"README", true}, {"readme", true},    {"README.TXT", true}, {".hidden", true},
        {"DATA?.DAT", true}, {"Sub", false},   {"NOPE", false},      {"README.", true},
        {"NODIR\\README", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::FileExists(c.name), c.exists) << c.name;
}

// ---- Opening what the search found ------------------------------------------------------------

// The whole file behind a handle.
std::string ReadHandle(dos::Handle handle) {
    std::string contents;
    char buffer[256];
    std::size_t got = 0;
    while (dos::Read(handle, buffer, sizeof buffer, got) == dos::DOS_OK && got > 0) contents.append(buffer, got);
    return contents;
}

// Opens the found entry for reading, deny none; the contents, or "error N".
std::string ReadFound(const dos::SearchRecord& record) {
    dos::Handle handle = dos::NO_HANDLE;
    const uint16_t error = dos::OpenFound(record, dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_NONE), handle);
    if (error != dos::DOS_OK) return "error " + std::to_string(error);
    std::string contents = ReadHandle(handle);
    dos::Close(handle);
    return contents;
}

class FoundEntries : public ::testing::Test {
protected:
    ScratchDirectory scratch;
    std::string folder = scratch.MakeDirectory("a/b/dl");
};

// Names that mean something else read as DOS names: each must open itself,
// never the file its name would lead to.
TEST_F(FoundEntries, EachEntryOpensAsItself) {
    scratch.Write("a/secret.txt", "outside the folder");
    const std::string longName = std::string(200, 'L') + ".txt";
    const std::map<std::string, std::string> entries = {
        {"..\\..\\secret.txt", "dots and backslashes"},
        {"sub\\inner.txt", "a backslash"},
        {"Twin.TXT", "upper twin"},
        {"twin.txt", "lower twin"},
        {longName, "two hundred"},
        {longName.substr(0, 60), "the cut form of the long name"},
        {"bell\a\x1b[1m.txt", "control characters"},
        {"bad\xff\xfe.txt", "not UTF-8"},
    };
    for (const auto& [name, contents] : entries) scratch.Write("a/b/dl/" + name, contents);
    scratch.Write("a/b/dl/sub/inner.txt", "inside a subdirectory");

    std::map<std::string, std::string> opened;
    dos::SearchRecord record;
    // The first name starts with a dot: a hidden entry.
    for (uint16_t result = dos::FindFirst(folder + "/*.*", dos::ATTR_HIDDEN, record); result == dos::DOS_OK;
         result = dos::FindNext(record)) {
        opened[record.name] = ReadFound(record);
        EXPECT_EQ(record.caseTwin, record.name == "Twin.TXT" || record.name == "twin.txt") << record.name;
    }
    EXPECT_EQ(opened, entries);
}

TEST_F(FoundEntries, AnEntryThatChangedSinceTheSearchIsNotOpened) {
    const std::string entry = scratch.Write("a/b/dl/FILE.TXT", "found");
    scratch.Write("a/b/dl/OTHER.TXT", "other");
    const auto found = [&] {
        dos::SearchRecord record;
        EXPECT_EQ(dos::FindFirst(folder + "/FILE.TXT", 0, record), dos::DOS_OK);
        return record;
    };
    const std::string notFound = "error " + std::to_string(dos::DOS_FILE_NOT_FOUND);
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string result;
    };
    const Case cases[] = {
        {"unchanged", [] {}, "found"},
        {"rewritten in place", [&] { scratch.Write("a/b/dl/FILE.TXT", "new data"); }, "new data"},
        {"removed", [&] { unlink(entry.c_str()); }, notFound},
        {"renamed over",
         [&] {
             scratch.Write("a/b/dl/NEW.TXT", "replaced");
             rename((folder + "/NEW.TXT").c_str(), entry.c_str());
         },
         notFound},
        {"replaced by a link",
         [&] {
             unlink(entry.c_str());
             symlink((folder + "/OTHER.TXT").c_str(), entry.c_str());
         },
         notFound},
        {"its directory replaced",
         [&] {
             rename(folder.c_str(), (scratch / "a/b/old").c_str());
             scratch.Write("a/b/dl/FILE.TXT", "a new directory");
         },
         notFound},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(scratch / "a/b");
        scratch.Write("a/b/dl/FILE.TXT", "found");
        scratch.Write("a/b/dl/OTHER.TXT", "other");
        const dos::SearchRecord record = found();
        c.change();
        EXPECT_EQ(ReadFound(record), c.result) << c.what;
    }
}

TEST_F(FoundEntries, LinksOpenAsTheSearchSawThemAndSharingHolds) {
    scratch.Write("a/target.txt", "the link's target");
    ASSERT_EQ(symlink((scratch / "a/target.txt").c_str(), (folder + "/LINK.TXT").c_str()), 0);
    dos::SearchRecord record;
    ASSERT_EQ(dos::FindFirst(folder + "/LINK.TXT", 0, record), dos::DOS_OK);
    EXPECT_EQ(ReadFound(record), "the link's target");

    dos::Handle holder = dos::NO_HANDLE;
    ASSERT_EQ(dos::Open(folder + "/LINK.TXT", dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_ALL), holder),
              dos::DOS_OK);
    EXPECT_EQ(ReadFound(record), "error " + std::to_string(dos::DOS_SHARING_VIOLATION));
    dos::Close(holder);

    dos::SearchRecord changed = record;
    changed.name = "../../target.txt";   // the same file, reached from outside
    EXPECT_EQ(ReadFound(changed), "error " + std::to_string(dos::DOS_FILE_NOT_FOUND));

    dos::SearchRecord none;
    EXPECT_EQ(ReadFound(none), "error " + std::to_string(dos::DOS_NO_MORE_FILES));
    dos::Handle handle = dos::NO_HANDLE;
    EXPECT_EQ(dos::OpenFound(record, 0x03, handle), dos::DOS_BAD_ACCESS_CODE);
}

}  // namespace
