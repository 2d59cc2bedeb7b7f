# Records of the media player engine that other parts of the loop player use already
# (header only for now): spotd_buf_t, the component queues' buffer record.
set(SPLICER_PLAYER3_DIR ${CMAKE_CURRENT_LIST_DIR}/../player3)
add_library(player3_records INTERFACE)
target_include_directories(player3_records INTERFACE ${SPLICER_PLAYER3_DIR})
