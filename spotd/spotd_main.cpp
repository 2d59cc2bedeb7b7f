/* spotd <spotd_config_file>: the ad playout daemon's start-up and shutdown.
 *
 * Reads the board's loop-player settings ("/etc/board.conf") and the player settings (the
 * argument, then "/etc/dvb.cfg"), builds the display path (with the live loop's capture when
 * player3_splicer_enable is on), starts the audio loop, the media player engine in playout mode
 * and the policy manager, and waits for SIGINT or SIGTERM. On the signal every component is
 * stopped and joined, capture first, then the command side, the display, the queues, the timers
 * and the audio.
 *
 * Exit statuses: 0 after SIGINT or SIGTERM, and when the engine cannot start (after the
 * components already running are torn down); 1 without an argument or when log4c cannot start.
 * A relay that cannot be set up, or an OpenMAX core that cannot be shut down, ends it by
 * abort(). */
#include "spotd_main.h"

#include "aloop_main.h"
#include "display_controller.h"
#include "loop_startup.h"
#include "omx_il.h"
#include "splicer_config.h"
#include "spotd_components.h"
#include "spotd_config.h"
#include "spotd_main_task.h"
#include "spotd_policy_mgr.h"
#include "trace_cfg.h"
#include "tvo_buf_records.h"
#include "tvo_event_handler.h"
#include "tvo_fault.h"
#include "tvo_log.h"
#include "tvo_relay.h"
#include "vloop_capture.h"

#include <log4c.h>
#include <mqueue.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define SPOTD_CAT "com.telvo.rova.player3.spotd"

namespace {

/* How long the capture's teardown waits for the display to give back the live frame it
 * composes: a few frames. */
constexpr unsigned kReleaseWaitMs = 500;

/* What the signal wait tears down; every reference empty at first. */
struct SpotdContext {
    DisplayPortQueue *player_q;
    DisplayPortQueue *vloop_q;
    DisplayPortQueue *player_q2; /* only without the loop player: a second exchange over the player's queue */
    DisplayController *display_controller;
    VLoopCapture *vloop_capture;
    EventHandler *event_handler;
};

SpotdContext *g_ctx = nullptr;
uintptr_t g_main_task = 0;
spotd_policy_mgr_ctxt_t *g_policy_mgr = nullptr;
mqd_t g_capture_q = (mqd_t)-1;
std::atomic<int> g_deinit_requested{0};
pthread_t g_main_thread;

void say(const char *text)
{
    puts(text);
    fflush(stdout);
}

void stop_signals(sigset_t *set)
{
    sigemptyset(set);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGUSR1);
}

/* The stop signals are blocked in the main thread only; a process-directed one can therefore
 * land on any other thread, where its default action would end the process at once (SIGUSR1
 * included) or during the teardown. Such a signal is passed on to the main thread, where it
 * waits for sigwaitinfo. pthread_kill is async-signal-safe. */
void forward_to_main(int sig)
{
    int saved = errno;
    pthread_kill(g_main_thread, sig);
    errno = saved;
}

void free_queues(SpotdContext *c)
{
    /* the player's record queue is shared by both of its exchanges without the loop player */
    TvoBufQ<VideoBufferInfo> *player_bufq = c->player_q ? c->player_q->bufq : nullptr;
    delete c->player_q;
    c->player_q = nullptr;
    say("vloop_q deinit");
    loop_free_display_queue(c->vloop_q);
    c->vloop_q = nullptr;
    say("vloop_q deinit done");
    delete c->player_q2;
    c->player_q2 = nullptr;
    delete player_bufq;
}

/* Stops every component in order and frees what it used. Also after a failed engine start,
 * where the engine and the policy manager are absent. */
