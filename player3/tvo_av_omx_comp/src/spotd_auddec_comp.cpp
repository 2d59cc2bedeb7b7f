/* The audio decoder component: one decoder per distinct audio PID, driven by a task of its own
 * that hands each file's start time to the decoders as they finish the file before. */
#include "ac3_aud_dec.h"
#include "aud_dec.h"
#include "omx_il.h"
#include "spotd_config.h"
#include "spotd_dec_comps.h"
#include "spotd_dec_queue.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_util.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace {

const char CAT[] = "com.telvo.rova.player3.spotd";
constexpr int P_FATAL = LOG4C_PRIORITY_FATAL; /* 0 */
constexpr int P_ERROR = LOG4C_PRIORITY_ERROR; /* 300 */
constexpr int P_INFO = LOG4C_PRIORITY_INFO;   /* 600 */
const char kQuit[] = "auddec_comp_quit";

struct pending_file_t {
    char name[128];
    int start_ms;
    int remaining; /* decoders that still have to take it */
};

/* The step's result of either kind of decoder. */
struct dec_result_t {
    int done;
    __auddec_out_params_t pcm;
    __ac3_auddec_out_params_t ac3;
};

} // namespace

struct __spotd_auddec_component_t {
    std::atomic<int> state{0};
    int num_decs = 0;
    void *dec[SPOTD_AUDDEC_MAX_DECODERS] = {};
    mqd_t mq = (mqd_t)-1;
    std::thread thread;
    pending_file_t ring[SPOTD_DEC_PENDING_FILES] = {};
    int rd = 0, wr = 0;
    /* entries in the ring; each decoder's own count of entries taken since the front one */
    int count = 0;
    int taken[SPOTD_AUDDEC_MAX_DECODERS] = {};
    int ac3 = 0;
    dec_result_t res[SPOTD_AUDDEC_MAX_DECODERS] = {};
};

