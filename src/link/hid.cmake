# HidPort above the backend seam, the backend registry, and the platform's own backend.
add_library(corvale_hid STATIC hid_port.cpp hid_backend_registry.cpp)
target_link_libraries(corvale_hid PUBLIC corvale_includes corvale_base Threads::Threads PRIVATE corvale_warnings)
if(WIN32)
  target_sources(corvale_hid PRIVATE hid_port_win32.cpp)
  target_link_libraries(corvale_hid PRIVATE setupapi hid)
else()
  target_sources(corvale_hid PRIVATE hid_port_linux.cpp)
endif()
