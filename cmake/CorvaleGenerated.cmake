# Where the build puts the files generated from resources/: the string table (.rc for
# Windows, rows of the compiled-in table elsewhere), the named text numbers and the default
# firmware package.
set(CORVALE_GENERATED_DIR ${CMAKE_BINARY_DIR}/resources/generated)
set(CORVALE_TEXTS_RC ${CORVALE_GENERATED_DIR}/texts.rc)
set(CORVALE_TEXTS_INC ${CORVALE_GENERATED_DIR}/texts_table.inc)
# The named text numbers, included as "texts/text_ids.h".
set(CORVALE_GENERATED_INCLUDE_DIR ${CORVALE_GENERATED_DIR}/include)
set(CORVALE_TEXTS_IDS ${CORVALE_GENERATED_INCLUDE_DIR}/texts/text_ids.h)
set(CORVALE_PACKAGE_BIN ${CORVALE_GENERATED_DIR}/default_package.bin)

# The languages, read from the texts' header row (Languages.cmake); the build is configured
# again when the table changes.
set(CORVALE_TEXTS_TSV ${CMAKE_SOURCE_DIR}/resources/texts.tsv)
include(${CMAKE_CURRENT_LIST_DIR}/Languages.cmake)
corvale_read_languages(${CORVALE_TEXTS_TSV} CORVALE_LANGUAGES)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CORVALE_TEXTS_TSV})
