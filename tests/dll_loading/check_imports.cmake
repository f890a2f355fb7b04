cmake_minimum_required(VERSION 3.25)

# Fails when PROGRAM imports a DLL outside ALLOWED (comma-separated, any case). An imported DLL
# is searched for in the program's folder first unless Windows always takes it from System32
# (a known DLL) or from a side-by-side assembly; everything else is loaded at run time from
# System32.
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DPROGRAM=prog.exe -DALLOWED=KERNEL32,USER32 -P check_imports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${dump}")
if(NOT entries)
  message(FATAL_ERROR "no imported DLL found in ${PROGRAM}: the dump's format is not understood")
endif()

string(TOUPPER "${ALLOWED}" allowed)
string(REPLACE "," ";" allowed "${allowed}")
set(imported)
set(refused)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^DLL Name: *" "" dll "${entry}")
  string(STRIP "${dll}" dll)
  list(APPEND imported ${dll})
  string(TOUPPER "${dll}" name)
  string(REGEX REPLACE "\\.DLL$" "" name "${name}")
  if(NOT name IN_LIST allowed)
    list(APPEND refused ${dll})
  endif()
endforeach()

list(JOIN imported ", " imported)
message("${PROGRAM} imports: ${imported}")
if(refused)
  list(JOIN refused ", " refused)
  message(FATAL_ERROR "not allowed as imports: ${refused}. Load such a DLL at run time with "
                      "LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32).")
endif()
