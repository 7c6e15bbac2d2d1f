// DOS file services on Linux: handles opened by DOS-style names with an access
// and a sharing mode, read, write, seek, close, commit; directory search with
// DOS wildcards and attributes.
//
// Names: drive letters, "\" or "/" separators, "." and ".." components. Each
// component is matched case-insensitively against the Linux directory (an
// exact match wins). Drive letters map to Linux directories through the
// MORVAK_DRIVES setting ("C=/srv/bbs;D=/mnt/d"). While the setting is there,
// a letter it does not map is no drive (DOS_INVALID_DRIVE). Without the
// setting every drive letter, and with or without it a name without a drive,
// use the current drive, which is the Linux root "/" - so a
// name beginning with "\" or "/" is an absolute Linux path and a relative name
// is relative to the current directory. A relative name on a mapped drive
// ("C:DATA") starts from the current directory when that lies on the drive,
// else from the drive's root.
//
// Sharing: the DOS sharing rules decide conflicts between this open's access
// and the sharing modes of every other open of the same file, in this process
// or any other on the machine. The lock belongs to the handle and goes away
// when that handle closes (or its process ends). Compatibility mode counts as
// deny-write for a read-only open and as deny-all otherwise.
//
// Handles are numbers from 5 up, at most 250 open at once; one thread uses
// the services. Handles 0 to 4 are the DOS standard handles: they start on
// the console device (which these services do not read or write: the local
// console has its own), and a file can be forced onto them (46h) for the
// child programs EXEC starts; Close works on them too. The full rules are in
// docs/platform-files.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

// DOS error codes the services return (0 is success).
enum DosError : uint16_t {
    DOS_OK = 0,
    DOS_INVALID_FUNCTION = 1,   // seek origin above 2, or a seek before the start
    DOS_FILE_NOT_FOUND = 2,
    DOS_PATH_NOT_FOUND = 3,
    DOS_TOO_MANY_OPEN_FILES = 4,
    DOS_ACCESS_DENIED = 5,
    DOS_BAD_HANDLE = 6,
    DOS_BAD_ACCESS_CODE = 12,
    DOS_INVALID_DRIVE = 15,     // a drive letter MORVAK_DRIVES does not map
    DOS_NO_MORE_FILES = 18,
    DOS_WRITE_FAULT = 29,       // the disk failed a write or a commit
    DOS_READ_FAULT = 30,        // the disk failed a read
    DOS_SHARING_VIOLATION = 32,
    DOS_LOCK_VIOLATION = 33,
    DOS_FILE_EXISTS = 80,
};

// Open mode byte: bits 0..2 access, bits 4..6 sharing.
enum OpenAccess : uint8_t { ACCESS_READ = 0, ACCESS_WRITE = 1, ACCESS_READ_WRITE = 2 };
enum ShareMode : uint8_t {
    SHARE_COMPATIBILITY = 0x00,
    SHARE_DENY_ALL = 0x10,
    SHARE_DENY_WRITE = 0x20,
    SHARE_DENY_READ = 0x30,
    SHARE_DENY_NONE = 0x40,
};

// The open-mode byte of an access and a sharing mode.
constexpr uint8_t OpenModeByte(OpenAccess access, ShareMode sharing) {
    return static_cast<uint8_t>(static_cast<uint8_t>(access) | static_cast<uint8_t>(sharing));
}

using Handle = int;
inline constexpr Handle NO_HANDLE = -1;

// Translates a DOS-style name into the absolute Linux path it denotes (the
// directory part resolved component by component; a last component that does
// not exist is kept as written, and so is everything after a missing
// directory). "." and ".." are taken as written, never above the drive's
// root; the name ends at a NUL. Several entries that differ only in case and
// none spelt exactly as asked: the first in byte order wins. Used by
// everything below, and by tools.
// The first form gives DOS_INVALID_DRIVE (and an empty path) for a drive
// letter MORVAK_DRIVES does not map; the second gives the empty path then.
uint16_t ResolveDosName(std::string_view name, std::string& path);
std::string ResolveDosName(std::string_view name);

// Whether MORVAK_DRIVES can be read (true when it is not set): every entry
// LETTER=PATH, each letter once, each path an existing directory. False with
// `problem` naming the first fault. The program checks this before it starts.
bool CheckDrivesSetting(std::string& problem);