void teardown(SpotdContext *c)
{
    /* 1. no new live frames */
    if (c->vloop_capture) {
        TVO_LOG("com.telvo.rova.vcapture", 600, "De-init VLoopCapture");
        c->vloop_capture->Stop();
        /* the display still runs: the capture's buffers leave it before the component frees them */
        loop_release_live_frames(c->vloop_q, kReleaseWaitMs);
        c->vloop_capture->DestroyOmxCapture();
        delete c->vloop_capture;
        c->vloop_capture = nullptr;
    }
    if (g_capture_q != (mqd_t)-1) {
        mq_close(g_capture_q);
        g_capture_q = (mqd_t)-1;
    }
    /* 2. the command side */
    say("Do spotd_main_task_deinit");
    if (g_policy_mgr) {
        spotd_policy_mgr_deinit(g_policy_mgr);
        g_policy_mgr = nullptr;
    }
    if (g_main_task) {
        spotd_main_task_deinit(g_main_task);
        g_main_task = 0;
    }
    say("spotd_main_task_deinit Done");
    /* 3. display: controller thread, display core, compositor, buffers */
    say("display_engine deinit");
    delete c->display_controller;
    c->display_controller = nullptr;
    say("display_engine deinit done");
    /* 4. */
    free_queues(c);
    /* 5. timers: stop flag, "wake up" into the pipe, join, mutex, both pipe ends */
    delete c->event_handler;
    c->event_handler = nullptr;
    /* 6. */
    say("aloop_main_deinit");
    aloop_main_deinit();
    say("Done aloop_main_deinit");
}

void build_loop_player_path(SpotdContext *c)
{
    c->player_q = loop_make_display_queue("Player_Display_Q", TvoBufQOrder::ANY_ORDER);
    c->vloop_q = loop_make_display_queue("VLoop_Display_Q", TvoBufQOrder::FIFO_ORDER);
    /* the player sets the pace: its queue is port 0; 2500 gives a frame duration of 0 ms */
    c->display_controller =
        new DisplayController(c->player_q, c->vloop_q, spotd_config_vid_out_width(), spotd_config_vid_out_height(),
                              spotd_config_num_v4l2_frames(), 2500);
    if (loop_relay_init() == -1) {
        TVO_LOG(SPOTD_CAT, 300, "Relay init FAILED ABORTING\n");
        fflush(nullptr);
        abort();
    }
    tvo_omx_cap_params params;
    loop_fill_capture_params(&params);
    /* the player paces the display: live frames are held to their due times (capture time +
     * the loop's delay), not to how far ahead the player has composed */
    if (params.frame_rate > 0)
        c->display_controller->HoldPortToDueTimes(1, 1000.0 / params.frame_rate);
    /* no vloop keepalives from spotd's capture */
    c->vloop_capture = new VLoopCapture(0, 1, VLoopCapture::MODE_PLAYOUT, 0, c->event_handler, c->display_controller,
                                        c->vloop_q, spotd_config_num_v4l2_frames());
    c->vloop_capture->Init(&params);
    c->vloop_capture->SetParams(params);
    c->vloop_capture->SetFrameCounter(0);
    g_capture_q = loop_create_capture_queue();
    c->vloop_capture->SetCommandQueue(g_capture_q);
    if (c->vloop_capture->StartTask() != 0) {
        TVO_LOG("com.telvo.rova.vcapture", 0, "Cannot start VLoopCaptureTask. ABORTING");
        fflush(nullptr);
        abort();
    }
    c->vloop_capture->DetectInputSignal();
    sleep(1);
}

void build_player_only_path(SpotdContext *c)
{
    c->player_q = loop_make_display_queue("Player_Display_Q", TvoBufQOrder::ANY_ORDER);
    c->player_q2 = new DisplayPortQueue(c->player_q->bufq);
    c->display_controller =
        new DisplayController(c->player_q, c->player_q2, spotd_config_vid_out_width(), spotd_config_vid_out_height(),
                              spotd_config_num_v4l2_frames(), 2500);
}

void start_audio_loop()
{
    int loop_player = spotd_config_player3_splicer_enable() == 1;
    int channels = spotd_config_num_output_aud_channels();
    int delay = loop_audio_delay_ms();
    const char *input = loop_player ? splicer_config_get_audio_in() : nullptr;
    int mode = loop_player ? ALOOP_MODE_SPOTD_LOOP : ALOOP_MODE_SPOTD_PLAYER;
    TVO_LOG(SPOTD_CAT, 600, "Audio loop: %d channels, delay %d ms, input %s, mode %d", channels, delay,
            input ? input : "none", mode);
    aloop_main_init(channels, delay, nullptr, input, splicer_config_get_trigger_config_file(),
                    splicer_config_ac3_enabled(), mode);
    say("aloop_main_init done");
}

