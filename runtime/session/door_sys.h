// DOOR.SYS: the 52-line form, and the older short form that ends after line
// 31. Line 14 holds the caller's password: it is never kept.
#pragma once

#include "runtime/session/drop_format.h"

extern const DropFormat DOOR_SYS;
