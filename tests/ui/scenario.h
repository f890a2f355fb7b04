#pragma once

#include <string>

#include "gui_probe.h"

// What every scenario gets: where the program is, the language it should speak, where the
// screenshots go, and a way to check and report.
namespace corvale::uitest {

// The languages a scenario can expect; "other" locales show English.
enum class Language { English, Japanese, Chinese };

struct Options {
    std::wstring program;        // the updater's .exe
    std::wstring shotsDir;       // Unix directory for screenshots; empty: none
    Language language = Language::English;
    std::wstring terminal;       // the terminal program's .exe, for scenarios that run it beside
    std::string serial;          // the serial number the harness gave the device; empty: none
};

class Scenario {
public:
    explicit Scenario(const Options& options);

    const Options& options() const { return options_; }
    // Text `base` in the expected language, read from the program's own string table.
    std::wstring T(int base) const;
    // Records and reports a failed check; returns `condition`.
    bool Check(bool condition, const char* what);
    bool CheckText(const std::wstring& actual, const std::wstring& expected, const char* what);
    bool Failed() const { return failed_; }
    void Shot(const wchar_t* name);

private:
    Options options_;
    TextTable texts_;
    bool failed_ = false;
};

using ScenarioFunction = bool (*)(Scenario&);

// The scenario called `name`, or null.
ScenarioFunction FindScenario(const std::string& name);

}  // namespace corvale::uitest
