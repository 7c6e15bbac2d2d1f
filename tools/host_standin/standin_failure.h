// The stand-in's one way of refusing to go on: a bad option, a path that
// cannot serve, a host directory another stand-in keeps. Each refusal is a
// line on standard error in the program's voice and exit status 2.
#pragma once

#include <string>

namespace standin {

[[noreturn]] void Fail(const std::string& message);

}  // namespace standin
