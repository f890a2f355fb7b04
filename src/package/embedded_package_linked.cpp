#include "package/embedded_package.h"

// The package file, pulled into read-only data by the assembler at build time.
__asm__(".pushsection .rodata\n"
        ".balign 16\n"
        ".global corvale_default_package_begin\n"
        "corvale_default_package_begin:\n"
        ".incbin \"" CORVALE_PACKAGE_FILE "\"\n"
        ".global corvale_default_package_end\n"
        "corvale_default_package_end:\n"
        ".popsection\n");

extern "C" const std::uint8_t corvale_default_package_begin[];
extern "C" const std::uint8_t corvale_default_package_end[];

namespace corvale {

std::span<const std::uint8_t> EmbeddedPackage() {
    return {corvale_default_package_begin, corvale_default_package_end};
}

}  // namespace corvale
