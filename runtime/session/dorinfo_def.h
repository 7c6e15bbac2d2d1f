// DORINFOn.DEF: thirteen lines, the caller's and the sysop's names each in
// a first and a last half. It has no node line: the node is the -N switch's.
#pragma once

#include "runtime/session/drop_format.h"

extern const DropFormat DORINFO_DEF;
