# The kernel-API layer: the kernel calls our drivers (drivers/) use, built in user space.
# tvo_kapi: the layer itself and its control interface (kapi/*.h, safe for host code).
# tvo_kapi_kernel: what driver code compiles against (include/linux/..., include/mach/...).
set(TVO_KAPI_DIR ${CMAKE_CURRENT_LIST_DIR}/../kapi)
add_library(tvo_kapi STATIC
  ${TVO_KAPI_DIR}/kapi_sched.cpp
  ${TVO_KAPI_DIR}/kapi_printk.cpp
  ${TVO_KAPI_DIR}/kapi_mem.cpp
  ${TVO_KAPI_DIR}/kapi_uaccess.cpp
  ${TVO_KAPI_DIR}/kapi_module.cpp
  ${TVO_KAPI_DIR}/kapi_chrdev.cpp
  ${TVO_KAPI_DIR}/kapi_edma.cpp)
target_include_directories(tvo_kapi PUBLIC ${TVO_KAPI_DIR})
target_link_libraries(tvo_kapi PUBLIC tvo_platform Threads::Threads)

add_library(tvo_kapi_kernel INTERFACE)
target_include_directories(tvo_kapi_kernel INTERFACE ${TVO_KAPI_DIR}/include)
target_link_libraries(tvo_kapi_kernel INTERFACE tvo_kapi)

# tvo_add_kernel_module(NAME n SOURCES a.c ... [INCLUDES dir ...]): a kernel module of
# drivers/ as an object library (so its module_init registration is always linked in).
# Programs and tests link it, then load it with kapi_module_load("n", args).
function(tvo_add_kernel_module)
  cmake_parse_arguments(K "" "NAME" "SOURCES;INCLUDES" ${ARGN})
  add_library(${K_NAME} OBJECT ${K_SOURCES})
  target_compile_definitions(${K_NAME} PRIVATE KBUILD_MODNAME="${K_NAME}" KAPI_MODULE_ID=${K_NAME} __KERNEL__)
  target_include_directories(${K_NAME} PRIVATE ${K_INCLUDES})
  target_link_libraries(${K_NAME} PUBLIC tvo_kapi PRIVATE tvo_kapi_kernel)
endfunction()

# The test fixture of a board with one module loaded (kapi_board_test.h).
add_library(tvo_kapi_testing INTERFACE)
target_include_directories(tvo_kapi_testing INTERFACE ${TVO_KAPI_DIR}/testing)
target_link_libraries(tvo_kapi_testing INTERFACE tvo_kapi)

if(TVO_BUILD_TESTS)
  tvo_add_kernel_module(NAME kapitest SOURCES ${TVO_KAPI_DIR}/tests/kapitest.c)
  tvo_add_test(NAME kapi_tests
    SOURCES ${TVO_KAPI_DIR}/tests/test_kapi.cpp
    LIBS kapitest tvo_kapi tvo_kapi_testing
    TIMEOUT 120)
endif()
