# Model of the V4L2 video output device (/dev/video2) of the simulated board, part of
# tvo_platform. Its tests run over the display functions, in splicer/cmake/display.cmake.
target_sources(tvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tvo_v4l2_out.cpp)
