# HidPort against the virtual bus; under Windows also the SetupAPI backend against Wine's devices.
add_executable(hid_port_tests hid_port_tests.cpp $<$<BOOL:${WIN32}>:hid_port_win32_tests.cpp>)
target_link_libraries(hid_port_tests PRIVATE corvale_hid corvale_virtual_bus GTest::gtest_main corvale_warnings)
gtest_discover_tests(hid_port_tests DISCOVERY_MODE PRE_TEST)
