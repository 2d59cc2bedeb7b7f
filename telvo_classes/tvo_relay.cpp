#include "tvo_relay.h"

#include "tvo_log.h"
#include "tvo_msgq.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#define SPOTD_CAT "com.telvo.rova.player3.spotd"

/* Contexts are set once at start-up and read by any thread; the lock keeps a sender
 * from reading a context that a deinit is freeing. */
static std::mutex g_relay_lock;
static __relay_init_params_t *g_relay_ctxt;
static __spotd_bypassd_init_params_t *g_spotd_ctxt;

/* Rate limiter of the player's keepalives. */
static struct timeval g_last_send;
static int32_t g_last_state;
static relay_clock_fn g_clock;

int relay_format_keepalive(char *buf, int len, const char *id, int msecs_valid, int state, int timeout_state)
{
    return snprintf(buf, len, "%s=%s,%s=%s,%s=%d,%s=%d,%s=%d", "cmd", "KEEPALIVE", "keepaliveid", id,
                    "msecsvalid", msecs_valid, "state", state, "keepalivetimeoutstate", timeout_state);
}

void relay_send_text(const char *text)
{
    int q = open_queue(RELAY_KEEPALIVE_QUEUE);
    if (q == -1)
        return;
    char msg[TVO_TEXTQ_MSG_SIZE];
    snprintf(msg, sizeof msg, "%s", text);
    send_message(q, msg);
    close_queue(q);
}

static void send_keepalive(const char *id, int msecs_valid, int state, int timeout_state)
{
    char msg[TVO_TEXTQ_MSG_SIZE];
    relay_format_keepalive(msg, sizeof msg, id, msecs_valid, state, timeout_state);
    relay_send_text(msg);
}

/* ---- loop player ---- */

int relay_init(__relay_init_params_t *states)
{
    if (!states)
        return -1;
    std::lock_guard<std::mutex> g(g_relay_lock);
    if (!g_relay_ctxt) {
        g_relay_ctxt = new (std::nothrow) __relay_init_params_t;
        if (!g_relay_ctxt) {
            printf("In %s: malloc failed for relay_ctxt\n", "relay_init");
            return -1;
        }
    }
    *g_relay_ctxt = *states;
    return 0;
}

/* Copies the loop player's states; false without a context. */
static bool relay_states(__relay_init_params_t *out)
{
    std::lock_guard<std::mutex> g(g_relay_lock);
    if (!g_relay_ctxt)
        return false;
    *out = *g_relay_ctxt;
    return true;
}

int VLOOP_relayKeepaliveSend(void)
{
    __relay_init_params_t s;
    if (!relay_states(&s))
        return -1;
    send_keepalive("vloop", RELAY_KEEPALIVE_MSECS_VALID, s.vloop_normal_state, s.vloop_timeout_state);
    return 1;
}

int VLOOP_relayKeepaliveSendFatalSate(void)
{
    __relay_init_params_t s;
    if (!relay_states(&s))
        return -1;
    send_keepalive("vloop", RELAY_KEEPALIVE_MSECS_VALID, s.vloop_fatal_state, s.vloop_timeout_state);
    return 1;
}

int SPLICER_relayKeepaliveSendFatalSate(void)
{
    __relay_init_params_t s;
    if (!relay_states(&s))
        return -1;
    send_keepalive("splicer", RELAY_KEEPALIVE_MSECS_VALID, s.splicer_fatal_state, s.vloop_timeout_state);
    return 1;
}

int ALOOP_relayKeepaliveSend(void)
{
    __relay_init_params_t s;
    if (!relay_states(&s))
        return -1;
    send_keepalive("aloop", RELAY_KEEPALIVE_MSECS_VALID, s.aloop_normal_state, s.aloop_timeout_state);
    return 1;
}

int ALOOP_relayKeepaliveSendFatalSate(void)
{
    __relay_init_params_t s;
    if (!relay_states(&s))
        return -1;
    send_keepalive("aloop", RELAY_KEEPALIVE_MSECS_VALID, s.aloop_fatal_state, s.aloop_timeout_state);
    return 1;
}

