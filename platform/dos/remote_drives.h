// Whether a drive or an open file is remote (on a network), as DOS's IOCTL
// functions 4409h and 440Ah tell it: a drive whose Linux directory, or a
// file that, lies on a network filesystem (NFS, SMB/CIFS, 9P, AFS, Coda,
// a FUSE mount such as sshfs) is remote; so is every drive letter the
// setting MORVAK_REMOTE_DRIVES lists ("D,E": for hosts whose network
// storage Linux cannot tell apart, and for tests).
#pragma once

#include <cstdint>
#include <string>

namespace dos {

// 4409h: `drive` 0 = the current drive, 1 = A, ...; `remote` set on DOS_OK,
// error 15 (invalid drive) for a drive beyond Z or one whose directory is missing.
uint16_t DriveIsRemote(uint8_t drive, bool& remote);
// 440Ah: `remote` set on DOS_OK; DOS_BAD_HANDLE for a handle that is no file.
uint16_t HandleIsRemote(int handle, bool& remote);

// Whether MORVAK_REMOTE_DRIVES can be read (true when it is not set): drive
// letters separated by commas, blanks around them ignored. False with
// `problem` naming the first fault. The program checks this before it starts.
bool CheckRemoteDrivesSetting(std::string& problem);

}  // namespace dos
