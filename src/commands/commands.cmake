# Message header, the shared exchange steps, the command catalogue and the dispatch table.
target_sources(corvale_commands PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/command_catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raw_exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp)
target_link_libraries(corvale_commands PUBLIC corvale_link corvale_package)
