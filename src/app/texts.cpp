#include "app/texts.h"

namespace corvale {

std::wstring BuildTitle() { return LoadText(502) + LoadText(503) + LoadText(504); }

}  // namespace corvale
