/* The video decoder component: the video decoder and the scaler behind it, driven by a task of
 * its own that processes while its queue is quiet and hands each file's start time to the
 * decoder once the file before has ended. */
#include "omx_il.h"
#include "scalar_omx_comp.h"
#include "spotd_config.h"
#include "spotd_dec_comps.h"
#include "spotd_dec_queue.h"
#include "spotd_frame_layout.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_util.h"
#include "vid_dec.h"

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
const char kQuit[] = "viddec_comp_quit";
const char kStop[] = "viddec_stop_local_pb";

struct pending_file_t {
    char name[128];
    int start_ms;
};

} // namespace

struct __spotd_viddec_component_t {
    std::atomic<int> state{0};
    viddec_omx_comp_t *vd = nullptr;
    scalar_omx_comp_t *sc = nullptr;
    int width = 0;
    int padded_height = 0;
    int frame_rate = 0;
    int preload_frames = 0;
    mqd_t mq = (mqd_t)-1;
    std::thread thread;
    uintptr_t dec_in = 0, dec_out = 0, sc_out = 0;
    pending_file_t ring[SPOTD_DEC_PENDING_FILES] = {};
    int rd = 0, wr = 0, count = 0;
    /* the main task stores a request, the component task applies it */
    std::atomic<int> resize_flag{-1}, resize_height{-1};
    struct timespec abort_ts = {0, 0};
};

namespace {

using comp_t = __spotd_viddec_component_t;

void append(comp_t *c, const char *name, int start_ms)
{
    if (c->count == SPOTD_DEC_PENDING_FILES) {
        TVO_LOG(CAT, P_ERROR, "spotd_viddec: %d files pending, %s dropped", c->count, c->ring[c->rd].name);
        c->rd = (c->rd + 1) % SPOTD_DEC_PENDING_FILES;
        c->count--;
    }
    pending_file_t &e = c->ring[c->wr];
    snprintf(e.name, sizeof e.name, "%s", name);
    e.start_ms = start_ms;
    c->wr = (c->wr + 1) % SPOTD_DEC_PENDING_FILES;
    c->count++;
}

void quit(comp_t *c)
{
    const bool started = c->state.load() == SPOTD_COMP_STATE_STARTED;
    if (started) {
        TVO_LOG(CAT, P_INFO, "calling viddec_set_idle");
        viddec_set_idle(c->vd);
        TVO_LOG(CAT, P_INFO, "calling scalar_set_idle");
        scalar_set_idle(c->sc);
    }
    TVO_LOG(CAT, P_INFO, "calling viddec_deinit");
    viddec_deinit(c->vd);
    TVO_LOG(CAT, P_INFO, "calling scalar_deinit");
    scalar_deinit(c->sc);
    TVO_LOG(CAT, P_INFO, "calling viddec_free_handle");
    viddec_free_handle(c->vd);
    TVO_LOG(CAT, P_INFO, "calling scalar_free_handle");
    scalar_free_handle(c->sc);
    TVO_LOG(CAT, P_INFO, "Done scalar_free_handle");
    c->vd = nullptr;
    c->sc = nullptr;
}

void task(comp_t *c)
{
    prctl(PR_SET_NAME, "spotd-vdec_task", 0, 0, 0);
    TVO_LOG(CAT, P_INFO, "Spotd VidDec ThreadId: %d", (int)syscall(SYS_gettid));
    bool file_known = false, ended = false;
    char msg[SPOTD_DEC_QUEUE_MSG_SIZE + 1];
    for (;;) {
        struct timeval tv = {0, 13000};
        int n = tvo_mq_timedreceive((int)c->mq, msg, SPOTD_DEC_QUEUE_MSG_SIZE, nullptr, &tv);
        if (n < 0 && errno != ETIMEDOUT) {
            TVO_LOG(CAT, P_ERROR, "%s: tvo_mq_timedreceive FAILED: %s", "spotd_viddec_task", strerror(errno));
            exit(1);
        }
        if (n >= 0) {
            msg[n] = '\0';
            char name[128];
            int start_ms;
            if (dec_queue::ParseStartOfFile(msg, name, &start_ms)) {
                TVO_LOG(CAT, P_INFO, "spotd_viddec: start of file %s %d", name, start_ms);
                if (!file_known) {
                    viddec_omx_comp_set_start_time_of_newfile(c->vd, (uint32_t)start_ms);
                    file_known = true;
                } else {
                    append(c, name, start_ms);
                }
            } else if (strncmp(msg, kStop, sizeof kStop - 1) == 0) {
                long sec = 0, nsec = 0;
                if (sscanf(msg + sizeof kStop - 1, " %ld.%ld", &sec, &nsec) == 2) {
                    c->abort_ts.tv_sec = (time_t)sec;
                    c->abort_ts.tv_nsec = nsec;
                    scalar_omx_set_abort_ts(c->sc, &c->abort_ts);
                }
            } else if (strcmp(msg, kQuit) == 0) {
                quit(c);
                return;
            }
            continue;
        }
        if (!file_known)
            continue;
        int eos_fed = 0;
        if (!ended) {
            if (c->resize_flag.load() == 1) {
                const int h = c->resize_height.load();
                TVO_LOG(CAT, P_INFO, "AV_VIDDEC: Setting scalar output height to: %d", h);
                spotd_set_scalar_output_height(h);
                c->resize_height = -1;
                c->resize_flag = -1;
            }
            viddec_omx_comp_process(c->vd, &eos_fed);
            scalar_omx_comp_process(c->sc);
            ended = eos_fed != 0;
        } else if (c->count > 0) {
            viddec_omx_comp_set_start_time_of_newfile(c->vd, (uint32_t)c->ring[c->rd].start_ms);
            c->rd = (c->rd + 1) % SPOTD_DEC_PENDING_FILES;
            c->count--;
            viddec_omx_comp_process(c->vd, &eos_fed);
            scalar_omx_comp_process(c->sc);
            ended = eos_fed != 0;
        } else {
            viddec_omx_comp_process(c->vd, &eos_fed);
            scalar_omx_comp_process(c->sc);
            /* idle only once the decoder's end frame is out and through the scaler: under load
             * the scaler can empty its input while the decoder still drains */
            if (viddec_omx_comp_end_frame_due(c->vd) == 0 && scalar_omx_get_num_inp_frms_avail(c->sc) == 0) {
                file_known = false;
                ended = false;
            }
        }
    }
}

int send_text(comp_t *c, const char *text, int len) { return dec_queue::Send(c->mq, text, len); }

} // namespace

