# The languages the programs speak are the text columns of resources/texts.tsv, in order, each
# headed by its tag and its name ("ja Japanese"). The tag names the language's terms of use
# (resources/ui/agreement/terms_<tag>.txt) and its locale rule (src/texts/language.cpp); the
# column's place, from 0, is its LanguageIndex and puts its texts at base + 10000 x place.
# The first column is shown for a locale no column is for.

# Sets `out_tags` to the languages' tags in the columns' order.
function(corvale_read_languages tsv out_tags)
  file(STRINGS "${tsv}" header REGEX "^base\tname\t" LIMIT_COUNT 1 ENCODING UTF-8)
  if(header STREQUAL "")
    message(FATAL_ERROR "${tsv}: no header row (base, name, then one column per language)")
  endif()
  string(REPLACE "\t" ";" columns "${header}")
  list(SUBLIST columns 2 -1 languages)
  set(tags "")
  foreach(language IN LISTS languages)
    if(NOT language MATCHES "^([a-z][a-z]) [^ ].*$")
      message(FATAL_ERROR "${tsv}: the language column \"${language}\" is not headed \"<tag> <name>\"")
    endif()
    if(CMAKE_MATCH_1 IN_LIST tags)
      message(FATAL_ERROR "${tsv}: the language tag ${CMAKE_MATCH_1} heads two columns")
    endif()
    list(APPEND tags ${CMAKE_MATCH_1})
  endforeach()
  if(tags STREQUAL "")
    message(FATAL_ERROR "${tsv}: no language columns")
  endif()
  set(${out_tags} ${tags} PARENT_SCOPE)
endfunction()
