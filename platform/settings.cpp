#include "platform/settings.h"

#include "platform/dos/dos_files.h"
#include "platform/dos/remote_drives.h"
#include "platform/pc/clock.h"
#include "platform/pc/pc_machine.h"
#include "platform/terminal/console_setting.h"
#include "platform/terminal/sysop_console.h"

namespace platform {

namespace {

// In the order they are reported; the first fault is the one named.
constexpr SettingCheck SETTING_CHECKS[] = {
    {"MORVAK_MACHINE", pc::CheckMachineSetting},
    {"MORVAK_DRIVES", dos::CheckDrivesSetting},
    {"MORVAK_REMOTE_DRIVES", dos::CheckRemoteDrivesSetting},
    {"MORVAK_CLOCK", CheckClockSetting},
    {"MORVAK_CONSOLE", CheckConsoleSetting},
};

}  // namespace

std::optional<std::string> FirstSettingFault() {
    for (const SettingCheck& setting : SETTING_CHECKS) {
        std::string problem;
        if (!setting.check(problem)) return std::string(setting.name) + ": " + problem;
    }
    return std::nullopt;
}

}  // namespace platform
