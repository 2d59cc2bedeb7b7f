#include "loop_startup.h"

#include "splicer_config.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_relay.h"
#include "tvo_time.h"
#include "vloop_capture.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int loop_set_realtime_priority(const char *category)
{
    struct sched_param sp;
    memset(&sp, 0, sizeof sp);
    sp.sched_priority = sched_get_priority_max(SCHED_RR) - 50;
    if (sched_setscheduler(0, SCHED_RR, &sp) != 0) {
        if (category)
            TVO_LOG(category, 400, "SCHED_RR not granted: %s", strerror(errno));
        else
            fprintf(stderr, "SCHED_RR not granted: %s\n", strerror(errno));
    }
    return sp.sched_priority;
}

DisplayPortQueue *loop_make_display_queue(const char *name, TvoBufQOrder::QueueOrder order)
{
    auto *bufq = new TvoBufQ<VideoBufferInfo>(name, compare_display_nodes, order);
    return new DisplayPortQueue(bufq);
}

void loop_free_display_queue(DisplayPortQueue *q)
{
    if (!q)
        return;
    TvoBufQ<VideoBufferInfo> *bufq = q->bufq;
    delete q;
    delete bufq;
}

void loop_fill_capture_params(tvo_omx_cap_params *p)
{
    memset(p, 0, sizeof *p);
    p->width = splicer_config_get_input_width();
    p->height = splicer_config_get_input_height();
    snprintf(p->mode, sizeof p->mode, "%s", splicer_config_get_input_mode());
    snprintf(p->iface, sizeof p->iface, "%s", splicer_config_get_input_iface());
    p->iface_kind = tvo_omx_cap_iface_kind(p->iface, p->mode);
    p->frame_rate = splicer_config_get_input_framerate();
    p->frame_delay = splicer_config_get_frame_delay();
    /* A progressive input (720p60) is expected as progressive: a fixed interlaced flag would make
     * the detection turn such an input down for ever. */
    p->interlaced = splicer_config_get_input_interlaced();
    p->vfp_method = splicer_config_get_vfp_in_use_flag();
    p->num_capture_bufs = 0;
}

mqd_t loop_create_capture_queue()
{
    struct mq_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = 16;
    attr.mq_msgsize = VLOOP_CAPTURE_MSG_SIZE;
    mqd_t q = tvo_mq_create(VCAPTURE_MSGQ, O_NONBLOCK, 0660, &attr);
    if (q == (mqd_t)-1) {
        TVO_LOG("com.telvo.rova.vcapture", 0, "Cannot create %s: %s. ABORTING", VCAPTURE_MSGQ, strerror(errno));
        abort();
    }
    return q;
}

int loop_relay_init()
{
    __relay_init_params_t states;
    states.aloop_normal_state = splicer_config_get_relay_aloop_normal_state();
    states.aloop_timeout_state = splicer_config_get_relay_aloop_timeout_state();
    states.aloop_fatal_state = splicer_config_get_relay_aloop_fatal_state();
    states.vloop_normal_state = splicer_config_get_relay_vloop_normal_state();
    states.vloop_timeout_state = splicer_config_get_relay_vloop_timeout_state();
    states.vloop_fatal_state = splicer_config_get_relay_vloop_fatal_state();
    states.splicer_fatal_state = splicer_config_get_relay_splicer_fatal_state();
    return relay_init(&states);
}

int loop_audio_delay_ms()
{
    /* a mode outside the table has no frame rate: no frames to wait for */
    if (splicer_config_get_input_framerate() <= 0)
        return splicer_config_get_audio_delay();
    return (int)((double)splicer_config_get_frame_delay() * 1000 / splicer_config_get_input_framerate() +
                 splicer_config_get_audio_delay());
}

void loop_release_live_frames(DisplayPortQueue *q, unsigned wait_ms)
{
    if (!q)
        return;
    q->WithdrawFilled();
    uint64_t until = tvo_monotonic_ms() + wait_ms;
    while (q->count_to_be_emptied() > 0 && tvo_monotonic_ms() < until)
        usleep(2000);
    if (q->count_to_be_emptied() > 0)
        TVO_LOG("com.telvo.rova.vcapture", 400, "The display still holds %d live frame(s) at shutdown",
                q->count_to_be_emptied());
}
