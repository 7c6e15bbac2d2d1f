// What the tools share in reading their command lines: each calls
// getopt_long with an option string that starts with "-" or "+" (the words
// are taken in the order given, never permuted, whatever POSIXLY_CORRECT
// says) and then ":" (getopt prints nothing; a missing value comes back as
// ':'). The word getopt was reading is then argv[optind as it was before the
// call], and this header turns getopt's refusal into a line in the tool's
// own voice on standard error.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <string>

namespace tool_options {

inline bool IsLongOption(const char* word) { return std::string(word).rfind("--", 0) == 0; }

// The refused option as the user wrote it: a long one up to any "=", a
// short one as -X (the word may hold several).
inline std::string RefusedOption(const char* word) {
    if (IsLongOption(word)) return std::string(word).substr(0, std::string(word).find('='));
    return std::string("-") + static_cast<char>(optopt);
}

// Whether getopt's '?' was about a long option it does not know (or whose
// abbreviation fits several): getopt then leaves optopt at 0, where a known
// one given a value it does not take leaves its (non-zero) code.
inline bool UnknownLongOption(const char* word) { return IsLongOption(word) && optopt == 0; }

// What getopt's '?' or ':' on `word` means: "unknown option --x", "--port
// wants a value" or "--usage takes no value".
inline std::string Refusal(int refusal, const char* word) {
    const std::string option = RefusedOption(word);
    if (refusal == ':') return option + " wants a value";
    if (IsLongOption(word) && !UnknownLongOption(word)) return option + " takes no value";
    return "unknown option " + option;
}

// The refusal as a line of its own: "TOOL: unknown option --x".
inline void Complain(const char* tool, int refusal, const char* word) {
    std::fprintf(stderr, "%s: %s\n", tool, Refusal(refusal, word).c_str());
}

}  // namespace tool_options
