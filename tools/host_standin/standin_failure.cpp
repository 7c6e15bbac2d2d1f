#include "tools/host_standin/standin_failure.h"

#include <cstdio>
#include <cstdlib>

namespace standin {

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "host_standin: %s\n", message.c_str());
    std::exit(2);
}

}  // namespace standin
