#include "shell/program_exec.h"

// Program execution is not built yet: the environment copy is not kept and
// the shell returns at once.
void PutEnv(const Text&) {}
void ShellOut() {}
