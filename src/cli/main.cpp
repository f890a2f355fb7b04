// corvale-fwupdate: the firmware updater in a terminal, on the same controller as the
// Windows program. Run without a command it walks the user through an update; `status`,
// `update` and `inspect` serve people who script updates.
#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package/embedded_package.h"
#include "texts/language.h"
#include "texts/text_ids.h"
#include "texts/texts.h"
#include "cli/exit_codes.h"
#include "cli/interrupt_guard.h"
#include "cli/package_file.h"
#include "cli/package_inspection.h"
#include "cli/prompt.h"
#include "cli/status_report.h"
#include "cli/terminal_frontend.h"
#include "cli/terms_text.h"
#include "cli/utf8.h"
#include "cli/virtual_device.h"
#include "cli/wire_recording.h"
#include "link/hid/device_ids.h"
#include "link/hid/hid_interface_search.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include "base/system_library_win32.h"
#else
#include <unistd.h>
#include "link/hid/hid_port_linux.h"
#endif

namespace corvale::cli {
namespace {

struct Options {
#ifdef CORVALE_VIRTUAL_DEVICE
    bool virtualDevice = false;
    std::string replayPath;
#endif
    std::string tracePath;
    std::string packagePath;
    bool json = false;
    bool yes = false;
    bool force = false;
    double waitSeconds = 10;
    std::string inspectPath;
};

bool StdoutIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

// "&Start" and "開始(&S)" as a terminal shows them.
std::string WithoutMnemonic(std::string text) {
    auto paren = text.find("(&");
    if (paren != std::string::npos && paren + 4 <= text.size()) text.erase(paren, 4);
    auto amp = text.find('&');
    if (amp != std::string::npos) text.erase(amp, 1);
    return text;
}

std::string Text(int base) { return ToUtf8(LoadText(base)); }

PackageCheck CheckPackageBytes(std::vector<std::uint8_t>& bytes) {
    return CheckPackage(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Reads the package and checks all of it before anything reaches the device.
bool LoadPackage(const Options& options, std::vector<std::uint8_t>& bytes) {
    if (options.packagePath.empty()) {
        const std::span<const std::uint8_t> embedded = EmbeddedPackage();
        if (!embedded.empty()) {
            // The check rewrites the bytes while it runs.
            bytes.assign(embedded.begin(), embedded.end());
            const std::string refusal = PackageRefusal("built-in package", CheckPackageBytes(bytes));
            if (refusal.empty()) return true;
            std::cerr << refusal << std::endl;
        }
        std::cerr << Text(text::kCannotFormatFirmware) << std::endl;
        return false;
    }
    std::string error;
    if (!ReadPackageFile(options.packagePath, bytes, error)) {
        std::cerr << error << std::endl;
        return false;
    }
    const std::string refusal = PackageRefusal(options.packagePath, CheckPackageBytes(bytes));
    if (refusal.empty()) return true;
    std::cerr << refusal << std::endl;
    return false;
}

bool AcceptTerms() {
    std::cout << Text(text::kLicenseCaption) << "\n\n" << TermsOfUse(CurrentLanguage()) << std::endl;
    return AskYesNo(std::cin, std::cout, Text(text::kAcceptTerms) + "?");
}

// Why no device could be found, when the platform can tell.
void ExplainMissingDevice() {
#ifndef _WIN32
    const std::vector<std::string> refused =
        RefusedInterfaces(CurrentHidBackend(), kCorvaleVendorId, {kProductIdNormal, kProductIdNormalAlt, kProductIdUpdate});
    if (refused.empty()) return;
    for (const std::string& path : refused) {
        std::cerr << "A Corvale was found at " << path << ", but this user may not open it (permission denied)."
                  << std::endl;
    }
    std::cerr << "Give the logged-in user access with a udev rule, for instance in /etc/udev/rules.d/70-corvale.rules:\n"
              << HidrawAccessRule(kCorvaleVendorId) << "\nthen run: udevadm control --reload && udevadm trigger"
              << std::endl;
#endif
}

std::optional<std::chrono::milliseconds> WaitLimit(const Options& options, bool interactive) {
    if (interactive) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(options.waitSeconds * 1000));
}

int RunInspect(const Options& options) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!ReadPackageFile(options.inspectPath, bytes, error)) {
        std::cerr << error << std::endl;
        return kExitBadPackage;
    }
    const PackageCheck check = CheckPackageBytes(bytes);
    std::cout << DescribePackage(check);
    if (check.trailingBytes != 0) {
        std::cerr << "warning: " << check.trailingBytes << " bytes after the last image start no image; they are not written"
                  << std::endl;
    }
    const std::string refusal = PackageRefusal(options.inspectPath, check);
    if (refusal.empty()) return kExitOk;
    std::cerr << refusal << std::endl;
    return kExitBadPackage;
}

int RunStatus(const Options& options, const std::vector<std::uint8_t>& package) {
    // The report says it all; the running commentary of an update is not wanted here.
    std::ostream quiet(nullptr);
    TerminalFrontend frontend(std::cin, quiet, std::cerr, {});
    if (!frontend.Start(package)) return kExitNoDevice;
    bool found = frontend.WaitForDevice(WaitLimit(options, false));
    auto report = StatusReport::From(frontend.Controller(), found ? frontend.DeviceState() : 0);
    std::cout << (options.json ? FormatStatusJson(report) : FormatStatusText(report));
    if (found) return kExitOk;
    ExplainMissingDevice();
    return kExitNoDevice;
}

int RunUpdate(const Options& options, const std::vector<std::uint8_t>& package, bool interactive) {
    FrontendOptions frontendOptions;
    frontendOptions.interactive = interactive;
    frontendOptions.startWhenCurrent = options.force;
    frontendOptions.terminal = StdoutIsTerminal();
    TerminalFrontend frontend(std::cin, std::cout, std::cerr, frontendOptions);
    if (!frontend.Start(package)) return kExitNoDevice;
    if (!frontend.WaitForDevice(WaitLimit(options, interactive))) {
        ExplainMissingDevice();
        return kExitNoDevice;
    }
    auto& controller = frontend.Controller();
    bool needed = AnySlotNeedsUpdate(controller.DeviceVersions(), controller.PackageVersions(),
                                     controller.PackageSlotsPresent());
    if (needed && interactive && !AskYesNo(std::cin, std::cout, WithoutMnemonic(Text(text::kStart)) + "?")) {
        return kExitDeclined;
    }
    if (!needed && !interactive && !options.force) {
        std::cout << "No update needed: the device already runs the package's firmware." << std::endl;
        return kExitOk;
    }
    auto outcome = frontend.RunUpdate();
    if (!outcome) return frontend.QuitCode() ? kExitUpdateFailed : kExitDeclined;
    return outcome->confirmed ? kExitOk : kExitUpdateFailed;
}

int Main(int argc, char** argv) {
    Options options;
    CLI::App app{"Corvale FW-Updater: writes the firmware package into a Corvale connected by USB.\n"
                 "Without a command it asks you to accept the terms of use, waits for the device, shows its\n"
                 "firmware version beside the package's and asks before it starts."};
#ifdef CORVALE_VIRTUAL_DEVICE
    app.add_flag("--virtual-device", options.virtualDevice, "Run against the built-in virtual Corvale instead of hardware");
    app.add_option("--replay", options.replayPath, "Run against a device that plays the wire trace FILE back")
        ->excludes(app.get_option("--virtual-device"));
#endif
    app.add_option("--trace", options.tracePath, "Save every report sent to and read from the device to FILE (JSON lines)");
    app.add_option("--package", options.packagePath, "Use this firmware package file instead of the built-in one");

    auto* status = app.add_subcommand("status", "Show the device's mode and versions and whether an update is needed");
    status->add_flag("--json", options.json, "Print the status as JSON");
    status->add_option("--wait", options.waitSeconds, "Seconds to wait for the device (default 10)");

    auto* update = app.add_subcommand("update", "Update the device's firmware");
    update->add_flag("-y,--yes", options.yes, "Accept the terms of use and start without asking");
    update->add_flag("--force", options.force, "Write the firmware even when the device already runs it");
    update->add_option("--wait", options.waitSeconds, "Seconds to wait for the device (default 10)");

    auto* inspect = app.add_subcommand("inspect", "Show the images of a firmware package file");
    inspect->add_option("file", options.inspectPath, "The package file")->required();
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    SetLanguage(UserLanguage());
    if (inspect->parsed()) return RunInspect(options);

    // The device comes first and the recording around it, so that a trace is saved also for
    // runs that never reach the device.
#ifdef CORVALE_VIRTUAL_DEVICE
    std::unique_ptr<VirtualDevice> virtualDevice;
    if (options.virtualDevice) virtualDevice = StartVirtualDevice();
    if (!options.replayPath.empty()) {
        std::string error;
        virtualDevice = StartReplayDevice(options.replayPath, error);
        if (!virtualDevice) {
            std::cerr << error << std::endl;
            return kExitUsage;
        }
    }
#endif
    std::optional<WireRecording> recording;
    if (!options.tracePath.empty()) recording.emplace(options.tracePath);

    std::vector<std::uint8_t> package;
    if (!LoadPackage(options, package)) return kExitBadPackage;

    if (status->parsed()) return RunStatus(options, package);
    bool interactive = !update->parsed() || !options.yes;
    if (interactive && !AcceptTerms()) return kExitDeclined;
    return RunUpdate(options, package, interactive);
}

}  // namespace
}  // namespace corvale::cli

int main(int argc, char** argv) {
#ifdef _WIN32
    corvale::RestrictDllSearchToSystem32();
#endif
    // Before any thread exists, so that every thread inherits the blocked interrupt.
    corvale::cli::InstallInterruptGuard();
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
    return corvale::cli::Main(argc, argv);
}
