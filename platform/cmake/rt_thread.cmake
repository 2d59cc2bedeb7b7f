# Real-time thread start with the default-scheduling fallback where the policy is refused; part of
# tvo_platform.
target_sources(tvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tvo_rt_thread.cpp)
