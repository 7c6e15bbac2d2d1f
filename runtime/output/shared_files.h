// Files opened with an explicit DOS sharing mode, as every open on a
// multi-node BBS must be: the OpenMode setting for record files, record files
// of a fixed record size, and line-by-line text files read through a 128-byte
// buffer. Opens report the DOS error code and leave retrying to the caller;
// failures inside a file that did open are run-time errors (100 reading past
// the end, 101 a write that fails), as the program's file runtime raises them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/text.h"
#include "platform/dos/dos_files.h"

// The DOS open mode used for record files: access 2 (read and write) in bits
// 0..2, the sharing bits set by SetShareMode in bits 4..6. Starts at 2.
extern uint8_t OpenMode;

void SetShareMode(bool othersMayRead, bool othersMayWrite);
// OpenMode back to its start value (read and write, compatibility sharing):
// a deny-all left by the last rewrite of the host's files goes.
void ResetShareMode();

// A file of fixed-size records opened with OpenMode.
class RecordFile {
public:
    explicit RecordFile(std::size_t recordSize) : recordSize_(recordSize) {}
    ~RecordFile() { Close(); }
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    uint16_t Open(const Text& name);     // DOS error code, 0 when open
    // Tries Open up to `attempts` times in a row; the last error code.
    uint16_t OpenWithRetries(const Text& name, int attempts);
    // Like OpenWithRetries, but with read access only and the sharing bits of
    // OpenMode: for files this program never writes, so that readers on other
    // nodes never stand in each other's way.
    uint16_t OpenForReading(const Text& name, int attempts);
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

// A text file opened for reading with read access and the sharing bits of
// OpenMode. Lines end in CR LF, LF or CR; a Ctrl-Z ends the text.
class SharedTextFile {
public:
    SharedTextFile() = default;
    ~SharedTextFile() { Close(); }
    SharedTextFile(const SharedTextFile&) = delete;
    SharedTextFile& operator=(const SharedTextFile&) = delete;

    // Sets OpenMode by the two flags and remembers the name (cut to 79).
    void Assign(const Text& name, bool othersMayRead, bool othersMayWrite);
    // Same, leaving OpenMode as it is.
    void Assign(const Text& name);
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
    dos::Handle handle_ = dos::NO_HANDLE;
    uint8_t buffer_[128] = {};
    std::size_t filled_ = 0;
    std::size_t next_ = 0;
    bool atEnd_ = false;
};

// AssignShared: calls SetShareMode with the flags and prepares `file` under
// `name` for a shared read-only open.
void AssignShared(SharedTextFile& file, const Text& name, bool othersMayRead, bool othersMayWrite);
