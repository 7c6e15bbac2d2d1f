/*
 * Ties the platform console to the kernel wait by passing it one shared pair of hooks that
 * register and unregister wait descriptors.
 */
#include "platform/pc/console_link.h"

#include "platform/lines/kernel_wait.h"
#include "platform/terminal/sysop_console.h"

namespace pc {
namespace {

void Watch(int fd) { platform::RegisterWaitDescriptor(fd); }
void Unwatch(int fd) { platform::UnregisterWaitDescriptor(fd); }

constexpr platform::ConsoleWaitHooks HOOKS{&Watch, &Unwatch};

}  // namespace

bool StartConsole(std::string& error) {
    return platform::StartConsole(HOOKS, error);
}

void EnsureConsole() {
    platform::EnsureConsole(HOOKS);
}

// Not a pure query: EnsureConsole runs before the answer is read.
bool ConsoleOnTerminal() {
    EnsureConsole();
    return platform::ConsoleUsesTerminal();
}

}  // namespace pc
