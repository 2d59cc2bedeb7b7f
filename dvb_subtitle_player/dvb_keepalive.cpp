#include "dvb_keepalive.h"

#include <cstdio>
#include <cstdlib>
#include <sys/time.h>

namespace {

dvb_bypassd_init_params_t *g_ctxt;
struct timeval g_last_send;
int32_t g_last_state;
relay_clock_fn g_clock;

void now(struct timeval *tv)
{
    if (g_clock)
        g_clock(tv);
    else
        gettimeofday(tv, nullptr);
}

void send(int msecs_valid, int state, int timeout_state)
{
    char text[256];
    relay_format_keepalive(text, sizeof text, DVB_KEEPALIVE_ID, msecs_valid, state, timeout_state);
    relay_send_text(text);
}

} // namespace

int dvb_bypassd_init(const dvb_bypassd_init_params_t *states)
{
    dvb_bypassd_init_params_t *c = (dvb_bypassd_init_params_t *)malloc(sizeof *c);
    if (!c)
        return -1;
    *c = *states;
    free(g_ctxt);
    g_ctxt = c;
    g_last_send = {0, 0};
    g_last_state = 0;
    return 0;
}

void dvb_bypassd_deinit(void)
{
    free(g_ctxt);
    g_ctxt = nullptr;
}

void dvb_relay_set_clock(relay_clock_fn fn) { g_clock = fn; }

int dvb_relayKeepalive(void)
{
    if (!g_ctxt)
        return -1;
    struct timeval cur;
    now(&cur);
    /* elapsed = cur - last, normalised */
    struct timeval last = g_last_send;
    if (cur.tv_usec < last.tv_usec) {
        const long nsec = (last.tv_usec - cur.tv_usec) / 1000000 + 1;
        last.tv_usec -= 1000000 * nsec;
        last.tv_sec += nsec;
    }
    if (cur.tv_usec - last.tv_usec > 1000000) {
        const long nsec = (cur.tv_usec - last.tv_usec) / 1000000;
        last.tv_usec += 1000000 * nsec;
        last.tv_sec -= nsec;
    }
    const long long elapsed_ms =
        (long long)(cur.tv_sec - last.tv_sec) * 1000 + (cur.tv_usec - last.tv_usec) / 1000;
    const bool sent_before = g_last_send.tv_sec != 0 || g_last_send.tv_usec != 0;
    /* a clock that went backwards gives a huge unsigned value: send */
    if (sent_before && (unsigned long long)elapsed_ms <= DVB_KEEPALIVE_MIN_INTERVAL_MS &&
        g_ctxt->playing_state == g_last_state)
        return 1;
    g_last_send = cur;
    g_last_state = g_ctxt->playing_state;
    send(DVB_KEEPALIVE_MSECS_VALID, g_ctxt->playing_state, g_ctxt->timeout_state);
    return 1;
}

int dvb_relayKeepaliveDeinit(void)
{
    if (!g_ctxt)
        return -1;
    send(-1, g_ctxt->timeout_state, g_ctxt->timeout_state);
    g_last_send = {0, 0};
    return 1;
}
