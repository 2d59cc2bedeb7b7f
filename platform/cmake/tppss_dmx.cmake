# The TI demultiplexer kit of the simulated board: /dev/tppss_dmx and /dev/tppss_dmx_io
# (tvo_tppss_dmx.h), fed by a TS file or by TS output 0 of the TPPSS block.
add_library(tvo_tppss_dmx STATIC ${CMAKE_CURRENT_LIST_DIR}/../tvo_tppss_dmx.cpp)
target_include_directories(tvo_tppss_dmx PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tvo_tppss_dmx PUBLIC tvo_tppss tvo_platform)

# Simulated board: a program that links this finds both devices registered from its start, as
# the board's start-up leaves them after loading the kit.
add_library(tvo_tppss_dmx_builtin INTERFACE)
target_sources(tvo_tppss_dmx_builtin INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../tvo_tppss_dmx_builtin.cpp)
target_link_libraries(tvo_tppss_dmx_builtin INTERFACE tvo_tppss_dmx)
