cmake_minimum_required(VERSION 3.25)

# Copies PROGRAM and the PLANTED DLLs (comma-separated paths) into a fresh FOLDER, runs the
# command after "--" (which starts the copy there) and fails when the command fails or a planted
# DLL was loaded: each one leaves "<its path>.loaded" beside itself. Prints
# "beside_planted_dlls: skipped" when the Windows build is missing or the command ends with 77
# (the Wine harness could not set up).
#   cmake -DPROGRAM=prog.exe -DPLANTED=a.dll,b.dll -DFOLDER=dir -P beside_planted_dlls.cmake -- command...
include(${CMAKE_CURRENT_LIST_DIR}/command_after_dashes.cmake)
string(REPLACE "," ";" planted "${PLANTED}")
foreach(file IN LISTS PROGRAM planted)
  if(NOT EXISTS ${file})
    message("beside_planted_dlls: skipped: ${file} is not there (build the windows preset first)")
    return()
  endif()
endforeach()
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
file(COPY ${PROGRAM} ${planted} DESTINATION ${FOLDER})

execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(status EQUAL 77)
  message("beside_planted_dlls: skipped")
  return()
endif()
file(GLOB markers ${FOLDER}/*.loaded)
if(markers)
  list(JOIN markers ", " markers)
  message(FATAL_ERROR "the program loaded a DLL planted beside it: ${markers}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the command failed (${status})")
endif()
