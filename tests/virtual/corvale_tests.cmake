# The virtual Corvale driven at the report level: framing, catalogue, modes, transfers, faults.
add_executable(corvale_virtual_corvale_tests
  corvale_protocol_tests.cpp
  corvale_mode_tests.cpp
  corvale_transfer_tests.cpp
  corvale_fault_tests.cpp
  corvale_bus_tests.cpp)
target_link_libraries(corvale_virtual_corvale_tests
  PRIVATE corvale_virtual_corvale corvale_virtual_bus GTest::gtest_main corvale_warnings)
gtest_discover_tests(corvale_virtual_corvale_tests DISCOVERY_MODE PRE_TEST)
