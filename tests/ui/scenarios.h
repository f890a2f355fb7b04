#pragma once

#include <cstddef>

#include "scenario.h"

// The scenario tables, by what they need.
namespace corvale::uitest {

struct NamedScenario {
    const char* name;
    ScenarioFunction run;
};

extern const NamedScenario kBasicScenarios[];
extern const std::size_t kBasicScenarioCount;
// These need the Wine harness serving the virtual Corvale.
extern const NamedScenario kDeviceScenarios[];
extern const std::size_t kDeviceScenarioCount;

}  // namespace corvale::uitest
