/* Status files of the overlay daemon, one small text file per status in
 * "/var/volatile/overlayd" for other processes to read, and its keepalive client of the
 * bypass-relay daemon. Services ready for a caller; the daemon's loops do not call them. */
#ifndef GFX_STATE_H
#define GFX_STATE_H

#include <sys/time.h>

#define GFX_STATE_DIR "/var/volatile/overlayd"

/* Makes sure the folder exists (0700 when created) and is empty. 0, -1 when the path is
 * not a folder, or the system error number. */
int gfx_state_cleanUp(void);
/* Writes "<dir>/<name>.<kind>" with the text and a line feed. 0 or the error number. */
int gfx_state_add(const char *name, const char *kind, const char *text);
/* Removes every regular file of the folder named "*.<kind>". 0 or the error number. */
int gfx_state_remove(const char *kind);

struct gfx_relay_state {
    int state;              /* 10000 */
    int timeout_state;      /* 5000 */
    int msecs_valid;        /* 480 */
    int min_interval_ms;    /* 160 */
    struct timeval last;    /* last send; 0 before the first */
};

/* Sets the keepalive state to its values. 0. */
int gfx_relayInit(struct gfx_relay_state *state);
/* Sends a keepalive when more than the minimum interval has passed (or none was sent).
 * 1 without a state, else 0. */
int gfx_relayKeepalivePlayState(struct gfx_relay_state *state);
/* open_queue, send_message, close_queue: 1 when sent, else 0. */
int relaySendMsg(const char *queue, const char *text);

/* Clock of the keepalive interval (gettimeofday by default; NULL restores it). */
typedef int (*gfx_relay_clock_fn)(struct timeval *now);
void gfx_relay_set_clock(gfx_relay_clock_fn fn);

#endif
