// Open, create, read, write, seek, close and commit through DOS handles:
// the error codes, the read-only attribute (the tests run as root, which
// Linux would let write anyway), and data round trips.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "tests/platform_files/test_support.h"

namespace {

using files_test::ReadWhole;
using files_test::ScratchDirectory;

// Deny-none modes let several handles to one file be open together, so the tests of access and
// position are not stopped by sharing rules.
constexpr uint8_t READ_DENY_NONE = dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_NONE);
constexpr uint8_t WRITE_DENY_NONE = dos::OpenModeByte(dos::ACCESS_WRITE, dos::SHARE_DENY_NONE);
constexpr uint8_t READ_WRITE_DENY_NONE = dos::OpenModeByte(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_NONE);

class DosOpen : public ::testing::Test {
protected:
    ScratchDirectory scratch;

    // Expects the whole of the data to be taken in one call. The returned string is the argument,
    // not something read back from the file.
    std::string WriteAll(dos::Handle handle, const std::string& data) {
        std::size_t written = 0;
        EXPECT_EQ(dos::Write(handle, data.data(), data.size(), written), dos::DOS_OK);
        EXPECT_EQ(written, data.size());
        return data;
    }
    // Cuts the buffer to the count actually read, so a read at the end gives an empty string. The
    // call must still succeed, which means an empty result stands for the end of the file and not
    // for an error.
    std::string ReadUpTo(dos::Handle handle, std::size_t count) {
        std::string data(count, '\0');
        std::size_t got = 0;
        EXPECT_EQ(dos::Read(handle, data.data(), count, got), dos::DOS_OK);
        data.resize(got);
        return data;
    }
};

