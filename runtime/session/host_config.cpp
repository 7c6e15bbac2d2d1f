#include "runtime/session/host_config.h"

Text HostConfig::HostColour(int number) const {
    if (number < 1 || number > 4) return {};
    return host_config::HOST_COLOURS[number - 1].Get(bytes);
}

void HostConfig::SetHostColour(int number, const Text& value) {
    if (number < 1 || number > 4) return;
    host_config::HOST_COLOURS[number - 1].Set(bytes, value);
}

Text HostConfig::ComputerTypeName(std::size_t index) const {
    if (index >= host_config::COMPUTER_TYPE_COUNT) return {};
    return host_config::ComputerTypeNameField(index).Get(bytes);
}
