# Bus packet codec (lib/packet/): its tests and its libFuzzer target.
set(ROVABUS_PACKET_DIR ${ROVABUS_LIB_DIR}/packet)

if(TARGET rovabus)
  tvo_add_test(NAME rovabus_packet_tests
    SOURCES ${ROVABUS_PACKET_DIR}/tests/test_rbus_codec.cpp
            ${ROVABUS_PACKET_DIR}/tests/test_rbus_content_dump.cpp
    LIBS rovabus)
endif()

# The decoder fed with arbitrary TS packets. The codec's own sources are compiled into
# the target so that the sanitizers see every byte it touches; the rest comes from the
# library. Built by scripts/fuzz.sh (clang, separate build dir).
if(TVO_BUILD_FUZZ AND TARGET rovabus)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    file(GLOB ROVABUS_PACKET_SOURCES CONFIGURE_DEPENDS ${ROVABUS_PACKET_DIR}/*.cpp)
    add_executable(rbus_packet_fuzz ${ROVABUS_PACKET_DIR}/fuzz/rbus_packet_fuzz.cpp ${ROVABUS_PACKET_SOURCES})
    target_include_directories(rbus_packet_fuzz PRIVATE ${ROVABUS_LIB_DIR})
    set(ROVABUS_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(rbus_packet_fuzz PRIVATE ${ROVABUS_FUZZ_FLAGS})
    target_link_options(rbus_packet_fuzz PRIVATE ${ROVABUS_FUZZ_FLAGS})
    target_link_libraries(rbus_packet_fuzz PRIVATE rovabus)
    set_target_properties(rbus_packet_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  else()
    message(WARNING "TVO_BUILD_FUZZ needs clang: rbus_packet_fuzz is not built with ${CMAKE_CXX_COMPILER_ID}")
  endif()
endif()