TEST_F(DosOpen, OpenFailuresGiveTheDosCodes) {
    scratch.Write("DATA.TXT", "x");
    struct Case {
        std::string name;
        uint8_t mode;
        uint16_t expected;
    };
    // The access code is in the low bits of the mode byte, where only 0 to 2 are valid, so 3 and 7
    // are refused although the file exists. 0x50 has valid access bits and fails for its sharing
    // bits alone.
    const Case cases[] = {
        {scratch / "MISSING.TXT", READ_DENY_NONE, dos::DOS_FILE_NOT_FOUND},
        {scratch / "NODIR/DATA.TXT", READ_DENY_NONE, dos::DOS_PATH_NOT_FOUND},
        {scratch / "DATA.TXT/INSIDE", READ_DENY_NONE, dos::DOS_PATH_NOT_FOUND},  // a file is no directory
        {scratch.Path(), READ_DENY_NONE, dos::DOS_ACCESS_DENIED},               // a directory is no file
        {scratch.Path(), READ_WRITE_DENY_NONE, dos::DOS_ACCESS_DENIED},
        {scratch / "DATA.TXT", dos::SHARE_DENY_NONE | 3, dos::DOS_BAD_ACCESS_CODE},
        {scratch / "DATA.TXT", dos::SHARE_DENY_NONE | 7, dos::DOS_BAD_ACCESS_CODE},
        {scratch / "DATA.TXT", 0x50, dos::DOS_BAD_ACCESS_CODE},  // sharing bits past deny none
        {"", READ_DENY_NONE, dos::DOS_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Begins with a value that is not NO_HANDLE, so the check below proves that a failed open
        // overwrites it.
        dos::Handle handle = 99;
        EXPECT_EQ(dos::Open(c.name, c.mode, handle), c.expected) << c.name << " mode " << int(c.mode);
        EXPECT_EQ(handle, dos::NO_HANDLE) << c.name;
    }
}

TEST_F(DosOpen, ReadOnlyFileRefusesWritingEvenForRoot) {
    const std::string path = scratch.Write("LOCKED.DAT", "keep");
    // Takes away every write bit. Root could still open the file for writing, so the refusals
    // below have to come from looking at the mode bits.
    chmod(path.c_str(), 0444);
    dos::Handle handle = dos::NO_HANDLE;
    EXPECT_EQ(dos::Open(path, WRITE_DENY_NONE, handle), dos::DOS_ACCESS_DENIED);
    EXPECT_EQ(dos::Open(path, READ_WRITE_DENY_NONE, handle), dos::DOS_ACCESS_DENIED);
    EXPECT_EQ(dos::Open(path, dos::ACCESS_READ_WRITE, handle), dos::DOS_ACCESS_DENIED);
    // Create would empty the file; the contents checked next show that it is refused before
    // anything is cut.
    EXPECT_EQ(dos::Create(path, 0, handle), dos::DOS_ACCESS_DENIED);
    EXPECT_EQ(ReadWhole(path), "keep");
    // The attribute stops writing only; reading goes on as usual.
    ASSERT_EQ(dos::Open(path, READ_DENY_NONE, handle), dos::DOS_OK);
    EXPECT_EQ(ReadUpTo(handle, 10), "keep");
    dos::Close(handle);
}

TEST_F(DosOpen, CreateWithReadOnlyAttributeKeepsItsOwnHandleWritable) {
    const std::string path = scratch / "NEW.DAT";
    dos::Handle handle = dos::NO_HANDLE;
    ASSERT_EQ(dos::Create(path, dos::ATTR_READ_ONLY, handle), dos::DOS_OK);
    // The file is already marked read-only, but the handle that created it may still write. The
    // attribute counts for later opens, as the refused one below shows.
    WriteAll(handle, "abc");
    dos::Close(handle);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // 0222 picks out the write bits of owner, group and others; none may be set.
    EXPECT_EQ(status.st_mode & 0222, 0u);
    EXPECT_EQ(dos::Open(path, WRITE_DENY_NONE, handle), dos::DOS_ACCESS_DENIED);
    EXPECT_EQ(ReadWhole(path), "abc");
}

TEST_F(DosOpen, CreateTruncatesAnExistingFile) {
    const std::string path = scratch.Write("OLD.DAT", "old contents");
    dos::Handle handle = dos::NO_HANDLE;
    ASSERT_EQ(dos::Create(path, 0, handle), dos::DOS_OK);
    // Checked before any write: creating the file is what empties it, not the new data.
    EXPECT_EQ(ReadWhole(path), "");
    WriteAll(handle, "new");
    dos::Close(handle);
    EXPECT_EQ(ReadWhole(path), "new");
}

TEST_F(DosOpen, CreateFailures) {
    dos::Handle handle = dos::NO_HANDLE;
    EXPECT_EQ(dos::Create(scratch / "NODIR/NEW.DAT", 0, handle), dos::DOS_PATH_NOT_FOUND);
    EXPECT_EQ(dos::Create(scratch.Path(), 0, handle), dos::DOS_ACCESS_DENIED);
    // Create makes plain files, so the directory and volume label attributes are refused even
    // though the names are free.
    EXPECT_EQ(dos::Create(scratch / "SUB", dos::ATTR_DIRECTORY, handle), dos::DOS_ACCESS_DENIED);
    EXPECT_EQ(dos::Create(scratch / "LABEL", dos::ATTR_VOLUME, handle), dos::DOS_ACCESS_DENIED);
    EXPECT_EQ(handle, dos::NO_HANDLE);
}

TEST_F(DosOpen, ReadWriteAndSeekFromEachOrigin) {
    const std::string path = scratch / "ROUND.DAT";
    dos::Handle handle = dos::NO_HANDLE;
    ASSERT_EQ(dos::Create(path, 0, handle), dos::DOS_OK);
    EXPECT_GE(handle, 5);  // 0..4 are the standard handles
    WriteAll(handle, "hello world");
    // An impossible starting value, so a seek that fails to report its result is noticed.
    uint64_t position = 99;
    ASSERT_EQ(dos::Seek(handle, 6, dos::SEEK_FROM_START, position), dos::DOS_OK);
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(ReadUpTo(handle, 5), "world");
    EXPECT_EQ(ReadUpTo(handle, 5), "");  // the end: no error, nothing read
    // The text is 11 bytes long, so 5 back from the end is position 6, the "w" again.
    ASSERT_EQ(dos::Seek(handle, -5, dos::SEEK_FROM_END, position), dos::DOS_OK);
    EXPECT_EQ(position, 6u);
    // Counts from the 6 the last seek reached, so 6 back lands exactly on the start, which is
    // allowed.
    ASSERT_EQ(dos::Seek(handle, -6, dos::SEEK_FROM_CURRENT, position), dos::DOS_OK);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(ReadUpTo(handle, 64), "hello world");  // a short read at the end is no error
    EXPECT_EQ(dos::Commit(handle), dos::DOS_OK);
    ASSERT_EQ(dos::Seek(handle, 100, dos::SEEK_FROM_START, position), dos::DOS_OK);  // past the end is allowed
    EXPECT_EQ(position, 100u);
    EXPECT_EQ(dos::Close(handle), dos::DOS_OK);
}

TEST_F(DosOpen, SeekRefusesBadOriginsAndPositionsBeforeTheStart) {
    const std::string path = scratch.Write("SEEK.DAT", "0123456789");
    dos::Handle handle = dos::NO_HANDLE;
    ASSERT_EQ(dos::Open(path, READ_DENY_NONE, handle), dos::DOS_OK);
    uint64_t position = 0;
    ASSERT_EQ(dos::Seek(handle, 4, dos::SEEK_FROM_START, position), dos::DOS_OK);
    // The origins are 0, 1 and 2; 3 is the first value past them.
    EXPECT_EQ(dos::Seek(handle, 0, 3, position), dos::DOS_INVALID_FUNCTION);
    // From position 4 this would land at -1. The move is refused whole rather than stopped at 0.
    EXPECT_EQ(dos::Seek(handle, -5, dos::SEEK_FROM_CURRENT, position), dos::DOS_INVALID_FUNCTION);
    // The caller's value is left from the good seek, and the read that follows shows that the file
    // position has not moved either.
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(ReadUpTo(handle, 2), "45");  // still where it was
    dos::Close(handle);
}

TEST_F(DosOpen, EachHandleKeepsToItsAccess) {
    const std::string path = scratch.Write("ACCESS.DAT", "data");
    dos::Handle reader = dos::NO_HANDLE, writer = dos::NO_HANDLE;
    ASSERT_EQ(dos::Open(path, READ_DENY_NONE, reader), dos::DOS_OK);
    ASSERT_EQ(dos::Open(path, WRITE_DENY_NONE, writer), dos::DOS_OK);
    char buffer[4];
    // Starts at 9 so that the refused write is seen to set it to 0.
    std::size_t count = 9;
    EXPECT_EQ(dos::Write(reader, "x", 1, count), dos::DOS_ACCESS_DENIED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dos::Read(writer, buffer, sizeof buffer, count), dos::DOS_ACCESS_DENIED);
    EXPECT_EQ(count, 0u);
    // Neither refused call moved a position. The writer replaces the first two bytes, and the
    // reader, with a position of its own, still starts at 0 and sees "DA" followed by the old
    // "ta".
    WriteAll(writer, "DA");
    EXPECT_EQ(ReadUpTo(reader, 4), "DAta");
    dos::Close(reader);
    dos::Close(writer);
}

TEST_F(DosOpen, WritingNothingCutsTheFileAtThePosition) {
    const std::string path = scratch.Write("CUT.DAT", "0123456789");
    dos::Handle handle = dos::NO_HANDLE;
    ASSERT_EQ(dos::Open(path, READ_WRITE_DENY_NONE, handle), dos::DOS_OK);
    uint64_t position = 0;
    ASSERT_EQ(dos::Seek(handle, 4, dos::SEEK_FROM_START, position), dos::DOS_OK);
    std::size_t written = 9;
    // A DOS write of zero bytes sets the file's length to the current position, here 4. No data is
    // read, so a null buffer is accepted.
    EXPECT_EQ(dos::Write(handle, nullptr, 0, written), dos::DOS_OK);
    EXPECT_EQ(written, 0u);
    dos::Close(handle);
    EXPECT_EQ(ReadWhole(path), "0123");
}

TEST_F(DosOpen, UnknownAndClosedHandlesAreBad) {
    const std::string path = scratch.Write("BAD.DAT", "x");
    dos::Handle closed = dos::NO_HANDLE;
    ASSERT_EQ(dos::Open(path, READ_DENY_NONE, closed), dos::DOS_OK);
    ASSERT_EQ(dos::Close(closed), dos::DOS_OK);
    // Covers no handle at all, three standard handles, a number far past the table, and one that
    // was good until it was closed. Nothing is opened after that close, so its number cannot have
    // been given out again.
    for (dos::Handle handle : {dos::NO_HANDLE, 0, 2, 4, 100000, closed}) {
        char byte;
        std::size_t count = 0;
        uint64_t position = 0;
        EXPECT_EQ(dos::Read(handle, &byte, 1, count), dos::DOS_BAD_HANDLE) << handle;
        EXPECT_EQ(dos::Write(handle, &byte, 1, count), dos::DOS_BAD_HANDLE) << handle;
        EXPECT_EQ(dos::Seek(handle, 0, dos::SEEK_FROM_START, position), dos::DOS_BAD_HANDLE) << handle;
        EXPECT_EQ(dos::Commit(handle), dos::DOS_BAD_HANDLE) << handle;
        // The standard handles are the console device, which can be closed.
        if (handle < 0 || handle > 4) {
            EXPECT_EQ(dos::Close(handle), dos::DOS_BAD_HANDLE) << handle;
        }
    }
}

TEST_F(DosOpen, TheHandleTableRunsOutThenRecovers) {
    const std::string path = scratch.Write("MANY.DAT", "x");
    std::vector<dos::Handle> handles;
    uint16_t result = dos::DOS_OK;
    // The limit of 10000 only ends the loop should the table never fill; the expected way out is
    // the error result.
    for (int i = 0; i < 10000 && result == dos::DOS_OK; ++i) {
        dos::Handle handle = dos::NO_HANDLE;
        result = dos::Open(path, READ_DENY_NONE, handle);
        if (result == dos::DOS_OK) handles.push_back(handle);
    }
    EXPECT_EQ(result, dos::DOS_TOO_MANY_OPEN_FILES);
    // A PSP's own table has 20 entries by default; at least that many files must open before the
    // table runs out.
    EXPECT_GE(handles.size(), 20u);
    for (dos::Handle handle : handles) dos::Close(handle);
    dos::Handle again = dos::NO_HANDLE;
    // Closing the handles must give their places back, or this open would fail like the last one
    // in the loop.
    EXPECT_EQ(dos::Open(path, READ_DENY_NONE, again), dos::DOS_OK);
    dos::Close(again);
}

}  // namespace

