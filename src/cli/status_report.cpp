/*
 * Gathers what the controller knows of device and package into one snapshot and renders it as
 * lines of text for people or as JSON for scripts. StatusReport::From fills the snapshot; after
 * that both renderers read only the report and never go back to the controller. Both leave out
 * slots the package does not carry and take their verdict from UpdateNeeded. With the device
 * absent or busy, neither gives a verdict.
 */
#include "cli/status_report.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/utf8.h"
#include "cli/wording.h"
#include "link/hid/corvale_identity.h"
#include "package/image_format.h"
#include "texts/text_ids.h"

namespace corvale::cli {

namespace {

std::string Mark(std::size_t slot) { return std::string(kImageKinds[slot].mark); }

}  // namespace

nlohmann::json VersionsJson(const VersionTexts& versions, const SlotsPresent& present) {
    // Starting from an explicit object makes a package with no present slot give {} rather than
    // null.
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (present[slot]) object[Mark(slot)] = ToUtf8(versions[slot]);
    }
    return object;
}

// Leaves `device` and `packageSource` unset; a caller that wants them shown sets them on the
// returned report.
StatusReport StatusReport::From(const UpdateController& controller, int deviceState) {
    StatusReport report;
    report.deviceState = deviceState;
    report.busy = controller.DeviceBusy();
    report.deviceVersions = controller.DeviceVersions();
    report.packageVersions = controller.PackageVersions();
    report.present = controller.PackageSlotsPresent();
    return report;
}

bool StatusReport::UpdateNeeded() const {
    // A device in update mode did not finish an earlier update, whatever its versions say.
    return deviceState == 2 || AnySlotNeedsUpdate(deviceVersions, packageVersions, present);
}

std::string FormatStatusText(const StatusReport& report) {
    const int mode = report.deviceState == 0   ? text::kNotConnected
                     : report.deviceState == 2 ? text::kUpdateMode
                                               : text::kNormalMode;
    std::string text = Text(text::kStatusDevice, {Text(mode)}) + "\n";
    if (report.device) {
        const FoundDevice& device = *report.device;
        text += Text(text::kStatusIdentity, {device.serial.empty() ? "-" : device.serial,
                                             device.location.empty() ? "-" : device.location}) +
                "\n";
    }
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!report.present[slot]) continue;
        const std::string device = ToUtf8(report.deviceVersions[slot]);
        text += Text(text::kStatusImage, {Mark(slot), ToUtf8(report.packageVersions[slot]), device.empty() ? "-" : device});
        text += "\n";
    }
    if (report.busy) {
        text += Text(text::kListBusy) + "\n";
    } else if (report.deviceState != 0) {
        // State 2 is tested first because UpdateNeeded is true for it as well; the other way
        // round, an unfinished update would be worded as an ordinary one.
        const int needed = report.deviceState == 2 ? text::kUpdateNeededUnfinished
                           : report.UpdateNeeded() ? text::kUpdateNeededYes
                                                   : text::kUpdateNeededNo;
        text += Text(needed) + "\n";
    }
    return text;
}

nlohmann::json StatusJson(const StatusReport& report) {
    nlohmann::json images = nlohmann::json::array();
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!report.present[slot]) continue;
        nlohmann::json image = {{"slot", slot},
                                {"mark", Mark(slot)},
                                {"packageVersion", ToUtf8(report.packageVersions[slot])}};
        if (report.deviceState != 0 && !report.busy) {
            image["deviceVersion"] = ToUtf8(report.deviceVersions[slot]);
            // Compares this slot's versions alone: in update mode it may be false for an image
            // while the top-level value is true.
            image["updateNeeded"] = VersionNeedsUpdate(report.deviceVersions[slot], report.packageVersions[slot]);
        }
        images.push_back(image);
    }
    // The keys start as null and are filled in below, so a script finds the same keys whether or
    // not the device was located.
    nlohmann::json device = {{"present", report.deviceState != 0},
                             {"mode", ModeName(report.deviceState)},
                             {"productId", nullptr},
                             {"path", nullptr},
                             {"serial", nullptr},
                             {"location", nullptr},
                             {"busy", report.busy}};
    if (report.device) {
        // Room for the six characters of a 16-bit id such as 0x0A1F and the terminator.
        char productId[8];
        std::snprintf(productId, sizeof productId, "0x%04X", report.device->productId);
        device["productId"] = productId;
        device["path"] = report.device->path;
        if (!report.device->serial.empty()) device["serial"] = report.device->serial;
        if (!report.device->location.empty()) device["location"] = report.device->location;
    }
    nlohmann::json status = {{"program", {{"name", "corvale-fwupdate"}, {"version", CORVALE_VERSION}}},
                             {"package", {{"source", report.packageSource}}},
                             {"device", device},
                             {"images", images}};
    // Null says the answer is unknown, which differs from false. Both branches are json so that
    // the conditional has one type.
    status["updateNeeded"] =
        report.deviceState != 0 && !report.busy ? nlohmann::json(report.UpdateNeeded()) : nlohmann::json(nullptr);
    return status;
}

}  // namespace corvale::cli
