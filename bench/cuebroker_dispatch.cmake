# cueBroker's dispatcher: its subscription sets beside std::set in the same order, and the
# dispatch of queued texts beside a bare mq_send/mq_receive loop. The queue needs 32 messages
# of 8192 bytes: run it as platform/tools/ipcns-run build/bench/cuebroker_dispatch.
tvo_add_bench(NAME cuebroker_dispatch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cuebroker_dispatch_bench.cpp
  LIBS cueBroker)
