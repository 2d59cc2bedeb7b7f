/* splicer <config_filename>: the loop player's start-up and shutdown.
 *
 * Builds the video path (the two display exchange queues, the display controller with its
 * display core and compositor, the capture task), starts the media player engine, the
 * TS-over-UDP input and the audio loop where the settings switch them on, and then waits for
 * SIGINT or SIGTERM. On the signal it stops the capture task, withdraws the video loop's
 * keepalive and leaves; every other thread ends with the process.
 *
 * Exit statuses: 0 after SIGINT or SIGTERM (also while the start-up still waits for the
 * capture or for the bus's ops-logger reader); 1 when log4c cannot start; 3 without an
 * argument; 255 when the bus FIFO cannot be made or opened. Settings the TS-over-UDP input
 * cannot run with end the start-up (abort) before anything airs. */
#include "display_controller.h"
#include "loop_startup.h"
#include "omx_capture.h"
#include "omx_il.h"
#include "splicer_config.h"
#include "splicer_fault.h"
#include "aloop_main.h"
#include "rova_ts_on_ip_mgr.h"
#include "spotd_components.h"
#include "spotd_config.h"
#include "spotd_main_task.h"
#include "tvo_buf_records.h"
#include "tvo_event_handler.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_omx_cap_params.h"
#include "tvo_relay.h"
#include "tvo_time.h"
#include "vloop_capture.h"

#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#define MAIN_CAT "com.telvo.rova.splicer.main"

namespace {

/* How long shutdown waits for the display to give back the live frame it composes: a few frames. */
constexpr uint64_t kReleaseWaitMs = 500;

/* The start-up record: what the shutdown needs. */
struct SplicerStartup {
    VLoopCapture *vloop_capture;
    DisplayPortQueue *vloop_q;
    DisplayPortQueue *player_q;
    DisplayController *display_controller;
    int num_display_bufs;
    EventHandler *event_handler;
};

bool g_log4c_up = false;

/* ---- signals ---- */

void stop_signals(sigset_t *set)
{
    sigemptyset(set);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGUSR1);
}

/* Waits up to `ms` (-1: without limit) for SIGTERM or SIGINT; SIGUSR1 is taken and ignored.
 * True when a stop signal came. The start-up waits through this too, so the process can be
 * stopped while it waits for the capture. */
bool wait_stop_signal(int ms)
{
    sigset_t set;
    stop_signals(&set);
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (ms >= 0) {
        end.tv_sec += ms / 1000;
        end.tv_nsec += (long)(ms % 1000) * 1000000L;
        if (end.tv_nsec >= 1000000000L) {
            end.tv_sec++;
            end.tv_nsec -= 1000000000L;
        }
    }
    for (;;) {
        siginfo_t info;
        int sig;
        if (ms < 0) {
            sig = sigwaitinfo(&set, &info);
        } else {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long left = (end.tv_sec - now.tv_sec) * 1000000000LL + (end.tv_nsec - now.tv_nsec);
            if (left <= 0)
                return false;
            struct timespec rel = {(time_t)(left / 1000000000LL), (long)(left % 1000000000LL)};
            sig = sigtimedwait(&set, &info, &rel);
        }
        if (sig == SIGTERM || sig == SIGINT)
            return true;
        if (sig < 0 && errno == EAGAIN)
            return false;
        /* SIGUSR1, or an interruption: go on waiting */
    }
}

/* ---- start-up pieces ---- */

int display_buffer_count(int input_width, int frame_delay)
{
    int x = input_width > 720 ? 60 : 90;
    int n = std::min(spotd_config_num_v4l2_frames(), frame_delay + 3 - x);
    return std::max(n, 10);
}

/* The loop is paced and sized by its modes: a mode outside the table leaves the frame rate
 * and the sizes at 0, and the display controller's frame duration would divide by it. */
void require_loop_mode(const char *key, const char *value)
{
    if (splicer_config_mode_known(value))
        return;
    TVO_LOG(MAIN_CAT, LOG4C_PRIORITY_FATAL,
            "Unknown %s \"%s\" in the configuration file (known: 1080i50, 1080i60, 576i, 480i, "
            "720p60).. ABORTING",
            key, value);
    fflush(nullptr);
    abort();
}

/* Settings the TS-over-UDP input cannot run with: refused at start-up, before anything airs.
 * Its decoder gives 16-bit PCM tracks, one stereo pair a PID, interleaved by a converter of at
 * most 8 channels; the AC-3 loop would wait for bursts that never come. */
