// DOS EXEC (4B00h) and the child's return code (4Dh) on Linux: the child
// program is a real Linux program, run while the door waits in the kernel.
//
// Which programs run: the DOS name is resolved through the drive mapping
// (dos_files.h); a file that is an ELF executable or a "#!" script runs, any
// other file (a DOS .COM or .EXE image included) is refused with
// DOS_BAD_FORMAT; a missing one gives DOS_FILE_NOT_FOUND or
// DOS_PATH_NOT_FOUND, a directory or a file without execute permission
// DOS_ACCESS_DENIED.
//
// What the child gets:
// - arguments: the command tail of the parameter block, split as a DOS C
//   program's start-up code splits it (SplitCommandTail below), after the
//   program's Linux path as argument 0;
// - environment: the environment block of the parameter block (0: the
//   current program's), turned back into a Linux environment as
//   dos/environment.h says; beside it MORVAK_COMMAND_TAIL holds the tail as
//   written (a command processor wants it unsplit), and TERM=ansi when its
//   standard output is the console, since the console is the local screen's
//   ANSI interpreter;
// - working directory: the DOS current directory (the program's own);
// - descriptors 0, 1 and 2: what the DOS standard handles 0 to 2 stand on -
//   a file forced onto them (46h) or, for the console, a pseudo terminal of
//   the text window's size that is the child's controlling terminal; a
//   closed handle gives /dev/null. No other descriptor of the
//   program reaches the child.
// - DOS memory: as DOS does for a program, a copy of the environment block
//   and the largest free block (for its PSP) are allocated to the child and
//   freed when it ends; without room for both, EXEC fails with
//   DOS_NOT_ENOUGH_MEMORY. CurrentPsp() is the child's while it runs.
//
// While the child runs, Exec waits in the kernel for the child to end, for
// its terminal output and for the local keyboard: output goes (UTF-8 turned
// into code page 437) to the child output sink, keys from the child input
// descriptors go to the terminal unchanged (Ctrl-C there stops the child's
// foreground job). Keys viewers of the sysop console type are taken in
// every VIEWER_SERVICE_MS (50 ms) while viewers may be attached, and go to
// the terminal as a Linux terminal sends them (UTF-8, Backspace as DEL, the
// cursor block as ANSI sequences). Before each wait what arrived is shown on the
// screen in full (pc::PresentNow). Nothing else runs: the emulated devices are not served,
// so the caller's bytes wait in their connection. Once the child has ended
// the devices catch up on the time (pc::CatchUpDevices): what a UART would
// have received meanwhile with nobody reading comes in, overrunning it.
//
// Its terminal output is read at most RELAY_PASS_BYTES at a time between
// looks at the watches, so a child that writes without pause cannot keep
// the wait from ending it.
//
// No child holds the node (child_watch.h): a stop request, the caller
// hanging up (a line that had its connection at the start reports a hang-up
// on its descriptor) or the caller's time running out (the time-left check)
// ends the child's session: SIGHUP, SIGTERM 2 s later, SIGKILL 2 s after
// that; the wait goes on until the child is reaped and EXEC returns as for
// any end of a child. The program then acts on what happened as it would
// anywhere (the stop at its next idle point, carrier and time at the next
// output or key wait). A process that left the child's session keeps only
// its own descriptors (0 to 2) and is not waited for.
//
// Return code (4Dh, AH termination type, AL exit code): a normal end is
// type 0 with the exit status; an end by SIGINT (Ctrl-C) type 1, AL 0; an
// end by any other signal type 2 (the nearest DOS has: a critical-error
// abort), AL the signal number. Reading it clears it, as on DOS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// EXEC parameter block offsets (load and execute).
inline constexpr uint16_t EXEC_ENVIRONMENT = 0x00;   // word: segment, 0 = the parent's
inline constexpr uint16_t EXEC_COMMAND_TAIL = 0x02;  // far pointer: length byte, text, CR
inline constexpr uint16_t EXEC_FCB1 = 0x06;          // far pointer
inline constexpr uint16_t EXEC_FCB2 = 0x0A;          // far pointer
inline constexpr uint16_t EXEC_PARAMETER_BLOCK_BYTES = 0x0E;

enum TerminationType : uint8_t {
    TERMINATION_NORMAL = 0,
    TERMINATION_CTRL_C = 1,
    TERMINATION_CRITICAL_ERROR = 2,
    TERMINATION_RESIDENT = 3,
};

// 4B00h: runs `program` with the parameter block at segment:offset; returns
// DOS_OK once the child has ended, else the DOS error that kept it from
// starting.
uint16_t Exec(std::string_view program, uint16_t blockSegment, uint16_t blockOffset);

// 4Dh: type x 256 + exit code of the child that ended last; 0 afterwards.
uint16_t TakeChildReturnCode();

// The tail split into arguments: blanks and tabs separate them; double
// quotes group blanks into an argument and are dropped; 2n backslashes
// before a quote give n backslashes and the quote acts, 2n+1 give n and a
// literal quote; other backslashes stay as they are (C:\DIR\FILE).
std::vector<std::string> SplitCommandTail(std::string_view tail);

// Where the child's terminal output goes: code page 437 bytes as the child
// wrote them. The runtime hands in its local console's interpreter; without
// a sink the bytes go to the text screen's teletype output.
using ChildOutputSink = void (*)(const uint8_t* bytes, std::size_t count);
void SetChildOutputSink(ChildOutputSink sink);

// Descriptors whose bytes are the child's keyboard, besides the sysop's
// terminal (standard input while it is the raw sysop terminal).
void AddChildInput(int fd);
void RemoveChildInput(int fd);

// Whether the program was asked to stop (the program's life hands this in),
// and the descriptor that becomes readable when a request comes (-1: none;
// the check is then made whenever the wait wakes for another reason).
using ChildStopCheck = bool (*)();
void SetChildStopCheck(ChildStopCheck check, int wakeDescriptor = -1);

// Milliseconds of the caller's time left on the program's clock (the
// MORVAK_CLOCK speed applies), 0 once it is used up, negative when it is not
// limited. The runtime hands this in; without it the time is not watched.
using ChildTimeLeft = long (*)();
void SetChildTimeLeft(ChildTimeLeft timeLeft);

}  // namespace dos
