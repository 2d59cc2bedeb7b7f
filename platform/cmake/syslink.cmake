# Inter-processor message queues of the simulated board and the media cores' trace configuration
# servers the board boot starts (syslink/), with the runtime's System output and abort; part of
# tvo_platform.
target_sources(tvo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../syslink/messageq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../syslink/uia_servers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../syslink/xdc_system.cpp)
target_include_directories(tvo_platform PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../syslink)