void require_ip_input_settings()
{
    const char *why = nullptr;
    char text[160];
    int channels = splicer_config_get_num_audio_channels();
    int dec_type = splicer_config_get_dec_type();
    if (splicer_config_ac3_enabled()) {
        why = "ts_ip_input_flag and ac3_enabled are both on: the TS-over-UDP input decodes to PCM, the AC-3 loop "
              "would never play it";
    } else if (channels < 2 || channels > 8 || channels % 2 != 0) {
        snprintf(text, sizeof text,
                 "splicer_num_audio_channels = %d with ts_ip_input_flag: the TS-over-UDP input takes 2, 4, 6 or 8",
                 channels);
        why = text;
    } else if (dec_type != 1 && dec_type != 2) {
        snprintf(text, sizeof text,
                 "dec_type = %d with ts_ip_input_flag: the TS-over-UDP input decodes 1 (AAC) or 2 (MPEG audio)",
                 dec_type);
        why = text;
    }
    if (!why)
        return;
    TVO_LOG(MAIN_CAT, LOG4C_PRIORITY_FATAL, "%s. ABORTING", why);
    fflush(nullptr);
    abort();
}

[[noreturn]] void shutdown_and_exit(SplicerStartup *s);

/* The bus bridge. Its set-up waits until the ops-logger FIFO has its reader, a program outside
 * this one: it waits on a thread of its own, so that a stop signal still ends the start-up. */
void start_bus_bridge(SplicerStartup *s)
{
    RovabusManager *bridge = new RovabusManager();
    if (!bridge->IsFifoOpen()) {
        fflush(nullptr);
        exit(255);
    }
    std::atomic<bool> done{false};
    struct InitArg {
        RovabusManager *bridge;
        std::atomic<bool> *done;
    } arg = {bridge, &done};
    pthread_t init;
    if (pthread_create(
            &init, nullptr,
            [](void *a) -> void * {
                InitArg *ia = static_cast<InitArg *>(a);
                ia->bridge->Init();
                ia->done->store(true);
                return nullptr;
            },
            &arg) != 0) {
        printf("Error: Unable to create pthread");
        fflush(stdout);
        return;
    }
    while (!done.load()) {
        if (wait_stop_signal(20))
            shutdown_and_exit(s);
    }
    pthread_join(init, nullptr);
    bridge->StartRovaBusManagerThread();
}

/* The input's audio pipe, which the audio loop plays from. */
AudioPipe *start_ip_input(SplicerStartup *s, int bus_pid)
{
    int pids[SPLICER_CONFIG_MAX_AUDIO_PIDS];
    int num_pids = splicer_config_get_audio_pids(pids);
    int channels = splicer_config_get_num_audio_channels();
    AudioPipe *pipe = new AudioAes3ToAes3Pipe(channels, 4000);
    RovaTsOnIpMgr *input =
        new RovaTsOnIpMgr(num_pids, pids, pipe, splicer_config_get_ts_port(), splicer_config_get_clock_port(),
                          splicer_config_get_dec_type(), channels, splicer_config_get_rovabus_enabled(), bus_pid);
    if (splicer_config_get_rovabus_enabled())
        start_bus_bridge(s);
    pthread_t cmd;
    if (pthread_create(&cmd, nullptr, RovaTsOnIpMgr::ThreadEntryFunc, input) != 0) {
        printf("Error: Unable to create pthread");
        fflush(stdout);
    } else {
        pthread_detach(cmd);
    }
    return pipe;
}

