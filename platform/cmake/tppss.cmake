# The TPPSS transport-stream block of the simulated board: the TI TPPSS core module's setters,
# the block's registers and its two TS output ports (tvo_tppss.h), on the kernel-API layer.
add_library(tvo_tppss STATIC ${CMAKE_CURRENT_LIST_DIR}/../tvo_tppss.cpp)
target_include_directories(tvo_tppss PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tvo_tppss PUBLIC tvo_kapi tvo_platform)
