# The network namespace a NETNS test runs in (tools/netns-run).
tvo_add_test(NAME platform_netns_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_netns.cpp
  NETNS
  TIMEOUT 30)
