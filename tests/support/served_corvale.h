#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "virtual/corvale/virtual_corvale.h"
#include "virtual/hidraw/served_hid_device.h"

// The virtual Corvale served as a hidraw node, in the server child. The test asks it through
// the control channel: "violations" (one a line), "mode" ("normal" or "update"),
// "version <selector in hex>", "idle <ms>" ("idle" or "busy"), "requests <code in hex>" (complete
// requests of that code), "fired <rule> <ms>" ("fired" once that rule of `faults` has fired,
// "not fired" at the deadline).
namespace corvale::test_support {

inline virt::ServedModelFactory ServedCorvale(virt::VirtualCorvaleConfig config = {}, virt::FaultPlan faults = {}) {
    return [config, faults](virt::DeviceHost& host) {
        auto corvale = std::make_unique<virt::VirtualCorvale>(config);
        corvale->SetFaultPlan(faults);
        corvale->Bind(host);
        virt::VirtualCorvale* model = corvale.get();
        auto answer = [model](const std::string& request) -> std::string {
            if (request == "violations") {
                std::string text;
                for (const std::string& v : model->Violations()) text.append(v).append("\n");
                return text;
            }
            if (request == "mode") return model->Mode() == virt::DeviceMode::Update ? "update" : "normal";
            if (request.rfind("version ", 0) == 0) {
                return model->InstalledVersion(static_cast<std::uint8_t>(std::strtoul(request.c_str() + 8, nullptr, 16)));
            }
            if (request.rfind("requests ", 0) == 0) {
                return std::to_string(model->RequestCount(static_cast<std::uint16_t>(std::strtoul(request.c_str() + 9, nullptr, 16))));
            }
            if (request.rfind("fired ", 0) == 0) {
                char* end = nullptr;
                const std::size_t rule = std::strtoul(request.c_str() + 6, &end, 10);
                return model->WaitForFault(rule, 1, std::chrono::milliseconds(std::atol(end))) ? "fired" : "not fired";
            }
            if (request.rfind("idle ", 0) == 0) {
                return model->WaitUntilIdle(std::chrono::milliseconds(std::atol(request.c_str() + 5))) ? "idle" : "busy";
            }
            return "unknown request";
        };
        return virt::ServedModel{std::move(corvale), answer, [model] { model->PlugIn(); }, [model] { model->Unplug(); }};
    };
}

}  // namespace corvale::test_support