uintptr_t spotd_viddec_init(spotd_squeeze_q_t *squeeze_q)
{
    comp_t *c = new (std::nothrow) comp_t;
    if (!c)
        return 0;
    OMX_Init();
    int width = 0, height = 0, rate = 0;
    spotd_util_get_vid_params_from_outvidtype(spotd_config_vid_in_format(), &width, &height, &rate);
    c->width = width;
    c->padded_height = spotd_viddec_padded_height(height);
    c->frame_rate = rate;

    viddec_init_params_t vp{};
    vp.width = width;
    vp.height = c->padded_height;
    vp.frame_rate = rate;
    vp.num_inp_bufs = spotd_config_num_vid_tsout_bufs();
    vp.inp_buf_size = spotd_config_vid_tsout_bufsize();
    vp.num_out_bufs = spotd_config_num_viddec_out_sc_inp_bufs();
    vp.out_buf_size = 0;
    vp.out_empty_notify = viddec_out_empty_buf_avail_notify;
    vp.out_empty_arg = c;
    vp.inp_filled_notify = viddec_inp_filled_buf_avail_notify;
    vp.inp_filled_arg = c;
    c->vd = viddec_omx_comp_init(&vp);
    if (!c->vd) {
        TVO_LOG(CAT, P_ERROR, "Video decoder handle create FAILED");
        delete c;
        OMX_Deinit();
        return 0;
    }
    TVO_LOG(CAT, P_INFO, "viddec_omx_comp_init completed");
    if (viddec_alloc_inp_out_bufs(c->vd) != 0) {
        TVO_LOG(CAT, P_ERROR, "Video decoder buffers FAILED");
        viddec_free_handle(c->vd);
        delete c;
        OMX_Deinit();
        return 0;
    }
    TVO_LOG(CAT, P_INFO, "viddec_alloc_inp_out_bufs Completed");
    static viddec_out_buf_info_t info; /* large: kept off the stack, read once here */
    int stride = 0;
    viddec_get_output_buf_info(c->vd, &info, &stride);

    scalar_init_params_t sp{};
    sp.in_width = width;
    sp.in_frame_height = c->padded_height;
    sp.top_padding = c->padded_height - height;
    sp.in_stride = stride;
    spotd_config_get_final_out_vid_wxh(&sp.out_width, &sp.out_height);
    sp.out_stride = 2 * width;
    sp.num_in_bufs = spotd_config_num_viddec_out_sc_inp_bufs();
    sp.num_out_bufs = spotd_config_num_viddec_out_sc_inp_bufs();
    sp.in_buf_size = info.buf_size;
    sp.out_buf_size = width * c->padded_height * 2;
    sp.frame_rate = rate;
    sp.out_empty_notify = viddec_out_empty_buf_avail_notify;
    sp.out_empty_arg = c;
    sp.in_filled_notify = viddec_inp_filled_buf_avail_notify;
    sp.in_filled_arg = c;
    sp.squeeze_enabled = spotd_config_spotd_enable_video_squeeze();
    sp.squeeze_final_width = spotd_config_spotd_vs_final_width();
    sp.squeeze_final_height = spotd_config_spotd_vs_final_height();
    sp.squeeze_width_step = spotd_config_spotd_vs_width_step();
    sp.squeeze_height_step = spotd_config_spotd_vs_height_step();
    sp.squeeze_final_height_aston = spotd_config_spotd_vs_aston_final_height();
    sp.squeeze_q = squeeze_q;
    c->preload_frames = (int)((long long)spotd_config_preload_size_in_ms() * rate / 100000);
    c->sc = scalar_omx_comp_init(&sp);
    if (!c->sc) {
        TVO_LOG(CAT, P_ERROR, "Video scalar handle create FAILED");
        viddec_deinit(c->vd);
        viddec_free_handle(c->vd);
        delete c;
        OMX_Deinit();
        return 0;
    }

    viddec_get_inp_out_bufq_hndls(c->vd, &c->dec_in, &c->dec_out);
    scalar_dec_buf_info_t dec{info.num_bufs, info.buf_size, info.hdrs};
    if (scalar_alloc_inp_out_bufs(c->sc, &dec, c->dec_out) != 0) {
        TVO_LOG(CAT, P_ERROR, "scalar_alloc_inp_out_bufs FAILED");
        viddec_deinit(c->vd);
        viddec_free_handle(c->vd);
        scalar_free_handle(c->sc);
        delete c;
        OMX_Deinit();
        return 0;
    }
    uintptr_t sc_in = 0;
    scalar_get_inp_out_bufq_hndls(c->sc, &sc_in, &c->sc_out);
    bool ok = true;

    if (ok) {
        c->mq = dec_queue::Create(SPOTD_VIDDEC_QUEUE);
        if (c->mq == (mqd_t)-1) {
            TVO_LOG(CAT, P_ERROR, "Unable to open msgq %s in %s", SPOTD_VIDDEC_QUEUE, "spotd_viddec_init");
            ok = false;
        }
    }
    if (ok) {
        try {
            c->thread = std::thread(task, c);
        } catch (...) {
            TVO_LOG(CAT, P_ERROR, "Unable to create vidio decoder thread ");
            mq_close(c->mq);
            mq_unlink(SPOTD_VIDDEC_QUEUE);
            ok = false;
        }
    }
    if (!ok) {
        quit(c);
        delete c;
        OMX_Deinit();
        return 0;
    }
    TVO_LOG(CAT, P_INFO, "spotd_viddec_init SUCCESSFULL");
    return (uintptr_t)c;
}

