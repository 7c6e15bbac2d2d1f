// Holds files open through the DOS file services from a process of its own,
// so that tests (and scripts) can check what another node's opens allow.
//
//   file_share_holder hold MODE NAME [SECONDS]
//     Opens NAME with the open-mode byte MODE (e.g. 0x12), prints the DOS
//     result code on a line of its own (the readiness signal), then holds the
//     file for SECONDS (fractions allowed) or, without SECONDS, until its
//     standard input ends. Exits 0 when the open succeeded, 1 otherwise.
//
//   file_share_holder serve
//     Takes commands on standard input, one a line, and answers each with one
//     line on standard output:
//       open MODE NAME   -> the DOS result code; the handle stays open
//       close            -> "ok" once every handle it holds is closed
//     It ends at the end of its input.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos_files.h"

namespace {

uint8_t ParseMode(const std::string& text) {
    return static_cast<uint8_t>(std::strtoul(text.c_str(), nullptr, 0));
}

int Usage() {
    std::cerr << "usage: file_share_holder hold MODE NAME [SECONDS] | serve\n";
    return 2;
}

int Hold(int argc, char** argv) {
    if (argc < 4) return Usage();
    dos::Handle handle = dos::NO_HANDLE;
    const uint16_t result = dos::Open(argv[3], ParseMode(argv[2]), handle);
    std::cout << result << std::endl;
    if (result != dos::DOS_OK) return 1;
    if (argc > 4) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(argv[4], nullptr)));
    } else {
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
    }
    dos::Close(handle);
    return 0;
}

int Serve() {
    std::vector<dos::Handle> held;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("open ", 0) == 0) {
            const std::size_t space = line.find(' ', 5);
            if (space == std::string::npos) {
                std::cout << "bad command" << std::endl;
                continue;
            }
            dos::Handle handle = dos::NO_HANDLE;
            const uint16_t result = dos::Open(line.substr(space + 1), ParseMode(line.substr(5, space - 5)), handle);
            if (result == dos::DOS_OK) held.push_back(handle);
            std::cout << result << std::endl;
        } else if (line == "close") {
            for (dos::Handle handle : held) dos::Close(handle);
            held.clear();
            std::cout << "ok" << std::endl;
        } else {
            std::cout << "bad command" << std::endl;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "hold") return Hold(argc, argv);
    if (argc == 2 && std::string(argv[1]) == "serve") return Serve();
    return Usage();
}