int VLOOP_relayKeepaliveDeinit(void)
{
    __relay_init_params_t s;
    if (!relay_states(&s))
        return -1;
    char msg[TVO_TEXTQ_MSG_SIZE];
    snprintf(msg, sizeof msg, "%s=%s,%s=%s,%s=%d", "cmd", "KEEPALIVE", "keepaliveid", "vloop", "msecsvalid", -1);
    relay_send_text(msg);
    return 1;
}

/* ---- media player ---- */

int spotd_bypassd_init(__spotd_bypassd_init_params_t *states)
{
    if (!states)
        return -1;
    std::lock_guard<std::mutex> g(g_relay_lock);
    if (!g_spotd_ctxt) {
        g_spotd_ctxt = new (std::nothrow) __spotd_bypassd_init_params_t;
        if (!g_spotd_ctxt) {
            TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_ERROR, "In %s:%s:%d: malloc failed.", __FILE__, __func__, __LINE__);
            return -1;
        }
    }
    *g_spotd_ctxt = *states;
    return 0;
}

void spotd_bypassd_deinit(void)
{
    std::lock_guard<std::mutex> g(g_relay_lock);
    delete g_spotd_ctxt;
    g_spotd_ctxt = nullptr;
}

void spotd_relay_set_clock(relay_clock_fn fn)
{
    std::lock_guard<std::mutex> g(g_relay_lock);
    g_clock = fn;
}

static bool spotd_states(__spotd_bypassd_init_params_t *out)
{
    std::lock_guard<std::mutex> g(g_relay_lock);
    if (!g_spotd_ctxt)
        return false;
    *out = *g_spotd_ctxt;
    return true;
}

/* True when `state` may go out now (and records the send); false while the same state
 * went out less than 301 ms ago. A clock that went backwards lets the send through. */
static bool rate_limit_pass(int32_t state)
{
    std::lock_guard<std::mutex> g(g_relay_lock);
    struct timeval now;
    if (g_clock)
        g_clock(&now);
    else
        gettimeofday(&now, nullptr);
    long long sec = (long long)now.tv_sec - g_last_send.tv_sec;
    long long usec = (long long)now.tv_usec - g_last_send.tv_usec;
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    long long elapsed_ms = sec * 1000 + usec / 1000;
    bool have_last = g_last_send.tv_sec != 0 || g_last_send.tv_usec != 0;
    if (have_last && (unsigned long long)elapsed_ms < RELAY_PLAYER_MIN_INTERVAL_MS && state == g_last_state)
        return false;
    g_last_send = now;
    g_last_state = state;
    return true;
}

static int spotd_rate_limited(int32_t state, int32_t timeout_state, bool log_it)
{
    if (!rate_limit_pass(state))
        return 1;
    char msg[TVO_TEXTQ_MSG_SIZE];
    relay_format_keepalive(msg, sizeof msg, "spotd", RELAY_KEEPALIVE_MSECS_VALID, state, timeout_state);
    relay_send_text(msg);
    if (log_it)
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "%s", msg);
    return 1;
}

int spotd_relayKeepalivePlayState(void)
{
    __spotd_bypassd_init_params_t s;
    if (!spotd_states(&s))
        return -1;
    return spotd_rate_limited(s.playing_state, s.timeout_state, false);
}

int spotd_relayKeepaliveRescueState(void)
{
    __spotd_bypassd_init_params_t s;
    if (!spotd_states(&s))
        return -1;
    return spotd_rate_limited(s.rescue_state, s.timeout_state, false);
}

int spotd_relayKeepaliveLiveOnState(void)
{
    __spotd_bypassd_init_params_t s;
    if (!spotd_states(&s))
        return -1;
    return spotd_rate_limited(s.liveon_state, s.timeout_state, false);
}

int spotd_relayKeepaliveFatalState(void)
{
    __spotd_bypassd_init_params_t s;
    if (!spotd_states(&s))
        return -1;
    return spotd_rate_limited(s.fatal_state, s.timeout_state, true);
}

