// Display files: prepared screens (ANSI art or plain text) shown to the
// caller, such as the time-out, chat and lockout screens and files the sysop
// chooses. DisplayFile picks the version for the caller's terminal (.ANS with
// ANSI, .ASC without), sends it raw - no colour codes or macros expanded, its
// ANSI sequences as written - byte by byte to the caller and through the
// local console's interpreter, and when asked stops after every screenful at
// the "More [Y/n] >" prompt. The file is opened for reading with both reading
// and writing left to other nodes, and held only while it is shown.
#pragma once

#include "base/text.h"

inline constexpr int DISPLAY_FILE_OPEN_ATTEMPTS = 101;
inline constexpr const char* MORE_PROMPT = "More [Y/n] >";

// Shows the file `name` (cut to 79 characters) when it is present as named,
// else its .ANS form (with AnsiMode) or its .ASC form. No file, or none that
// opens in DISPLAY_FILE_OPEN_ATTEMPTS tries: nothing shown, no message. With
// `pause` the caller is asked after every ScreenLength - 1 lines whether to go
// on; "N" (either case) skips the rest and discards keys typed ahead.
void DisplayFile(const Text& name, bool pause);
