/* One TS packet of the bus PID through the driver: TS header, continuity tracking, REST
 * packet decoding and logging, then the URI layer. */
#ifndef RBUS_DR_PACKET_H
#define RBUS_DR_PACKET_H

#include "dr/rbus_dr_context.h"

#include <functional>
#include <stdint.h>

/* Continuity of the TS packets, one tracker for the whole stream. Errors are counted and
 * reported at most once per 60-second window. */
class RbusCcTracker {
public:
    RbusCcTracker();
    /* Takes one packet's counter; logs the WARN line when a window closes on an error. */
    void update(uint32_t pid, uint32_t ccounter);
    void reset();
    /* Monotonic seconds (tests move them). */
    void setClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

    int expected = -1;
    int errors = 0;
    int64_t window_start = 0;

private:
    std::function<int64_t()> clock_;
};

/* The program-wide tracker. */
RbusCcTracker &rbus_dr_cc_tracker(void);

/* Handles one TS packet of `data_size` bytes. */
void handle_rp_urih(t_rbus_dr_context *dr_ctx, const void *v_data, int data_size);
/* 1 unless the TS-carried REST packet is malformed (a bus null packet counts as valid). */
int is_rp_valid(t_rbus_dr_context *dr_ctx, const void *v_data, int data_size);
void handle_rp_incoming_stopped(t_rbus_dr_context *dr_ctx, uint32_t secs);
void handle_rp_incoming_started(t_rbus_dr_context *dr_ctx, uint32_t secs);

#endif
