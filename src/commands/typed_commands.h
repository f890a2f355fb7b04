#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_runner.h"

// The commands the update and the device list run, with their fields by name: no caller above
// this layer fills or reads the parameter block by position.
namespace corvale {

// 11: the version text of the device's component `selector`; none when the read failed.
std::optional<std::wstring> ReadVersionText(CommandRunner& scope, std::uint8_t selector);

// The device's version text from the 16-byte text of command 11's reply: cut to 4 characters
// (or at the first zero byte), leading "0"s dropped while a decimal digit follows, bytes taken
// in the ANSI code page.
std::wstring DeviceVersionText(const std::uint8_t* replyText);

// 1: asks the device to restart in another mode (0 update mode, 1 normal mode); the command's
// result.
int RequestModeSwitch(CommandRunner& scope, std::uint8_t mode);

}  // namespace corvale
