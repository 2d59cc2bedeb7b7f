# Packets per second through the bus FIFO driver rbus_fifo_dr (100,000 TS packets as FIFO
# records into the running program).
if(TARGET rbus_fifo_dr)
  tvo_add_bench(NAME fifo_dr_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fifo_dr_bench.cpp
    LIBS rovabus)
  if(TARGET fifo_dr_bench)
    target_include_directories(fifo_dr_bench PRIVATE ${CMAKE_SOURCE_DIR}/rovabus/rovabus_v4/rovabus_base/src)
    target_compile_definitions(fifo_dr_bench PRIVATE RBUS_FIFO_DR_PATH="$<TARGET_FILE:rbus_fifo_dr>")
    add_dependencies(fifo_dr_bench rbus_fifo_dr)
  endif()
endif()
