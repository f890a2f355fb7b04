# The virtual HID bus on its own: handles, plugging, model delivery, pacing and the wire trace.
add_executable(bus_tests bus_tests.cpp)
target_link_libraries(bus_tests PRIVATE corvale_virtual_bus GTest::gtest_main corvale_warnings)
gtest_discover_tests(bus_tests DISCOVERY_MODE PRE_TEST)
