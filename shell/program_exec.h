// Running programs for the sysop: the command processor from COMSPEC (or
// COMMAND.COM on the PATH), the child's redirections and environment, the
// execution with the door swapped out, and the interactive shell with the
// port released.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "shell/environment_copy.h"
#include "shell/memory_swap.h"

// Result codes of ExecProgram besides the child's own (type * 256 + code).
inline constexpr uint16_t EXEC_DOS_REFUSED = 0x300;      // + the DOS error
inline constexpr uint16_t EXEC_NO_SWAP_MEDIUM = 0x101;
inline constexpr uint16_t EXEC_BAD_LAYOUT = 0x102;
inline constexpr uint16_t EXEC_NOT_FOUND = 0x200;        // + the negated FindProgram result
inline constexpr uint16_t EXEC_NO_PROCESSOR = 0x207;
inline constexpr uint16_t EXEC_NO_ENVIRONMENT = 0x400;
inline constexpr uint16_t EXEC_BAD_METHOD = 0x500;
inline constexpr uint16_t EXEC_CHAIN_DAMAGED = 0x501;
inline constexpr uint16_t EXEC_SWAP_WRITE_ERROR = 0x502;
inline constexpr uint16_t EXEC_BAD_REDIRECTION = 0x600;  // + the DOS error when a file cannot be opened

// Runs `program` (empty: the interactive command processor) with
// `parameters`, swapping the door out with one of `swapMethods` unless DOS
// has a free block larger than `neededParagraphs`, and with the environment
// copy when `passEnvironment`. Returns a result code.
uint16_t ExecProgram(const Text& program, const Text& parameters, uint16_t swapMethods, uint16_t neededParagraphs,
                     bool passEnvironment);

// Takes the redirections standing together from the redirection character
// at 1-based `start` of `parameters` and cuts them out; text after them
// stays. False for a bad syntax (an empty name, a handle redirected twice),
// with `parameters` and `redirections` unchanged.
bool ParseRedirections(Text& parameters, std::size_t start, Redirections& redirections);

// The command processor's full name and options (what followed its name in
// COMSPEC, with a blank appended); looked up on the first execution and
// again while none has been found.
const Text& CommandProcessor();
const Text& CommandOptions();

// How the last execution swapped: its method (SWAP_NONE when nothing was
// swapped) and the swap file's full name.
uint8_t LastSwapMethod();
const Text& LastSwapFileName();

// Runs the interactive command processor for the sysop with the port released
// and the door swapped out, then takes the port back. The port is every port
// the port layer has open (the session's, none in local mode). Returns
// ExecProgram's result, for the sysop's side to tell a shell that never ran.
uint16_t ShellOut();

// Forgets the command processor (tests).
void ResetProgramExecution();