namespace {

using comp_t = __spotd_auddec_component_t;

void set_start(comp_t *c, int i, unsigned start_ms)
{
    if (c->ac3)
        ac3_auddec_omx_comp_set_start_time_of_newfile(c->dec[i], start_ms);
    else
        auddec_omx_comp_set_start_time_of_newfile(c->dec[i], start_ms);
}

void step(comp_t *c, int i)
{
    dec_result_t &r = c->res[i];
    if (c->ac3) {
        memset(&r.ac3, 0, sizeof r.ac3);
        ac3_auddec_omx_comp_process(c->dec[i], &r.ac3);
        r.done = r.ac3.done;
    } else {
        memset(&r.pcm, 0, sizeof r.pcm);
        auddec_omx_comp_process(c->dec[i], &r.pcm);
        r.done = r.pcm.done;
    }
}

int inp_avail(comp_t *c, int i)
{
    return c->ac3 ? ac3_auddec_omx_comp_check_inp_avail(c->dec[i]) : auddec_omx_comp_check_inp_avail(c->dec[i]);
}

void append(comp_t *c, const char *name, int start_ms)
{
    if (c->count == SPOTD_DEC_PENDING_FILES) {
        /* the oldest announcement goes; decoders that had taken it already lose their claim */
        TVO_LOG(CAT, P_ERROR, "spotd_auddec: %d files pending, %s dropped", c->count, c->ring[c->rd].name);
        for (int i = 0; i < c->num_decs; i++)
            if (c->taken[i] > 0)
                c->taken[i]--;
        c->rd = (c->rd + 1) % SPOTD_DEC_PENDING_FILES;
        c->count--;
    }
    pending_file_t &e = c->ring[c->wr];
    snprintf(e.name, sizeof e.name, "%s", name);
    e.start_ms = start_ms;
    e.remaining = c->num_decs;
    c->wr = (c->wr + 1) % SPOTD_DEC_PENDING_FILES;
    c->count++;
}

/* The next entry decoder i has not taken, if any: its start time. Each decoder walks the ring
 * on its own, so one that runs a file ahead of the others never takes an entry twice; an entry
 * leaves the ring once every decoder has taken it. */
bool take(comp_t *c, int i, int *start_ms)
{
    if (c->taken[i] >= c->count)
        return false;
    pending_file_t &e = c->ring[(c->rd + c->taken[i]) % SPOTD_DEC_PENDING_FILES];
    *start_ms = e.start_ms;
    c->taken[i]++;
    if (--e.remaining > 0)
        return true;
    /* only the front entry can reach 0: every decoder took the ones before it first */
    c->rd = (c->rd + 1) % SPOTD_DEC_PENDING_FILES;
    c->count--;
    for (int k = 0; k < c->num_decs; k++)
        c->taken[k]--;
    return true;
}

void deinit_decoders(comp_t *c)
{
    for (int i = 0; i < c->num_decs; i++) {
        if (!c->dec[i])
            continue;
        if (c->ac3)
            ac3_auddec_deinit(c->dec[i]);
        else
            auddec_deinit(c->dec[i]);
        c->dec[i] = nullptr;
    }
}

void task(comp_t *c)
{
    prctl(PR_SET_NAME, "spotd-adec_task", 0, 0, 0);
    TVO_LOG(CAT, P_INFO, "Spotd Auddec ThreadId: %d", (int)syscall(SYS_gettid));
    bool file_known = false;
    char msg[SPOTD_DEC_QUEUE_MSG_SIZE + 1];
    for (;;) {
        struct timeval tv = {0, 5000};
        int n = tvo_mq_timedreceive((int)c->mq, msg, SPOTD_DEC_QUEUE_MSG_SIZE, nullptr, &tv);
        if (n < 0 && errno != ETIMEDOUT) {
            TVO_LOG(CAT, P_ERROR, "%s: %d tvo_mq_timedreceive FAILED: %s", "spotd_auddec_task", __LINE__,
                    strerror(errno));
            exit(1);
        }
        if (n >= 0) {
            msg[n] = '\0';
            char name[128];
            int start_ms;
            if (dec_queue::ParseStartOfFile(msg, name, &start_ms)) {
                TVO_LOG(CAT, P_INFO, "spotd_auddec: start of file %s %d", name, start_ms);
                if (!file_known) {
                    for (int i = 0; i < c->num_decs; i++) {
                        set_start(c, i, (unsigned)start_ms);
                        c->res[i] = dec_result_t{};
                    }
                    file_known = true;
                } else {
                    append(c, name, start_ms);
                }
            } else if (strcmp(msg, kQuit) == 0) {
                deinit_decoders(c);
                return;
            }
        }
        if (!file_known)
            continue;
        for (int i = 0; i < c->num_decs; i++) {
            int start_ms;
            if (!c->res[i].done)
                step(c, i);
            else if (inp_avail(c, i) > 0 && take(c, i, &start_ms)) {
                set_start(c, i, (unsigned)start_ms);
                step(c, i);
            }
        }
    }
}

int send_text(comp_t *c, const char *text, int len) { return dec_queue::Send(c->mq, text, len); }

} // namespace

