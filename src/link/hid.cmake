# HidPort above the backend seam, the backend registry, and the platform's own backend.
add_library(corvale_hid STATIC hid_port.cpp hid_backend_registry.cpp)
target_link_libraries(corvale_hid PUBLIC corvale_includes corvale_base Threads::Threads PRIVATE corvale_warnings)
if(WIN32)
  # hid.dll is loaded at run time (hid_dll_win32.h), so it is not linked.
  target_sources(corvale_hid PRIVATE hid_port_win32.cpp hid_dll_win32.cpp)
  target_link_libraries(corvale_hid PRIVATE setupapi)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
  target_sources(corvale_hid PRIVATE hid_port_linux.cpp hid_report_descriptor.cpp)
  target_link_libraries(corvale_hid PRIVATE PkgConfig::LIBUDEV)
endif()
