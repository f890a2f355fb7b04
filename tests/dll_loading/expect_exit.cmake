cmake_minimum_required(VERSION 3.25)

# Runs the command after "--" and fails unless it ends with EXPECT_EXIT and its error output
# contains EXPECT_ERROR.
#   cmake -DEXPECT_EXIT=3 -DEXPECT_ERROR=text -P expect_exit.cmake -- command [args...]
include(${CMAKE_CURRENT_LIST_DIR}/command_after_dashes.cmake)
execute_process(COMMAND ${command} RESULT_VARIABLE status ERROR_VARIABLE errors ECHO_ERROR_VARIABLE)
if(NOT status STREQUAL EXPECT_EXIT)
  message(FATAL_ERROR "exit ${status}, expected ${EXPECT_EXIT}")
endif()
string(FIND "${errors}" "${EXPECT_ERROR}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the error output lacks \"${EXPECT_ERROR}\"")
endif()