uintptr_t spotd_auddec_init(void)
{
    comp_t *c = new (std::nothrow) comp_t;
    if (!c)
        return 0;
    OMX_Init();
    int frame_rate = 2500;
    spotd_util_get_vid_params_from_outvidtype(spotd_config_vid_out_format(), nullptr, nullptr, &frame_rate);
    const int frame = spotd_config_auddec_frame_size();
    c->ac3 = spotd_config_is_ac3_enabled() ? 1 : 0;

    __auddec_init_params_t p{};
    p.sample_rate = 48000;
    p.num_inp_bufs = spotd_config_num_aud_tsout_bufs();
    p.num_out_bufs =
        2 * spotd_util_get_num_auddec_frames_for_duration(frame, 48000, spotd_config_preload_size_in_ms());
    p.inp_buf_size = spotd_config_aud_tsout_bufsize();
    p.out_buf_size = 4 * frame;
    p.vid_frame_rate = frame_rate;
    p.out_empty_notify = auddec_out_empty_buf_avail_notify;
    p.out_empty_notify_arg = c;
    p.inp_filled_notify = auddec_inp_filled_buf_avail_notify;
    p.inp_filled_notify_arg = c;
    p.dec_type = spotd_config_get_dec_type();
    __ac3_auddec_init_params_t a{};
    a.sample_rate = p.sample_rate;
    a.num_inp_bufs = p.num_inp_bufs;
    a.num_out_bufs = p.num_out_bufs;
    a.inp_buf_size = p.inp_buf_size;
    a.out_buf_size = p.out_buf_size;
    a.vid_frame_rate = p.vid_frame_rate;

    int pids[SPOTD_CONFIG_MAX_AUD_PIDS];
    int n = spotd_config_get_unique_pids(pids);
    if (n > SPOTD_AUDDEC_MAX_DECODERS)
        n = SPOTD_AUDDEC_MAX_DECODERS;
    for (int i = 0; i < n; i++) {
        c->dec[i] = c->ac3 ? ac3_auddec_init(&a) : auddec_init(&p);
        if (!c->dec[i]) {
            TVO_LOG(CAT, P_FATAL, "%s: Auddec handle Create FAILED. ABORTING", "spotd_auddec_init");
            exit(1);
        }
        c->num_decs = i + 1;
    }

    c->mq = dec_queue::Create(SPOTD_AUDDEC_QUEUE);
    if (c->mq == (mqd_t)-1) {
        TVO_LOG(CAT, P_FATAL, "Unable to open msgq %s in %s", SPOTD_AUDDEC_QUEUE, "spotd_auddec_init");
        deinit_decoders(c);
        delete c;
        OMX_Deinit();
        return 0;
    }
    try {
        c->thread = std::thread(task, c);
    } catch (...) {
        TVO_LOG(CAT, P_FATAL, "Unable to create audio decoder thread ");
        deinit_decoders(c);
        mq_close(c->mq);
        mq_unlink(SPOTD_AUDDEC_QUEUE);
        delete c;
        OMX_Deinit();
        return 0;
    }
    return (uintptr_t)c;
}

int auddec_comp_get_inp_out_bufq_hndls(uintptr_t h, int *count, uintptr_t *in, uintptr_t *out)
{
    comp_t *c = (comp_t *)h;
    for (int i = 0; i < c->num_decs; i++) {
        if (c->ac3)
            ac3_auddec_get_inp_out_bufq_hndls(c->dec[i], &in[i], &out[i]);
        else
            auddec_get_inp_out_bufq_hndls(c->dec[i], &in[i], &out[i]);
    }
    *count = c->num_decs;
    return c->num_decs;
}

int auddec_comp_start_play(uintptr_t h)
{
    comp_t *c = (comp_t *)h;
    int rc = 0;
    for (int i = 0; i < c->num_decs; i++)
        if ((c->ac3 ? ac3_auddec_start(c->dec[i]) : auddec_start(c->dec[i])) != 0)
            rc = -1;
    c->state = SPOTD_COMP_STATE_STARTED;
    return rc;
}

int auddec_comp_send_msg(uintptr_t h, const char *text, int len) { return send_text((comp_t *)h, text, len); }

void spotd_auddec_deinit(uintptr_t h)
{
    comp_t *c = (comp_t *)h;
    if (!c)
        return;
    dec_queue::Stop(c->mq, c->thread, kQuit, SPOTD_AUDDEC_QUEUE);
    delete c;
    OMX_Deinit();
}

void auddec_out_empty_buf_avail_notify(void *comp) { dec_queue::NotifyOutEmpty(((comp_t *)comp)->mq); }

void auddec_inp_filled_buf_avail_notify(void *comp) { dec_queue::NotifyInFilled(((comp_t *)comp)->mq); }
