// Drives the updater as a person would, from another process under the same Wine server.
// Usage: ui_driver SCENARIO PROGRAM.exe [--lang en|ja|zh] [--shots UNIX_DIR] [--terminal EXE]
//        [--serial TEXT]
// Exit code 0 when the scenario passed, 1 when it failed, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "scenarios.h"
#include "tests/wine/terminal_program.h"

namespace corvale::uitest {

ScenarioFunction FindScenario(const std::string& name) {
    for (std::size_t i = 0; i < kBasicScenarioCount; ++i) {
        if (name == kBasicScenarios[i].name) return kBasicScenarios[i].run;
    }
    for (std::size_t i = 0; i < kDeviceScenarioCount; ++i) {
        if (name == kDeviceScenarios[i].name) return kDeviceScenarios[i].run;
    }
    return nullptr;
}

}  // namespace corvale::uitest

int wmain(int argc, wchar_t** argv) {
    using namespace corvale::uitest;
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: ui_driver SCENARIO PROGRAM.exe [--lang en|ja|zh] [--shots DIR] [--terminal EXE]\n"
                     "         [--serial TEXT]\n");
        return 2;
    }
    std::string name;
    for (const wchar_t* c = argv[1]; *c != 0; ++c) name.push_back(static_cast<char>(*c));
    ScenarioFunction run = FindScenario(name);
    if (run == nullptr) {
        std::fprintf(stderr, "unknown scenario %s\n", name.c_str());
        return 2;
    }
    Options options;
    options.program = corvale::wine::WindowsPath(argv[2]);
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::wstring flag = argv[i], value = argv[i + 1];
        if (flag == L"--lang") {
            options.language = value == L"ja"   ? Language::Japanese
                               : value == L"zh" ? Language::Chinese
                                                : Language::English;
        } else if (flag == L"--shots") {
            options.shotsDir = value;
        } else if (flag == L"--terminal") {
            options.terminal = corvale::wine::WindowsPath(value);
        } else if (flag == L"--serial") {
            options.serial.assign(value.begin(), value.end());
        }
    }
    Scenario scenario(options);
    const bool passed = !scenario.Failed() && run(scenario) && !scenario.Failed();
    std::printf("%s: %s\n", name.c_str(), passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}