[[noreturn]] void shutdown_and_exit(SplicerStartup *s)
{
    if (s && s->vloop_capture) {
        TVO_LOG("com.telvo.rova.vcapture", 600, "De-init VLoopCapture");
        s->vloop_capture->Stop();
        /* The display runs on until the process ends, so the capture buffers must leave it
         * before the capture component frees them. The output keeps its last picture. */
        loop_release_live_frames(s->vloop_q, kReleaseWaitMs);
        s->vloop_capture->DestroyOmxCapture();
        delete s->vloop_capture;
        s->vloop_capture = nullptr;
    }
    if (splicer_config_get_relay_enabled())
        VLOOP_relayKeepaliveDeinit();
    free(s);
    OMX_Deinit();
    /* The display, the player and the other threads run on, and log, until the process ends:
     * log4c stays up (log4c_fini would free the categories under them) and static destructors
     * must not run. What was logged is flushed. */
    fflush(nullptr);
    _exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    /* 1. logging */
    if (!g_log4c_up) {
        if (tvo_log_init() != 0) {
            printf("log4c_init() failed");
            fflush(stdout);
            exit(1);
        }
        g_log4c_up = true;
        TVO_LOG(MAIN_CAT, 600, "log4cStarting up\n");
    }
    /* 2. usage */
    if (argc < 2) {
        puts("splicer <config_filename>");
        return 3;
    }
    /* 3. real-time round robin for the process; threads created later inherit it */
    int prio = loop_set_realtime_priority(MAIN_CAT);
    printf("Splicer Process Sched RR prio=%d\n", prio);
    fflush(stdout);
    /* 4. */
    OMX_Init();
    /* 5. (this also loads the back-trace machinery, not inside the fault handler) */
    splicer::install_fault_handler();
    usleep(10000);
    /* 6. */
    SplicerStartup *s = static_cast<SplicerStartup *>(calloc(1, sizeof(SplicerStartup)));
    if (!s)
        abort();
    /* 7. configuration */
    config_reload_config_file(argv[1]);
    require_loop_mode("splicer_input_mode", splicer_config_get_input_mode());
    require_loop_mode("splicer_output_mode", splicer_config_get_output_mode());
    if (splicer_config_ts_ip_input_flag())
        require_ip_input_settings();
    spotd_reload_config_file(const_cast<char *>(splicer_config_get_player3_config_file()));
    spotd_load_config_file(const_cast<char *>("/etc/dvb.cfg"));
    /* 8. every thread from here on inherits the blocked stop signals */
    sigset_t stop_set;
    stop_signals(&stop_set);
    pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
    /* 9. */
    s->event_handler = new EventHandler();
    /* 10. */
    s->num_display_bufs = display_buffer_count(splicer_config_get_input_width(), splicer_config_get_frame_delay());
    /* 11. */
    s->vloop_q = loop_make_display_queue("VLoop_Display_Q", TvoBufQOrder::FIFO_ORDER);
    s->player_q = loop_make_display_queue("Player_Display_Q", TvoBufQOrder::ANY_ORDER);
    /* 12. */
    s->display_controller =
        new DisplayController(s->vloop_q, s->player_q, splicer_config_get_output_width(),
                              splicer_config_get_output_height(), s->num_display_bufs,
                              splicer_config_get_input_framerate());
    /* 13. */
    printf("===========> %d %d %d ==================>\n", splicer_config_get_output_width(),
           splicer_config_get_output_height(), splicer_config_get_num_v4l2_bufs());
    fflush(stdout);
    /* 14. the media player engine, localization mode; its audio render ends its files the
     * splicer way (the audio loop hears of the end of playback) */
    spotd_aud_render_set_spotd_program(0);
    uintptr_t engine = spotd_main_task_init(SPOTD_MODE_LOCALIZATION, s->display_controller, s->player_q,
                                            s->event_handler);
    /* 15. */
    tvo_omx_cap_params params;
    loop_fill_capture_params(&params);
    int keepalives = splicer_config_get_relay_enabled() ? 1 : 0;
    if (keepalives) {
        if (loop_relay_init() == -1) {
            TVO_LOG("com.telvo.rova.vcapture", 300, "Relay init FAILED ABORTING\n");
            abort();
        }
    }
    /* 16. the capture task */
    s->vloop_capture = new VLoopCapture(0, 1, VLoopCapture::MODE_LOOP_PLAYER, keepalives, s->event_handler,
                                        s->display_controller, s->vloop_q, s->num_display_bufs);
    s->vloop_capture->Init(&params);
    s->vloop_capture->SetParams(params);
    s->vloop_capture->SetFrameCounter(0);
    s->vloop_capture->SetCommandQueue(loop_create_capture_queue());
    if (s->vloop_capture->StartTask() != 0) {
        TVO_LOG("com.telvo.rova.vcapture", 0, "Cannot start VLoopCaptureTask. ABORTING");
        abort();
    }
    /* 17. */
    if (wait_stop_signal(1000))
        shutdown_and_exit(s);
    /* 18. */
    int bus_pid = 0;
    const char *pid_env = getenv("ROVABUS_ROVA_PID_FILTER");
    if (splicer_config_get_rovabus_enabled() && pid_env)
        bus_pid = (int)strtol(pid_env, nullptr, 10);
    /* 19. */
    AudioPipe *ip_pipe = nullptr;
    if (splicer_config_ts_ip_input_flag())
        ip_pipe = start_ip_input(s, bus_pid);
    /* 20. */
    if (splicer_config_get_audio_on()) {
        int delay = loop_audio_delay_ms();
        const char *input = splicer_config_ts_ip_input_flag() ? "TS_IP_AUD_INP" : splicer_config_get_audio_in();
        aloop_main_init(splicer_config_get_num_audio_channels(), delay, ip_pipe, input,
                        splicer_config_get_trigger_config_file(), splicer_config_ac3_enabled(), ALOOP_MODE_SPLICER);
        if (spotd_main_task_set_aud_pb_hndl(engine, aloop_main_get_player3_audio_pipe()) == 0)
            printf("spotd_main_task_set_aud_pb_hndl DONE");
        /* no time limit on the capture, but a stop signal ends the wait */
        while (!s->vloop_capture->HasVcaptureStarted()) {
            if (wait_stop_signal(10))
                shutdown_and_exit(s);
        }
    } else {
        TVO_LOG(MAIN_CAT, 600, "audio_on = 0 in board.conf; Not starting audio \n");
    }
    /* 21. */
    wait_stop_signal(-1);
    shutdown_and_exit(s);
}
