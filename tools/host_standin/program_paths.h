// The paths the stand-in hands to the doors. A door runs in its own
// directory, so every path is made absolute first; the door program itself
// is looked for on the PATH when it is named without a "/", as a shell
// looks for a program.
#pragma once

#include <string>

namespace standin {

// The real, absolute form of `path`; refuses a path that does not exist.
std::string AbsolutePath(const std::string& path);

// The door program as a shell finds it: a name without a "/" on the PATH.
std::string DoorProgram(const std::string& door);

}  // namespace standin
