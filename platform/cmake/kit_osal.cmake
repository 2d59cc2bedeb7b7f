# The DMAI modules (dmai/) and TIMM OSAL (timm_osal/) of the media kits as the simulated board
# offers them; part of tvo_platform.
target_sources(tvo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../dmai/dmai.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../timm_osal/timm_osal.cpp)
target_include_directories(tvo_platform PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}/../dmai
  ${CMAKE_CURRENT_LIST_DIR}/../timm_osal)

tvo_add_test(NAME kit_osal_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_kit_osal.cpp
  LIBS tvo_platform
  TIMEOUT 60)
