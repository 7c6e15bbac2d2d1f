// Finding programs the DOS way: a path split and resolved into its full
// name (ExpandPath) and a program looked up by name, with the .COM, .EXE and
// .BAT extensions tried and the PATH searched (FindProgram).
#pragma once

#include <cstdint>

#include "base/text.h"

// ExpandPath's flag word.
inline constexpr int PATH_WILDCARD = 0x0001;      // ? or * in the name or extension
inline constexpr int PATH_EXTENSION = 0x0002;     // an extension (a dot) is given
inline constexpr int PATH_FILE_NAME = 0x0004;     // a file name is given
inline constexpr int PATH_DIRECTORY = 0x0008;     // a directory is given
inline constexpr int PATH_DRIVE = 0x0010;         // a drive is given
inline constexpr int PATH_EXISTS = 0x0020;        // the file exists; bits 8..14 hold its attributes
inline constexpr int PATH_IS_DIRECTORY = 0x1000;  // alone: the name is a directory or a drive root

// ExpandPath's negative results (FindProgram adds -7).
inline constexpr int PATH_NO_CURRENT_DIRECTORY = -1;  // the drive's current directory cannot be read
inline constexpr int PATH_NO_DIRECTORY = -2;          // a directory of the name does not exist
inline constexpr int PATH_BAD_DOTS = -3;              // invalid use of dots (also: wildcards, no name)
inline constexpr int PATH_BAD_DRIVE = -4;             // no such drive letter
inline constexpr int PATH_DIRECTORY_TOO_LONG = -5;    // directory part longer than 66 characters
inline constexpr int PATH_CRITICAL_ERROR = -6;        // the drive failed while it was read
inline constexpr int PATH_NO_PROCESSOR = -7;          // the command processor was asked for, none exists

inline constexpr std::size_t DIRECTORY_PART_LIMIT = 66;

// The characters that end a file or program name.
bool IsNameSeparator(char c);
bool IsBlank(char c);

// Resolves `path` in place to its full DOS name (drive, directory from the
// root, name of up to 8 and extension of up to 4 characters with its dot)
// and returns the flag word or a negative result. The directories keep the
// spelling of the Linux directories and the name the caller's, so the name
// finds the same file on a file system that tells case apart. With
// `allowDirectory`, a name that is a directory (or a drive root) becomes that
// directory, ending in "\", and the result is PATH_IS_DIRECTORY alone. The
// current directory is the same afterwards.
int ExpandPath(Text& path, bool allowDirectory);

// The attributes ExpandPath found (bits 8..14 of its result).
constexpr uint8_t FoundAttributes(int flags) { return static_cast<uint8_t>((flags >> 8) & 0x7F); }

// Program kinds.
inline constexpr int PROGRAM_NOT_FOUND = 0;
inline constexpr int PROGRAM_BINARY = 1;     // .COM, .EXE or any other extension
inline constexpr int PROGRAM_BATCH = 2;      // .BAT
inline constexpr int PROGRAM_PROCESSOR = 3;  // the empty name: the command processor

// Looks the program up; `name` becomes the full name that was found. The
// empty name is the command processor, known when `processorKnown`.
int FindProgram(Text& name, bool processorKnown);