namespace {

TEST_F(DosOpen, DuplicatesShareThePositionAndAForcedHandleIsClosedFirst) {
    const std::string path = scratch.Write("DUP.DAT", "abcdef");
    const std::string other = scratch.Write("OTHER.DAT", "xyz");
    dos::Handle first = dos::NO_HANDLE, second = dos::NO_HANDLE, target = dos::NO_HANDLE;
    ASSERT_EQ(dos::Open(path, READ_DENY_NONE, first), dos::DOS_OK);
    ASSERT_EQ(dos::DuplicateHandle(first, second), dos::DOS_OK);
    EXPECT_NE(second, first);
    EXPECT_EQ(ReadUpTo(first, 2), "ab");
    EXPECT_EQ(ReadUpTo(second, 2), "cd");   // one file position

    ASSERT_EQ(dos::Open(other, READ_DENY_NONE, target), dos::DOS_OK);
    // The target handle number is already in use for the other file, so it must be closed and then
    // pointed at the first file.
    ASSERT_EQ(dos::ForceDuplicate(first, target), dos::DOS_OK);
    EXPECT_EQ(ReadUpTo(target, 2), "ef");   // the old file of `target` was closed, the new one shares the position
    ASSERT_EQ(dos::Close(first), dos::DOS_OK);
    // Position 6 is the end of "abcdef", so the empty result comes from a successful read: closing
    // one duplicate leaves the file open for the rest.
    EXPECT_EQ(ReadUpTo(second, 9), "");     // still open through the others
    EXPECT_EQ(dos::Close(second), dos::DOS_OK);
    EXPECT_EQ(dos::Close(target), dos::DOS_OK);
    dos::Handle none = dos::NO_HANDLE;
    // `first` was closed above, so it is the source that is bad in both calls.
    EXPECT_EQ(dos::DuplicateHandle(first, none), dos::DOS_BAD_HANDLE);
    EXPECT_EQ(dos::ForceDuplicate(first, 6), dos::DOS_BAD_HANDLE);
}

TEST_F(DosOpen, CreateNewLeavesAnExistingFileAlone) {
    const std::string path = scratch.Write("KEEP.DAT", "kept");
    dos::Handle handle = dos::NO_HANDLE;
    // Unlike Create, which would empty the file, this refuses a name that is taken and hands out
    // no handle.
    EXPECT_EQ(dos::CreateNew(path, 0, handle), dos::DOS_FILE_EXISTS);
    EXPECT_EQ(handle, dos::NO_HANDLE);
    EXPECT_EQ(ReadWhole(path), "kept");
    // The same call with a free name succeeds, so the refusal above was due to the existing file.
    ASSERT_EQ(dos::CreateNew(scratch / "NEW.DAT", 0, handle), dos::DOS_OK);
    EXPECT_EQ(dos::Close(handle), dos::DOS_OK);
}

}  // namespace
