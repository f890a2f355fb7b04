#include <windows.h>

#include "texts/texts.h"

namespace corvale {

// Reads the program's own string table. With a buffer size of 0, LoadStringW hands back a
// pointer into the resource and the text's length, so a text of any length comes back whole.
std::wstring LoadText(int base, LanguageIndex language) {
    const int number = base + LanguageOffset(language);
    if (number < 0 || number > 0xFFFF) return {};
    const wchar_t* text = nullptr;
    const int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(number),
                                   reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) return {};
    return std::wstring(text, static_cast<std::size_t>(length));
}

}  // namespace corvale
