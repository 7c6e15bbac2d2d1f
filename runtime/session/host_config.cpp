#include "runtime/session/host_config.h"

Text HostConfig::HostColour(int number) const {
    if (number < 1 || number > 4) return {};
    const FieldSpan field = host_config::HOST_COLOURS[number - 1];
    return ReadTextField(bytes, field.offset, field.size);
}

void HostConfig::SetHostColour(int number, const Text& value) {
    if (number < 1 || number > 4) return;
    const FieldSpan field = host_config::HOST_COLOURS[number - 1];
    WriteTextField(bytes, field.offset, field.size, value);
}

Text HostConfig::ComputerTypeName(std::size_t index) const {
    if (index >= host_config::COMPUTER_TYPE_COUNT) return {};
    return ReadTextField(bytes, host_config::COMPUTER_TYPE_NAMES + index * host_config::COMPUTER_TYPE_NAME_SIZE,
                         host_config::COMPUTER_TYPE_NAME_SIZE);
}
