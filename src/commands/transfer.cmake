# Firmware transfer commands 138 and 161 with their shared start and data phases.
target_sources(corvale_commands PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/transfer_phases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_transfer.cpp)
# The image checker and the CRC.
target_link_libraries(corvale_commands PUBLIC corvale_package)
