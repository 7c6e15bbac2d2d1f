// Files opened with an explicit DOS sharing mode, as every open on a
// multi-node BBS must be: record files of a fixed record size and
// line-by-line text files read through a 128-byte buffer. Each open names
// its own sharing; no open leaves a mode behind for the next one. Opens
// report the DOS error code and leave retrying to the caller; failures
// inside a file that did open are run-time errors (100 reading past the end,
// 101 a write that fails), as the program's file runtime raises them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/text.h"
#include "platform/dos/dos_files.h"

// What other programs may do with a file while this one holds it open.
struct Sharing {
    bool othersMayRead;
    bool othersMayWrite;
};

inline constexpr Sharing OTHERS_MAY_READ{.othersMayRead = true, .othersMayWrite = false};   // deny write
inline constexpr Sharing OTHERS_MAY_NOTHING{.othersMayRead = false, .othersMayWrite = false};  // deny all

// The DOS open mode of a record file opened with `sharing`: access 2 (read
// and write) in bits 0..2, the sharing bits in bits 4..6 (42h, 22h, 32h, 12h).
uint8_t RecordOpenMode(Sharing sharing);
// The same sharing bits with read access only, for files this program only
// reads.
uint8_t ReadOnlyOpenMode(Sharing sharing);

// A file of fixed-size records.
class RecordFile {
public:
    explicit RecordFile(std::size_t recordSize) : recordSize_(recordSize) {}
    ~RecordFile() { Close(); }
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens `name` for reading and writing with `sharing`, up to `attempts`
    // times in a row; the last DOS error code, 0 when open.
    uint16_t OpenWithRetries(const Text& name, Sharing sharing, int attempts);
    // Like OpenWithRetries, but with read access only: for files this program
    // never writes, so that readers on other nodes never stand in each
    // other's way.
    uint16_t OpenForReading(const Text& name, Sharing sharing, int attempts);
    bool IsOpen() const { return handle_ != dos::NO_HANDLE; }

    // Reads the next whole record; a short or failed read is run-time error 100.
    void Read(std::span<uint8_t> record);
    // Moves to record `number` (from 0).
    void Seek(uint64_t number);
    void Write(std::span<const uint8_t> record);  // run-time error 101 on failure
    void Commit();                                // data on disk
    bool Eof();                                   // no whole record left
    uint64_t RecordCount();                       // whole records in the file
    void Close();

private:
    uint16_t OpenWithMode(const Text& name, uint8_t mode, int attempts);

    std::size_t recordSize_;
    dos::Handle handle_ = dos::NO_HANDLE;
};

// A text file opened for reading with read access and the sharing it was
// assigned with. Lines end in CR LF, LF or CR; a Ctrl-Z ends the text.
class SharedTextFile {
public:
    SharedTextFile() = default;
    ~SharedTextFile() { Close(); }
    SharedTextFile(const SharedTextFile&) = delete;
    SharedTextFile& operator=(const SharedTextFile&) = delete;

    // Remembers the name (cut to 79) and the sharing its opens ask for.
    void Assign(const Text& name, Sharing sharing);
    uint16_t Reset();                  // open for reading; the DOS error code
    bool IsOpen() const { return handle_ != dos::NO_HANDLE; }

    // Reads one line: its first 255 characters; the rest of the line is
    // skipped. At the end of the file the result is empty.
    Text ReadLine();
    // For files sent as they are: the next character without taking it, and
    // taking it; -1 at the end of the text.
    int PeekChar();
    int ReadChar();
    bool Eof();
    void Close();

private:
    bool Fill();                       // refills the buffer; false at the end
    int PeekByte();                    // -1 at the end

    Text name_;
    Sharing sharing_ = OTHERS_MAY_READ;
    dos::Handle handle_ = dos::NO_HANDLE;
    uint8_t buffer_[128] = {};
    std::size_t filled_ = 0;
    std::size_t next_ = 0;
    bool atEnd_ = false;
};

// AssignShared: prepares `file` under `name` for a read-only open that lets
// others do what the two flags allow.
void AssignShared(SharedTextFile& file, const Text& name, bool othersMayRead, bool othersMayWrite);
