// The door's long options, for hosts that tell it about the caller in a text
// drop file rather than in their own drop file and configuration:
//   --drop-file PATH       (or --drop-file=PATH) the drop file
//   --drop-format NAME     door32, doorsys or dorinfo; else known from the file's name
//   --caller-log PATH      the door's own caller log (default LASTCALL.DAT in
//                          the current directory, the door's)
//   --socket telnet|raw    how an inherited socket is spoken (default telnet)
// They are taken off the command line before the DOS switches are read, so
// the switches (-L, -N, -T ...) stay usable beside them. Without --drop-file
// the door runs as it always has, from PCEXPRESS; the other three need it.
#pragma once

#include <cstdint>
#include <string>

struct DropFormat;

inline constexpr char DEFAULT_CALLER_LOG[] = "LASTCALL.DAT";

enum class SocketSpeech : uint8_t { Telnet, Raw };

struct DoorOptions {
    std::string dropFile;                 // empty: the host's own files, as always
    const DropFormat* format = nullptr;   // set whenever dropFile is
    std::string callerLog;                // set whenever dropFile is
    SocketSpeech socket = SocketSpeech::Telnet;

    bool TextDropFile() const { return !dropFile.empty(); }
};

// The options of this run (set by the program before the door starts).
extern DoorOptions TheDoorOptions;

// Takes the long options out of argv (argc shrinks; the rest keep their
// order) into `options`. False with `problem` saying what is wrong: a value
// missing or unknown, an option given twice, one that needs --drop-file
// without it, or a drop file whose format its name does not tell.
bool TakeDoorOptions(int& argc, char** argv, DoorOptions& options, std::string& problem);
