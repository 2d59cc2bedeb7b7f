# tvo-airreport: what went to air on the simulated board (frames, delay, repeats, losses), read
# from the output recording and the capture log.
add_library(tvo_air_report STATIC ${CMAKE_CURRENT_LIST_DIR}/../tools/air_report.cpp)
target_include_directories(tvo_air_report PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../tools)
target_link_libraries(tvo_air_report PUBLIC tvo_platform)

add_executable(tvo-airreport ${CMAKE_CURRENT_LIST_DIR}/../tools/tvo_airreport.cpp)
target_link_libraries(tvo-airreport PRIVATE tvo_air_report)

tvo_add_test(NAME air_report_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_air_report.cpp
  LIBS tvo_air_report)
if(TARGET air_report_tests)
  add_dependencies(air_report_tests tvo-airreport)
  target_compile_definitions(air_report_tests PRIVATE AIRREPORT_BIN="$<TARGET_FILE:tvo-airreport>")
endif()
