# The shared exchange steps and the whole command catalogue, against the virtual Corvale.
add_executable(exchange_tests exchange_tests.cpp)
target_link_libraries(exchange_tests
  PRIVATE corvale_commands corvale_virtual_bus corvale_virtual_corvale GTest::gtest_main corvale_warnings)
gtest_discover_tests(exchange_tests DISCOVERY_MODE PRE_TEST)

add_executable(catalogue_tests catalogue_table_tests.cpp catalogue_edge_tests.cpp)
target_link_libraries(catalogue_tests
  PRIVATE corvale_commands corvale_virtual_bus corvale_virtual_corvale GTest::gtest_main corvale_warnings)
gtest_discover_tests(catalogue_tests DISCOVERY_MODE PRE_TEST)
