// The sysop's file prompts, drawn in the status bar's two rows and edited at
// the local keyboard only (the caller sees nothing): Alt-Z asks for a file to
// send by Z-modem, Alt-T for a file to type to the caller with the More
// prompt. Row 1 is the prompt centred in a frame line, row 2 a field of 76
// fill dots. While a prompt is open the keyboard is read raw: no hotkeys, no
// watches of the call, the caller's keys wait in the port's buffer.
//
// Characters 32..154 are typed into the field (up to 76), Backspace takes
// the last one back, Enter accepts, Esc gives up. Every other key is
// ignored; an extended key is ignored whole (its zero and its scan code), so
// F1 does not type the ";" of its scan code. Afterwards the bar shows the
// page it showed before (a prompt opened before any page leaves its rows in
// the bar).
//
// The name may be written the DOS or the Linux way, and relative to the
// door's directory (sysop_file_names). A name that cannot be used is never
// passed on: the bar's rows say why ("Not sent: not found - press a key",
// the name below) until the sysop presses a key, then the page is back. So
// does Alt-Z in local mode, where there is no line to send on. Alt-T takes
// one file, no wildcards.
#pragma once

#include "base/text.h"

inline constexpr std::size_t PROMPT_NAME_LIMIT = 76;
inline constexpr uint8_t PROMPT_FIRST_CHARACTER = 32;
inline constexpr uint8_t PROMPT_LAST_CHARACTER = 154;
inline constexpr char PROMPT_FILL = '\xFA';
inline constexpr char PROMPT_FRAME = '\xC4';
inline constexpr const char* SEND_PROMPT = "[ ^Enter path & filename of the file to send, Esc=Quit ^]";
inline constexpr const char* DISPLAY_PROMPT = "[ ^Enter path + filename to display or Esc to quit^ ]";

// Asks for a name; an existing file (or every file a mask matches) is sent
// with SendFileZmodem.
void SendFilePrompt();
// Asks for a name; an existing file is shown after a line end with
// DisplayFile, pausing at every page.
void TypeFilePrompt();

// The prompt's input alone: draws the rows and returns the typed name (empty
// after Esc), with the bar's page drawn again.
Text AskForFileName(const char* prompt);
