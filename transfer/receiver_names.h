// The name a receiver gets for a file in the ZFILE information. It must be
// a name the receiver can use as it is, and a different name for every
// different file of the batch:
//
// - A file the wildcard search found is named after the directory entry
//   itself (never after the 79-character path the display shows). Its
//   letters are lower-cased, as DOS names go to receivers, unless another
//   entry of the same directory differs from it only in case: then it goes
//   as the directory spells it, so the two stay two files.
// - Bytes a receiver could take for something else are written as "%"
//   and two upper-case hex digits: control characters (00h-1Fh, 7Fh), the
//   backslash (a directory separator to a DOS or Windows receiver), and
//   bytes that are not part of valid UTF-8. A "%" that is followed by two
//   hex digits is written "%25", so two different names never come out the
//   same. Every other byte, valid UTF-8 included, goes as it is.
// - With PROTOCOL_SEND_FULL_PATH the directory of the mask comes first,
//   each component treated the same way, joined by "/".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "transfer/protocol.h"

// The ZFILE name of the protocol's current file, at most `limit` bytes
// (cut before an escape, never through one).
std::string ReceiverFileName(const ProtocolRecord& protocol, std::size_t limit);

// One name component in the receiver's form (above), letters as given.
std::string EscapedNameComponent(std::string_view component);

// The length of the valid UTF-8 sequence starting at `text[at]`; 0 when the
// byte there does not start one (a stray continuation byte, an overlong
// form, a surrogate, a value past 10FFFFh, a cut sequence).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);
