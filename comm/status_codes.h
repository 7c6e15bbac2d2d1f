// Status codes of the serial layer: the base codes an operation leaves in
// PortStatus. A code that went through a port's error report carries
// STATUS_REPORTED_CLASS added to its base code (2922 becomes 12922); callers
// that look for one condition compare PortStatus % STATUS_REPORTED_CLASS.
#pragma once

#include <cstdint>

inline constexpr uint16_t STATUS_SUCCESS = 0;
inline constexpr uint16_t STATUS_REPORTED_CLASS = 10000;

// DOS error number.
inline constexpr uint16_t STATUS_NO_MEMORY = 8;

// Port and buffer conditions.
inline constexpr uint16_t STATUS_NO_FREE_SLOT = 2900;      // open-ports table entry or interrupt slot
inline constexpr uint16_t STATUS_OVERRUN = 2901;
inline constexpr uint16_t STATUS_PARITY_ERROR = 2902;
inline constexpr uint16_t STATUS_FRAMING_ERROR = 2903;
inline constexpr uint16_t STATUS_BUFFER_FULL = 2921;       // no room to send, or received bytes dropped
inline constexpr uint16_t STATUS_BUFFER_EMPTY = 2922;      // nothing received
inline constexpr uint16_t STATUS_TIMED_OUT = 2923;
inline constexpr uint16_t STATUS_ABORTED = 2926;           // the port's abort check said stop
inline constexpr uint16_t STATUS_NO_FOSSIL = 2950;

// Driver and argument errors.
inline constexpr uint16_t STATUS_LINE_NOT_TAKEN = 8900;    // the FOSSIL driver refused the line setting
inline constexpr uint16_t STATUS_BAD_SIZE = 8901;          // buffer size or flow threshold out of range
inline constexpr uint16_t STATUS_BAD_SPEED = 8903;
inline constexpr uint16_t STATUS_BAD_ARGUMENT = 8904;
inline constexpr uint16_t STATUS_NO_DRIVER = 8905;
inline constexpr uint16_t STATUS_NO_UART = 8906;
inline constexpr uint16_t STATUS_BAD_PARITY = 8907;
inline constexpr uint16_t STATUS_NOT_SUPPORTED = 8911;

// The condition of a code with or without the reported class.
constexpr uint16_t BaseStatus(uint16_t code) { return code % STATUS_REPORTED_CLASS; }

// ---- Codes as reported ------------------------------------------------------
// The code an operation hands to ReportPortError for a base condition:
// WithReportedClass(STATUS_BUFFER_FULL) is 12921.
constexpr uint16_t WithReportedClass(uint16_t base) {
    return static_cast<uint16_t>(BaseStatus(base) + STATUS_REPORTED_CLASS);
}
