#include "runtime/session/drop_format.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Matches(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return name.empty();
    if (pattern.front() == '*') {
        for (std::size_t skip = 0; skip <= name.size(); ++skip)
            if (Matches(pattern.substr(1), name.substr(skip))) return true;
        return false;
    }
    return !name.empty() && Lower(name.front()) == pattern.front() && Matches(pattern.substr(1), name.substr(1));
}

// The rows a file of `count` lines is read by: all of them, or those of the
// short form when the file is exactly that long.
std::span<const DropLine> RowsFor(const DropFormat& format, int count) {
    if (format.shortFormLines == 0 || count != format.shortFormLines) return format.lines;
    std::size_t rows = 0;
    while (rows < format.lines.size() && format.lines[rows].number <= format.shortFormLines) ++rows;
    return format.lines.first(rows);
}

}  // namespace

bool FileNameMatches(const char* pattern, std::string_view fileName) { return Matches(pattern, fileName); }

bool DecodeDropFile(const DropFormat& format, const DropFileLines& lines, uint16_t nodeIfNotGiven,
                    CallerFacts& facts, DropFault& fault) {
    DropValues values;
    if (!DecodeDropLines(RowsFor(format, lines.Count()), lines, values, fault)) return false;
    facts = CallerFactsFromValues(values, nodeIfNotGiven);
    return true;
}

bool ReadTextDropFile(const DropFormat& format, const std::string& path, uint16_t nodeIfNotGiven,
                      CallerFacts& facts, DropFault& fault) {
    DropFileLines lines(LastLine(format.lines), SecretLines(format.lines));
    std::string problem;
    if (!ReadDropFileLines(path, lines, problem)) {
        fault = {0, "", problem};
        return false;
    }
    return DecodeDropFile(format, lines, nodeIfNotGiven, facts, fault);
}
