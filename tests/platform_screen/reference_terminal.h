// A reference terminal for the tests: the terminal emulator of Python's pyte
// package, fed the bytes our renderer wrote, reports what a terminal would
// show. Tests that use it skip when pyte is not installed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace screen_test {

inline constexpr const char* PYTHON = "/usr/bin/python3";

inline bool ReferenceTerminalAvailable() {
    const std::string command = std::string(PYTHON) + " -c 'import pyte' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// One line per screen row: the characters; then one line per row with the
// cell colours as "fg/bg/bold" words separated by spaces.
struct ReferenceScreen {
    std::vector<std::string> characters;
    std::vector<std::vector<std::string>> colours;
};

inline ReferenceScreen ReplayOnReferenceTerminal(const std::string& bytes, int columns, int rows) {
    char inputPath[] = "/tmp/reference_terminal_XXXXXX";
    const int fd = mkstemp(inputPath);
    if (fd >= 0) {
        (void)!write(fd, bytes.data(), bytes.size());
        close(fd);
    }
    const std::string script =
        "import pyte,sys\n"
        "s=pyte.Screen(" + std::to_string(columns) + "," + std::to_string(rows) + ")\n"
        "pyte.ByteStream(s).feed(open(sys.argv[1],'rb').read())\n"
        "for line in s.display: print(line)\n"
        "for y in range(s.lines):\n"
        "  print(' '.join('%s/%s/%d'%(s.buffer[y][x].fg,s.buffer[y][x].bg,s.buffer[y][x].bold)"
        " for x in range(s.columns)))\n";
    const std::string command = std::string(PYTHON) + " -c \"$SCRIPT\" " + inputPath;
    setenv("SCRIPT", script.c_str(), 1);
    ReferenceScreen screen;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::string output;
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, got);
        }
        pclose(pipe);
        std::istringstream lines(output);
        std::string line;
        for (int row = 0; row < rows && std::getline(lines, line); ++row) {
            screen.characters.push_back(line);
        }
        for (int row = 0; row < rows && std::getline(lines, line); ++row) {
            std::istringstream words(line);
            std::vector<std::string> cells;
            for (std::string word; words >> word;) {
                cells.push_back(word);
            }
            screen.colours.push_back(cells);
        }
    }
    unlink(inputPath);
    return screen;
}

// What the reference terminal reports for a PC colour attribute.
inline std::string ReferenceColours(uint8_t attribute) {
    static const char* const NAMES[8] = {"black", "blue", "green", "cyan", "red", "magenta", "brown", "white"};
    return std::string(NAMES[attribute & 7]) + "/" + NAMES[(attribute >> 4) & 7] + "/" +
           ((attribute & 8) ? "1" : "0");
}

}  // namespace screen_test
