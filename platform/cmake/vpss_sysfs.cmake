# The VPSS display driver's sysfs files (display0-3: enabled, mode, timings), models on the device
# seam that the board boot registers; part of tvo_platform.
target_sources(tvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tvo_vpss_sysfs.cpp)
