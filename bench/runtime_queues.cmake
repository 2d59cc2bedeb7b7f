# Hand-offs per second of the runtime's buffer-record and message-exchange queues and of the media
# player engine's component queue and netview's data lists between two threads.
tvo_add_bench(NAME runtime_queues
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_queues.cpp
  LIBS telvo_classes player3_bufq netview_lib)
