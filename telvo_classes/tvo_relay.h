/* Keepalive client of the bypass-relay daemon, which reads "/com.telvo.rova.bypassd.keepalive".
 *
 * Each keepalive is one text "cmd=KEEPALIVE,keepaliveid=<id>,msecsvalid=<ms>,state=<s>,
 * keepalivetimeoutstate=<t>" (a withdrawal of the video loop carries only the first three
 * pairs), sent with open_queue / send_message / close_queue. A missing queue (daemon not
 * running) loses the keepalive silently. Senders return 1, or -1 without a context. */
#ifndef TVO_RELAY_H
#define TVO_RELAY_H

#include <stdint.h>
#include <sys/time.h>

#define RELAY_KEEPALIVE_QUEUE "/com.telvo.rova.bypassd.keepalive"
#define RELAY_KEEPALIVE_MSECS_VALID 600
#define RELAY_PLAYER_MIN_INTERVAL_MS 301

/* States of the loop player, in this order. */
typedef struct {
    int32_t aloop_normal_state;
    int32_t aloop_timeout_state;
    int32_t aloop_fatal_state;
    int32_t vloop_normal_state;
    int32_t vloop_timeout_state;
    int32_t vloop_fatal_state;
    int32_t splicer_fatal_state;
} __relay_init_params_t;

/* States of the media player, in this order. */
typedef struct {
    int32_t playing_state;
    int32_t rescue_state;
    int32_t timeout_state;
    int32_t fatal_state;
    int32_t liveon_state;
} __spotd_bypassd_init_params_t;

/* Builds "%s=%s,%s=%s,%s=%d,%s=%d,%s=%d" into buf; returns its length. */
int relay_format_keepalive(char *buf, int len, const char *id, int msecs_valid, int state, int timeout_state);
/* Sends one text to the daemon's queue; nothing happens when the queue is missing. */
void relay_send_text(const char *text);

/* ---- loop player (splicer) ---- */
int relay_init(__relay_init_params_t *states);
int VLOOP_relayKeepaliveSend(void);
int VLOOP_relayKeepaliveSendFatalSate(void);
int SPLICER_relayKeepaliveSendFatalSate(void);
int ALOOP_relayKeepaliveSend(void);
int ALOOP_relayKeepaliveSendFatalSate(void);
int VLOOP_relayKeepaliveDeinit(void);

/* ---- media player ---- */
int spotd_bypassd_init(__spotd_bypassd_init_params_t *states);
void spotd_bypassd_deinit(void);
int spotd_relayKeepalivePlayState(void);
int spotd_relayKeepaliveRescueState(void);
int spotd_relayKeepaliveLiveOnState(void);
int spotd_relayKeepaliveFatalState(void);
int spotd_relayKeepaliveLiveON(void);
int spotd_relayKeepaliveLiveOFF(void);
int spotd_relayKeepaliveDeinit(void);

/* Clock of the player's rate limiter (gettimeofday by default); null restores it.
 * Lets tests step time instead of sleeping. */
typedef int (*relay_clock_fn)(struct timeval *now);
void spotd_relay_set_clock(relay_clock_fn fn);

/* ---- checker of the daemon's message vocabulary ---- */
enum {
    RELAY_FIELD_CMD = 0,
    RELAY_FIELD_MQUEUE,
    RELAY_FIELD_KEEPALIVEID,
    RELAY_FIELD_MSECSVALID,
    RELAY_FIELD_STATE,
    RELAY_FIELD_KEEPALIVETIMEOUTSTATE,
    RELAY_NUM_FIELDS
};
#define RELAY_MAX_PAIRS 5

char *relay_trim(char *text);
/* Splits `text` in place into at most `max` name=value pairs; returns their number. */
int relay_getNameValueTuples(char *text, char **names, char **values, int max);
/* fields: RELAY_NUM_FIELDS pointers; names, values: RELAY_MAX_PAIRS pointers each.
 * Returns 1 when the text is a valid message of the daemon's vocabulary, else 0. */
int relayExtractMessageContents(char **fields, char **names, char **values, char *text);

#endif
