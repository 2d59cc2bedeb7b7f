# cueBroker's dispatcher: its subscription sets beside std::set in the same order, and the
# dispatch of queued texts beside a bare mq_send/mq_receive loop. The queue needs 32 messages
# of 8192 bytes: run it as platform/tools/ipcns-run build/bench/cueBroker_dispatch_bench.
tvo_add_bench(NAME cueBroker_dispatch_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cueBroker_dispatch_bench.cpp
  LIBS cueBroker)
# Medians on the development host (RelWithDebInfo, cores 2-7, 3 x 1 s): add+find+cancel per
# handle 0.43 us in the dispatcher's tree against 0.09 us in std::set at 64 subscriptions (4.8x;
# every tree operation runs a performance meter), 0.52 us against 0.30 us at 1024 (1.8x); a
# whole subscribe and cancel through the interface 1.2-1.3 us; one queued text received and
# dispatched 4.96 us against 2.68 us for a bare mq_send and mq_receive (1.85x: the drain's count,
# the meters' clock reads and the timer pass after each message).