/* OMX_Deinit, log4c_fini: the last steps, after the teardown. */
int finish()
{
    OMX_ERRORTYPE e = OMX_Deinit();
    if (e != OMX_ErrorNone) {
        TVO_LOG(SPOTD_CAT, 600, "Error from OMX_FreeHandle State : %d Aborting \n\n", (int)e);
        fflush(nullptr);
        abort();
    }
    say("done OMX_Deinit");
    TVO_LOG(SPOTD_CAT, 600, "spotd deinit succeeded\n");
    if (log4c_fini() != 0)
        say("log4c_fini() failed");
    fflush(nullptr);
    return 0;
}

} // namespace

void spotd_sig_handler()
{
    sigset_t set;
    stop_signals(&set);
    g_main_thread = pthread_self();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = forward_to_main;
    sa.sa_flags = SA_RESTART;
    sigfillset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (;;) {
        siginfo_t info;
        int sig = sigwaitinfo(&set, &info);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        /* 0, an interruption or SIGUSR1: wait again */
    }
    TVO_LOG(SPOTD_CAT, 600, "Stop signal: tearing down");
    if (g_ctx)
        teardown(g_ctx);
}

int spotd_deinit_handler(const void *)
{
    if (g_deinit_requested.exchange(1) != 0)
        return 0;
    kill(getpid(), SIGTERM);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        printf("./spotd  <spotd_config_file>\n");
        return 1;
    }
    /* 1. */
    g_ctx = static_cast<SpotdContext *>(calloc(1, sizeof(SpotdContext)));
    if (!g_ctx)
        abort();
    /* 2. every thread started later inherits it */
    int prio = loop_set_realtime_priority(nullptr);
    printf("Spotd Process Sched RR prio=%d\n", prio);
    fflush(stdout);
    /* 3. */
    OMX_Init();
    /* 4. */
    if (tvo_log_init() != 0) {
        printf("log4c_init() failed");
        fflush(stdout);
        exit(1);
    }
    /* 5. waits for both media cores */
    enable_omx_debug_logs();
    /* 6. */
    tvo_fault_signal_handler();
    /* 7. */
    config_reload_config_file(const_cast<char *>("/etc/board.conf"));
    /* 8. */
    spotd_reload_config_file(argv[1]);
    spotd_load_config_file(const_cast<char *>("/etc/dvb.cfg"));
    /* 9. */
    g_ctx->event_handler = new EventHandler();
    /* 10. */
    if (spotd_config_player3_splicer_enable() != 0)
        build_loop_player_path(g_ctx);
    else
        build_player_only_path(g_ctx);
    /* 11. */
    start_audio_loop();
    /* 12. the engine in playout mode; its audio render ends files the spotd way */
    spotd_aud_render_set_spotd_program(1);
    g_main_task = spotd_main_task_init(SPOTD_MODE_PLAYOUT, g_ctx->display_controller, g_ctx->player_q,
                                       g_ctx->event_handler);
    if (!g_main_task) {
        say("ts_hndl init FAILED");
        /* the display, the capture and the audio loop run: they stop before the OpenMAX core goes */
        teardown(g_ctx);
        free(g_ctx);
        g_ctx = nullptr;
        return finish();
    }
    /* 13. without it the daemon runs on; the teardown skips it */
    g_policy_mgr = spotd_policy_mgr_init(g_main_task);
    if (!g_policy_mgr)
        TVO_LOG(SPOTD_CAT, 300, "spotd_policy_mgr_init FAILED: running without the policy manager");
    /* 14. */
    TVO_LOG(SPOTD_CAT, 600, "spotd init succeeded\n");
    /* 15. */
    spotd_main_task_set_aud_pb_hndl(g_main_task, aloop_main_get_player3_audio_pipe());
    /* 16. */
    say("Calling spotd_sig_handler");
    spotd_sig_handler();
    free(g_ctx);
    g_ctx = nullptr;
    return finish();
}
