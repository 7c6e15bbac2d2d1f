// The names the sysop types at the file prompts, and why one cannot be used.
//
// A sysop on Linux types Linux paths: "/" separates directories as "\" does
// (the transfer's search splits a mask's directory at its last "\", so the
// name is handed on in that form), and a relative name is taken from the
// current directory, which is the door's own. Drive letters and names from
// the root map to Linux paths as every DOS name does (MORVAK_DRIVES).
#pragma once

#include "base/text.h"

// `typed` with every "/" turned into "\".
Text DosFormOfTypedName(const Text& typed);

// Empty when `name` (DOS form) names a file that can be read, or a mask
// that matches at least one file (with `maskAllowed`); else the reason, in
// a few words: "not found", "no file matches", "directory not found", "no
// such drive", "is a directory", "cannot be read: ...".
Text WhyNotUsable(const Text& name, bool maskAllowed);
