/* Keepalive client of the subtitle player: "cmd=KEEPALIVE,keepaliveid=dvb_sub_player,
 * msecsvalid=1000,state=<playing>,keepalivetimeoutstate=<timeout>" to the bypass-relay
 * daemon's queue, at the first call and then at the first call more than 500 ms after the
 * previous send. Called from the factory thread only. */
#ifndef DVB_KEEPALIVE_H
#define DVB_KEEPALIVE_H

#include "tvo_relay.h"

#include <cstdint>

#define DVB_KEEPALIVE_ID "dvb_sub_player"
#define DVB_KEEPALIVE_MSECS_VALID 1000
#define DVB_KEEPALIVE_MIN_INTERVAL_MS 500

typedef struct {
    int32_t playing_state;
    int32_t timeout_state;
} dvb_bypassd_init_params_t;

/* 0, or -1 when the context cannot be allocated (no keepalive is ever sent then). */
int dvb_bypassd_init(const dvb_bypassd_init_params_t *states);
void dvb_bypassd_deinit(void);
/* -1 without a context, else 1 whether or not it sent. */
int dvb_relayKeepalive(void);
/* The farewell: msecsvalid -1, both states the timeout state; the next keepalive goes at
 * once. -1 without a context, else 1. */
int dvb_relayKeepaliveDeinit(void);
/* Wall clock of the rate (gettimeofday by default); null restores it. For tests. */
void dvb_relay_set_clock(relay_clock_fn fn);

#endif
