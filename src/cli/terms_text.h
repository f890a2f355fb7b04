#pragma once

namespace corvale::cli {

// The terms of use in UTF-8, in the given LanguageIndex (English for kLanguageOther): the same
// texts the Windows program shows.
const char* TermsOfUse(int language);

}  // namespace corvale::cli
