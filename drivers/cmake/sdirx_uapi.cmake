# The register peek/poke record of the SDI receiver driver, for user programs and for the
# device models of the simulated board that take the same record (/dev/gv7600).
add_library(sdirx_uapi INTERFACE)
target_include_directories(sdirx_uapi INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../sdirx)
