// @-macros: words between at signs (@USERNAME@) that printing replaces with
// facts about the caller, the board and the moment.
#pragma once

#include "base/text.h"

// Replaces the @-macros of `text` in place, cut at 255 characters.
void ExpandMacros(Text& text);
