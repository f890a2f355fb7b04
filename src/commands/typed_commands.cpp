#include "commands/typed_commands.h"

#include <algorithm>
#include <cstddef>

#include "package/version_text.h"

namespace corvale {

namespace {
// Command 11's block: the selector at 0, the reply's text at 4 (16 bytes and the end zero).
constexpr std::size_t kVersionSelectorPos = 0;
constexpr std::size_t kVersionTextPos = 4;
constexpr std::size_t kVersionClearEnd = 21;
}  // namespace

std::optional<std::wstring> ReadVersionText(CommandRunner& scope, std::uint8_t selector) {
    CommandParams& params = scope.params();
    StoreField<std::uint32_t>(params, kVersionSelectorPos, selector);
    // A reply shorter than the text leaves no earlier read's characters behind.
    std::fill(params.bytes + kVersionTextPos, params.bytes + kVersionClearEnd, std::uint8_t{0});
    if (scope.Execute(Command::kReadVersion) != 0) return std::nullopt;
    return DeviceVersionText(params.bytes + kVersionTextPos);
}

std::wstring DeviceVersionText(const std::uint8_t* replyText) {
    return VersionTextFromBytes(reinterpret_cast<const char*>(replyText));
}

int RequestModeSwitch(CommandRunner& scope, std::uint8_t mode) {
    scope.params().argument() = mode;
    return scope.Execute(Command::kSwitchMode);
}

}  // namespace corvale
