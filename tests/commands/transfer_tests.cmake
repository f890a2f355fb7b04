# Commands 138 and 161 through a connection on the virtual Corvale.
add_executable(transfer_tests transfer_image_tests.cpp transfer_module_tests.cpp)
target_link_libraries(transfer_tests PRIVATE
  corvale_link corvale_commands corvale_package corvale_package_maker
  corvale_virtual_bus corvale_virtual_corvale GTest::gtest_main corvale_warnings)
gtest_discover_tests(transfer_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
