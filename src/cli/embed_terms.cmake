# Turns the UTF-8 terms of use into a C++ source, one text per language in the languages'
# order: cmake -DDIR=<agreement dir> -DLANGUAGES=<tags, comma-separated> -DOUT=<file>.
string(REPLACE "," ";" languages "${LANGUAGES}")
set(body "// Generated from the terms of use; do not edit.\n#include \"cli/terms_text.h\"\n\n#include <iterator>\n\nnamespace corvale::cli {\n\nnamespace {\n")
set(table "")
foreach(lang IN LISTS languages)
  file(READ ${DIR}/terms_${lang}.txt hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char terms_${lang}[] = {${bytes}0};\n")
  string(APPEND table "reinterpret_cast<const char*>(terms_${lang}), ")
endforeach()
string(APPEND body "const char* const kTerms[] = {${table}};\n}  // namespace\n\nconst char* TermsOfUse(int language) {\n  return language >= 0 && language < static_cast<int>(std::size(kTerms)) ? kTerms[language] : kTerms[0];\n}\n\n}  // namespace corvale::cli\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
