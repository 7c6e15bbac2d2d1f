// Reports for the host's log: the reason for every ending other than the
// normal one, and notices such as a run that went local for want of a drop
// file, each as one line on standard error. A host that starts doors without
// a screen keeps nothing else of them, and on a terminal the local screen
// they were shown on is gone once the door has ended.
#pragma once

#include <cstdint>

#include "base/text.h"

// "<reason> (exit level N)".
void ReportEnding(const Text& reason, uint8_t level);
void ReportNotice(const Text& notice);
