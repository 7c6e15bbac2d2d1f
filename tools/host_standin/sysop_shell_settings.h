// The sysop's shell (Alt-J) in every node's door: which command processor
// it starts and how DOS names it. The processor is the one --comspec gives
// or the sample COMMAND.COM found beside this program; it becomes
// DOS_COMSPEC, and its folder DOS_PATH unless the environment has one. A
// processor DOS cannot name is refused when given, and only reported when
// it is the sample.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace standin {

// The settings every door's environment gets for the shell; none when no
// --comspec is given and the environment already names a processor.
std::vector<std::pair<std::string, std::string>> ShellSettings(const std::string& given);

}  // namespace standin