int spotd_relayKeepaliveLiveON(void)
{
    __spotd_bypassd_init_params_t s;
    if (!spotd_states(&s))
        return -1;
    char msg[TVO_TEXTQ_MSG_SIZE];
    relay_format_keepalive(msg, sizeof msg, "liveon", RELAY_KEEPALIVE_MSECS_VALID, s.liveon_state, s.liveon_state);
    TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "%s", msg);
    relay_send_text(msg);
    return 1;
}

int spotd_relayKeepaliveLiveOFF(void)
{
    __spotd_bypassd_init_params_t s;
    if (!spotd_states(&s))
        return -1;
    char msg[TVO_TEXTQ_MSG_SIZE];
    relay_format_keepalive(msg, sizeof msg, "liveon", -1, s.liveon_state, s.liveon_state);
    relay_send_text(msg);
    TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "%s", msg);
    return 1;
}

int spotd_relayKeepaliveDeinit(void)
{
    __spotd_bypassd_init_params_t s;
    if (!spotd_states(&s))
        return -1;
    {
        std::lock_guard<std::mutex> g(g_relay_lock);
        g_last_send.tv_sec = 0;
        g_last_send.tv_usec = 0;
    }
    send_keepalive("spotd", -1, s.fatal_state, s.timeout_state);
    return 1;
}

/* ---- checker ---- */

char *relay_trim(char *text)
{
    while (*text && isspace((unsigned char)*text))
        text++;
    char *end = text + strlen(text);
    while (end > text && isspace((unsigned char)end[-1]))
        end--;
    *end = '\0';
    return text;
}

int relay_getNameValueTuples(char *text, char **names, char **values, int max)
{
    int count = 0;
    char *item_save = nullptr;
    for (char *item = strtok_r(text, ",", &item_save); item && count < max;
         item = strtok_r(nullptr, ",", &item_save)) {
        char *pair_save = nullptr;
        char *name = strtok_r(item, "=", &pair_save);
        if (!name)
            continue;
        char *value = strtok_r(nullptr, "=", &pair_save);
        if (!value)
            continue;
        names[count] = relay_trim(name);
        values[count] = relay_trim(value);
        count++;
    }
    return count;
}

int relayExtractMessageContents(char **fields, char **names, char **values, char *text)
{
    static const char *const field_names[RELAY_NUM_FIELDS] = {
        "cmd", "mqueue", "keepaliveid", "msecsvalid", "state", "keepalivetimeoutstate"};
    for (int i = 0; i < RELAY_NUM_FIELDS; i++)
        fields[i] = nullptr;
    int n = relay_getNameValueTuples(text, names, values, RELAY_MAX_PAIRS);
    unsigned present = 0;
    for (int i = 0; i < n; i++) {
        int f = 0;
        while (f < RELAY_NUM_FIELDS && strcmp(names[i], field_names[f]) != 0)
            f++;
        if (f == RELAY_NUM_FIELDS)
            return 0;
        fields[f] = values[i];
        present |= 1u << f;
    }
    if (!(present & 1u))
        return 0;
    const char *cmd = fields[RELAY_FIELD_CMD];
    static const char *const with_queue[] = {"BYPASS_MODE", "GET_MODE", "KEEPALIVE_BYPASS_MODE", "ROVA_MODE"};
    static const char *const keepalives[] = {"KEEPALIVE", "KEEPALIVE_OVER_UDP"};
    static const char *const acks[] = {"BYPASS_ACK",  "ROVA_ACK",  "KEEPALIVE_BYPASS_ACK",
                                       "BYPASS_NACK", "ROVA_NACK", "KEEPALIVE_BYPASS_NACK"};
    for (const char *c : with_queue)
        if (strcmp(cmd, c) == 0)
            return present == (1u | 2u);
    for (const char *c : keepalives)
        if (strcmp(cmd, c) == 0)
            return present == (1u | 4u | 8u | 16u | 32u);
    for (const char *c : acks)
        if (strcmp(cmd, c) == 0)
            return present == 1u;
    return 0;
}
