// The package reader and the image checker on arbitrary bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "package/firm_file.h"
#include "package/firmware_package.h"

using namespace corvale;

namespace {

// The checks descramble in place and must leave the caller's bytes as they found them.
void RequireUnchanged(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
    if (before != after) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> input(data, data + size);
    const auto length = static_cast<std::uint32_t>(size);

    std::vector<std::uint8_t> buffer(input);
    FirmwarePackage package;
    const bool loaded = package.Load(buffer.data(), length);
    RequireUnchanged(input, buffer);
    if (loaded != package.AnyFilled()) std::abort();
    for (const PackageSlot& slot : package.slots) {
        if (!slot.IsFilled()) continue;
        if (slot.size == 0 || slot.size > length) std::abort();
        // A slot holds a copy of bytes the input carried.
        if (std::search(input.begin(), input.end(), slot.image.get(), slot.image.get() + slot.size) == input.end())
            std::abort();
    }

    std::vector<std::uint8_t> image(input);
    CFirmFile checker;
    const int check = checker.CheckImage(image.data(), length);
    RequireUnchanged(input, image);
    if (check != kCheckAccepted && check != kCheckNotRecognised && check != kCheckBodyFailed) std::abort();
    std::uint32_t accepted = 0;
    checker.GetData(&accepted);
    if (check == kCheckAccepted && accepted != length) std::abort();

    CFirmFile moduleChecker;
    const int module = moduleChecker.CheckModuleImage(input.data(), length);
    if (module != kCheckAccepted && module != kCheckNotRecognised) std::abort();
    if (module == kCheckAccepted) {
        std::uint32_t payload = 0;
        const std::uint8_t* bytes = moduleChecker.GetData(&payload);
        if (payload > length || (payload > 0 && !bytes)) std::abort();
    }
    return 0;
}
