// DOOR32.SYS: eleven lines, written by hosts that hand the door the caller's
// connection itself (an inherited socket or serial descriptor).
#pragma once

#include "runtime/session/drop_format.h"

extern const DropFormat DOOR32_SYS;
