# ReportLink, the device connection and its notification relay.
add_library(corvale_link STATIC
  ${CMAKE_CURRENT_LIST_DIR}/event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_relay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_comm_app.cpp)
target_link_libraries(corvale_link
  PUBLIC corvale_includes corvale_hid corvale_base corvale_commands Threads::Threads
  PRIVATE corvale_warnings)
