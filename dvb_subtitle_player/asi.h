/* ASI output task of the subtitle player: takes the multiplexer's filled buffers from the "ASI"
 * queue, stamps every 192-byte slot with its 27 MHz send time, commits the buffers to TS output
 * instance 0 and brings the buffers the device has sent back to the queue as empty records. */
#ifndef ASI_H
#define ASI_H

#include "tppss_api.h"
#include "ts_mux_out_buf.h"
#include "tvo_bufq.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

class Asi {
public:
    typedef TvoBufQ<TsMuxOutBufStruct> OutQueue;

    /* bit_rate: the stream's constant rate in bit/s, for the packets' time step */
    Asi(OutQueue *queue, int bit_rate);

    /* Library, pool, port configuration and priming of the queue with every driver buffer.
     * 0; any failure ends the process after its message (without the library there would
     * be no records for the multiplexer). */
    int AsiInit();
    /* Starts the task's thread (the handle goes to `thread`); 0 or the error number. */
    int Start();
    static void *ThreadEntryFunc(void *asi);
    /* The output loop; returns after a stop request. */
    void AsiTsoTask();
    /* Stop request; once the task has ended (waited for at most kJoinMs), the device is
     * stopped and torn down. 0, or 1 when the task does not end or the device reports an error. */
    int TsoStop();

    static const int kJoinMs = 3000;

    OutQueue *out_q;
    tppss_init_spec lib_mode;
    int32_t started;
    int32_t num_bufs;
    int32_t timed_output;
    int32_t null_insert;
    int32_t instance;
    int32_t buf_size;
    int32_t slot_size;
    int32_t commit_count;
    int32_t start_threshold;
    std::atomic<int32_t> stop_request;
    pthread_t thread;
    bool thread_running;
    int32_t pkt_time_step;
    uint32_t pkt_time;

    /* statistics of the stream sent */
    int32_t pmt_pid_known;
    int32_t pmt_parsed;
    int32_t pmt_pid;
    int32_t pcr_pid;
    int32_t sub_pid;
    int32_t bit_rate_measured;
    int32_t pkts_since_pcr;
    int32_t sub_stream_type;
    uint64_t pat_count, pmt_count, pcr_count, sub_count;
    int64_t last_pcr;
    bool have_pcr;
    int64_t last_status_ms;

private:
    void Inspect(const uint8_t *pkt);
    void GiveBack(const TsMuxOutBufStruct &rec, bool commit);
};

#endif
