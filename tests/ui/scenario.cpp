/*
 * Gives scenarios their expected texts, read from the program's own string table, and their
 * checks. A failed check is printed at once and remembered in a flag that nothing here clears; it
 * does not stop the scenario, so the caller decides from the returned value whether to go on. A
 * screenshot that fails leaves only a note and does not set the flag.
 */
#include "scenario.h"

#include <cstdio>

namespace corvale::uitest {

namespace {

// Added to a text's base number: T(4001) reads text 4001 in English, 14001 in Japanese and 24001
// in Chinese.
int LanguageOffset(Language language) {
    switch (language) {
    case Language::Japanese: return 10000;
    case Language::Chinese: return 20000;
    case Language::English: return 0;
    }
    return 0;
}

std::string Utf8(const std::wstring& text) {
    std::string out(text.size() * 4 + 1, '\0');
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                           out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    // The conversion returns 0 for an empty text as well as on failure; both give an empty string.
    out.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return out;
}

}  // namespace

Scenario::Scenario(const Options& options) : options_(options) {
    if (!texts_.Open(options.program)) Check(false, "the program's string table can be read");
}

std::wstring Scenario::T(int base) const {
    return texts_.Get(base + LanguageOffset(options_.language));
}

bool Scenario::Check(bool condition, const char* what) {
    if (!condition) {
        failed_ = true;
        std::printf("FAILED: %s\n", what);
        std::fflush(stdout);
    }
    return condition;
}

bool Scenario::CheckText(const std::wstring& actual, const std::wstring& expected,
                         const char* what) {
    if (actual == expected) return true;
    {
        std::printf("FAILED: %s: \"%s\" instead of \"%s\"\n", what, Utf8(actual).c_str(),
                    Utf8(expected).c_str());
        std::fflush(stdout);
    }
    failed_ = true;
    return false;
}

void Scenario::Shot(const wchar_t* name) {
    if (options_.shotsDir.empty()) return;
    if (!Screenshot(options_.shotsDir + L"/" + name + L".png")) {
        std::printf("note: no screenshot %s\n", Utf8(name).c_str());
    }
}

}  // namespace corvale::uitest
