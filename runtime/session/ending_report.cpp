#include "runtime/session/ending_report.h"

#include <string>

#include "platform/terminal/standard_error.h"

// Built as a std::string, so a long name in the reason is not cut at the
// 255 characters of a Text.
void ReportEnding(const Text& reason, uint8_t level) {
    platform::WriteErrorLine(reason.Str() + " (exit level " + std::to_string(level) + ")");
}

void ReportNotice(const Text& notice) { platform::WriteErrorLine(notice.View()); }