int viddec_comp_start_play(uintptr_t h)
{
    comp_t *c = (comp_t *)h;
    int rc = 0;
    if (scalar_start(c->sc) != 0)
        rc = -1;
    if (viddec_start(c->vd) != 0)
        rc = -1;
    c->state = SPOTD_COMP_STATE_STARTED;
    return rc;
}

int viddec_comp_get_inp_out_bufq_hndls(uintptr_t h, uintptr_t *in, uintptr_t *out)
{
    comp_t *c = (comp_t *)h;
    *in = c->dec_in;
    *out = c->sc_out;
    return 0;
}

int viddec_get_out_frame_buf_params(uintptr_t h, int *width, int *height, int *preload_frames)
{
    comp_t *c = (comp_t *)h;
    *width = c->width;
    *height = c->padded_height;
    *preload_frames = c->preload_frames;
    return 0;
}

int spotd_viddec_set_scalar_resize_height(uintptr_t h, int flag, int height)
{
    comp_t *c = (comp_t *)h;
    c->resize_height = height;
    c->resize_flag = flag;
    return 0;
}

int viddec_comp_send_msg(uintptr_t h, const char *text, int len) { return send_text((comp_t *)h, text, len); }

void spotd_viddec_deinit(uintptr_t h)
{
    comp_t *c = (comp_t *)h;
    if (!c)
        return;
    dec_queue::Stop(c->mq, c->thread, kQuit, SPOTD_VIDDEC_QUEUE);
    delete c;
    OMX_Deinit();
}

void viddec_out_empty_buf_avail_notify(void *comp) { dec_queue::NotifyOutEmpty(((comp_t *)comp)->mq); }

void viddec_inp_filled_buf_avail_notify(void *comp) { dec_queue::NotifyInFilled(((comp_t *)comp)->mq); }