// On failure `handle` is NO_HANDLE. A file without any write permission bit
// is read-only: opening it for writing gives DOS_ACCESS_DENIED, also for root.
uint16_t Open(std::string_view name, uint8_t mode, Handle& handle);               // 3Dh
// Creates or truncates (after the sharing check, so a file another open holds
// is left intact), opened read-write in compatibility mode. ATTR_READ_ONLY
// clears the write permission bits once the file exists; the handle stays
// writable. ATTR_DIRECTORY or ATTR_VOLUME give DOS_ACCESS_DENIED.
uint16_t Create(std::string_view name, uint8_t attributes, Handle& handle);        // 3Ch
// 5Bh: as Create, but an existing file is left alone (DOS_FILE_EXISTS).
uint16_t CreateNew(std::string_view name, uint8_t attributes, Handle& handle);
// 5Ah: creates a file of a new name (eight hex digits, no extension) in
// `directory` ("C:\TMP\" or "C:\TMP"); `name` becomes the directory
// followed by that name, as DOS fills it into the caller's buffer. The
// hidden and system attributes have no Linux form and are not kept.
uint16_t CreateUnique(std::string_view directory, uint8_t attributes, std::string& name, Handle& handle);
// Reads until `count` bytes or the end of the file; `got` 0 means the end.
uint16_t Read(Handle handle, void* buffer, std::size_t count, std::size_t& got);   // 3Fh
// A full disk is a short write (`written` < count) without an error, as DOS
// reports it. A count of 0 cuts or extends the file to the current position.
uint16_t Write(Handle handle, const void* buffer, std::size_t count, std::size_t& written);  // 40h
enum SeekOrigin : uint8_t { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };
uint16_t Seek(Handle handle, int64_t offset, uint8_t origin, uint64_t& position);  // 42h
uint16_t Close(Handle handle);                                                     // 3Eh
uint16_t Commit(Handle handle);                                                    // 68h: data on disk
// 45h: a second handle (from 5 up) on the same open file or device; the two
// share the file position and the sharing state.
uint16_t DuplicateHandle(Handle handle, Handle& duplicate);
// 46h: `target` (any handle number, open or not; an open one is closed
// first) becomes a duplicate of `handle`.
uint16_t ForceDuplicate(Handle handle, Handle target);

// File attributes.
enum FileAttribute : uint8_t {
    ATTR_READ_ONLY = 0x01,
    ATTR_HIDDEN = 0x02,
    ATTR_SYSTEM = 0x04,
    ATTR_VOLUME = 0x08,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,
};

// Directory search (4Eh/4Fh). The mask's last component may hold * and ?,
// matched by DOS 8.3 rules on the name and the extension (split at the last
// dot); directories, hidden files (leading dot) and system files (anything
// neither a regular file nor a directory) are found only when their attribute
// bit is asked for. Entries come in byte order of their names, "." and ".."
// never. No match gives DOS_NO_MORE_FILES, a missing directory
// DOS_PATH_NOT_FOUND. FindNext continues after `name`.
//
// `name` is the entry itself, whatever bytes it holds: a Linux name may
// contain "\", "..", control characters or bytes that are no UTF-8, so it
// is never to be read back as a DOS name. OpenFound opens the entry the
// record holds; `caseTwin` tells a caller that wants to change the name's
// case (a receiver's copy) that doing so could make it another entry's.
struct SearchRecord {
    uint8_t attribute = 0;
    uint16_t time = 0;      // DOS packed: hours<<11 | minutes<<5 | seconds/2
    uint16_t date = 0;      // DOS packed: (year-1980)<<9 | month<<5 | day
    uint32_t size = 0;
    // The modification time as the file system keeps it: seconds since
    // 1970-01-01 00:00 UTC, whatever the host's time zone (date and time
    // above are local wall-clock time, as DOS keeps them).
    int64_t modified = 0;
    std::string name;       // as the Linux directory spells it
    bool caseTwin = false;  // another entry of the directory differs from `name` only in ASCII case
    // Search position, private to the service: the Linux directory, the
    // mask's last component, the attributes asked for, and how many entries
    // the search has found (0: no search running); and what the search saw
    // of the directory and the entry, which OpenFound insists on.
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    std::string directory;
    std::string pattern;
    uint8_t wanted = 0;
    std::size_t next = 0;
    Identity directoryIdentity;
    Identity entryIdentity;  // of what the entry names (a symbolic link followed)
    bool entryIsLink = false;
};
uint16_t FindFirst(std::string_view mask, uint8_t attributes, SearchRecord& record);
uint16_t FindNext(SearchRecord& record);

// Opens the entry the search last found, as Open would open it by name, but
// by the search's directory and the entry's own name, never parsed again:
// exactly that entry, and nothing outside the directory. When the directory
// or the entry is no longer what the search saw (removed, renamed over,
// replaced by a link), it gives DOS_FILE_NOT_FOUND; a record without a found
// entry gives DOS_NO_MORE_FILES.
uint16_t OpenFound(const SearchRecord& record, uint8_t mode, Handle& handle);

// True when a search for this exact name finds a file (not a directory).
bool FileExists(std::string_view name);

}  // namespace dos
