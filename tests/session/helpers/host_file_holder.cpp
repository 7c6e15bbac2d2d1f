// Holds one host file open the way another node would:
//   host_file_holder NAME MODE [SECONDS]
// opens NAME through the DOS file services with the open mode byte MODE
// (decimal), writes "held" on standard output once the file is open (or
// "failed N" with the DOS error code), keeps it open until its standard
// input closes (or, with SECONDS, for that long), then closes it and ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/dos/dos_files.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: host_file_holder NAME MODE [SECONDS]\n");
        return 2;
    }
    const auto mode = static_cast<uint8_t>(std::strtoul(argv[2], nullptr, 10));
    dos::Handle handle = dos::NO_HANDLE;
    const uint16_t error = dos::Open(argv[1], mode, handle);
    if (error != dos::DOS_OK) {
        std::printf("failed %u\n", error);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    if (argc == 4) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(argv[3], nullptr)));
    } else {
        while (std::fgetc(stdin) != EOF) {
        }
    }
    dos::Close(handle);
    return 0;
}
