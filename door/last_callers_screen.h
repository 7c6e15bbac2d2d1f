// The door's one screen: the ANSI template unchanged, the banner on the top
// line, the ten caller rows at the configured positions and colours, and the
// random line; all of it through Print, to the caller and the local screen.
#pragma once

#include "base/text.h"

inline constexpr char TEMPLATE_FILE[] = "VEMO_RX.ANS";

void ShowLastCallers();

// Prints the file line by line: each line's first 255 characters, then a
// line end.
void ShowTemplate(const Text& name);

// The banner line with its pipe codes.
Text BannerText();
