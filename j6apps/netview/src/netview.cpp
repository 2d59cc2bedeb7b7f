#include "netview.h"

#include "messageq.h"
#include "omx_il.h"
#include "xdc_system.h"

#include <atomic>
#include <getopt.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

namespace {

struct Gbl {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    /* atomic: the signal handler stores it without the mutex */
    std::atomic<int> quit{0};
} gbl;

std::atomic<int> g_signal_count{0};

/* The rest of a SIGTERM's work (the loaders' sockets) needs stdio and locks, which a signal
 * handler must not use: the handler posts, this thread does it. */
sem_t g_term_sem;
std::atomic<bool> g_term_thread_up{false};
std::atomic<unsigned> g_term_posted{0}, g_term_done{0};
/* How long the program's end waits for a SIGTERM's shutdown work still under way. */
constexpr int kTermDrainMs = 1000;

void *term_worker(void *)
{
    for (;;) {
        while (sem_wait(&g_term_sem) != 0) {
        }
        j6_demo_shutdown_loaders();
        g_term_done++;
    }
    return nullptr;
}

/* The loaders' shutdown a SIGTERM asked for is finished before the process ends. */
void drain_term_work()
{
    for (int ms = 0; ms < kTermDrainMs && g_term_done.load() < g_term_posted.load(); ms++) {
        struct timespec t = {0, 1000000};
        nanosleep(&t, nullptr);
    }
}

constexpr uint16_t kUiaConfigure = 85;
constexpr uint16_t kUiaConfigureAck = 86;
/* Between two opens of a core's server that is not up yet: without a pause the loop holds a
 * processor from everything at or below its priority until the core comes up. */
constexpr long kUiaOpenPauseNs = 10 * 1000 * 1000;

struct UiaConfigMsg {
    MessageQ_MsgHeader header;
    uint32_t words[3];
};
static_assert(sizeof(MessageQ_MsgHeader) == 32 && sizeof(UiaConfigMsg) == 44, "the servers' message layout");

void write_err(const char *s)
{
    ssize_t rc = write(STDERR_FILENO, s, strlen(s));
    (void)rc;
}

const char *const kUsage[] = {
    "netview -w <image_width> -h <image_height> -f <frame_rate> -i <input_file> -g <gfx on/off> -d <0/1>",
    "-i | --input           input filename ",
    "-w | --width           image width ",
    "-h | --height          image height ",
    "-f | --framerate       decode frame rate - max 60 ",
    "-c | --codec           codec to be used - should be one of h264,h263,mpeg4,vc1,mpeg2 ",
    "-g | --gfx             gfx - 0 - off, 1 - on ",
    "-d | --display_id      0 - for on-chip HDMI, 1 for secondary display ",
    "                       3 - for on-chip component (DM816x only)",
    "     --display_mode    1080P,1080I,720P or other sysfs mode,",
    "                       or custom mode:",
    "                                      ",
    "                       custom:pixelClock_kHz,width/hFrontP/hBackP/hSyncLen,height/vFrontP/vBackP/vSyncLen,scanFormat",
    "                          scanFormat=0 for interlaced, 1 for progressive",
    "   | --aplay           enable RTP audio. If not present, audio playback is disabled",
};

enum { kOptInput = 256, kOptWidth, kOptHeight, kOptFramerate, kOptGfx, kOptCodec, kOptDisplayId, kOptDisplayMode,
       kOptAplay, kOptArtpport };

} // namespace

extern "C" {

void gbl_init(void)
{
    pthread_mutex_init(&gbl.lock, nullptr);
    if (!g_term_thread_up.exchange(true)) {
        sem_init(&g_term_sem, 0, 0);
        /* the worker must not take the signals itself: they belong to the program's threads */
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        pthread_t t;
        if (pthread_create(&t, nullptr, term_worker, nullptr) == 0)
            pthread_detach(t);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
}

int gbl_get_quit(void)
{
    pthread_mutex_lock(&gbl.lock);
    int q = gbl.quit.load();
    pthread_mutex_unlock(&gbl.lock);
    return q;
}

void gbl_set_quit(void)
{
    pthread_mutex_lock(&gbl.lock);
    gbl.quit.store(1);
    pthread_mutex_unlock(&gbl.lock);
}

void signalHandler(int sig)
{
    if (sig == SIGINT) {
        if (g_signal_count.fetch_add(1) + 1 > 5) {
            write_err("Hit quit again to force\n");
            signal(SIGINT, SIG_DFL);
        } else {
            write_err("Quit\n");
            gbl.quit.store(1);
        }
    } else if (sig == SIGTERM) {
        gbl.quit.store(1);
        if (g_term_thread_up.load()) {
            g_term_posted++;
            sem_post(&g_term_sem);
        }
        write_err("Caught signal, extiting\n");
        if (g_signal_count.fetch_add(1) + 1 > 5)
            signal(SIGTERM, SIG_DFL);
    }
}

void IL_ClientUsage(void)
{
    for (const char *line : kUsage)
        printf("%s\n", line);
    printf(" example : ./netview_a8host_debug.xv5T -i sample.h264 -w 1920 -h 1080 -f 30 -g 0 -d 0  -c h264 \n");
    fflush(stdout);
    exit(1);
}

void IL_ClientParseOptions(int argc, char **argv, IL_ClientOptions *o)
{
    memset(o, 0, sizeof *o);
    o->display_mode_id = 2;
    o->display_mode = "1080p-60";
    o->display_width = 1920;
    o->display_height = 1080;

    static const struct option kLong[] = {
        {"input", required_argument, nullptr, kOptInput},
        {"width", required_argument, nullptr, kOptWidth},
        {"height", required_argument, nullptr, kOptHeight},
        {"framerate", required_argument, nullptr, kOptFramerate},
        {"gfx", required_argument, nullptr, kOptGfx},
        {"codec", required_argument, nullptr, kOptCodec},
        {"display_id", required_argument, nullptr, kOptDisplayId},
        {"display_mode", required_argument, nullptr, kOptDisplayMode},
        {"aplay", no_argument, nullptr, kOptAplay},
        {"artpport", required_argument, nullptr, kOptArtpport},
        {nullptr, 0, nullptr, 0},
    };
    bool have_i = false, have_f = false, have_g = false, have_c = false, have_d = false;
    optind = 1;
    opterr = 1;
    int c;
    while ((c = getopt_long(argc, argv, "i:w:h:f:g:c:d:", kLong, nullptr)) != -1) {
        switch (c) {
        case 'i':
        case kOptInput:
            snprintf(o->input, sizeof o->input, "%s", optarg);
            have_i = true;
            break;
        case 'w':
        case kOptWidth: o->width = atoi(optarg); break;
        case 'h':
        case kOptHeight: o->height = atoi(optarg); break;
        case 'f':
        case kOptFramerate:
            o->framerate = atoi(optarg);
            have_f = true;
            break;
        case 'g':
        case kOptGfx:
            o->gfx = atoi(optarg);
            have_g = true;
            break;
        case 'c':
        case kOptCodec:
            snprintf(o->codec, sizeof o->codec, "%s", optarg);
            have_c = true;
            break;
        case 'd':
        case kOptDisplayId:
            o->display_id = atoi(optarg);
            have_d = true;
            break;
        case kOptDisplayMode:
            if (!strcasecmp(optarg, "1080p") || !strcasecmp(optarg, "1080p60")) {
                o->display_mode_id = 2;
                o->display_mode = "1080p-60";
                o->display_width = 1920;
                o->display_height = 1080;
            } else if (!strcasecmp(optarg, "1080i") || !strcasecmp(optarg, "1080i60")) {
                o->display_mode_id = 4;
                o->display_mode = "1080i-60";
                o->display_width = 1920;
                o->display_height = 1080;
            } else if (!strcasecmp(optarg, "720p") || !strcasecmp(optarg, "720p60")) {
                o->display_mode_id = 3;
                o->display_mode = "720p-60";
                o->display_width = 1280;
                o->display_height = 720;
            } else {
                o->display_mode_id = 6;
                o->display_mode = optarg;
            }
            break;
        case kOptAplay: o->aplay = 1; break;
        case kOptArtpport: o->artpport = atoi(optarg); break;
        default: IL_ClientUsage();
        }
    }
    if (optind < argc)
        IL_ClientUsage();
    if (!have_i || !have_f || !have_g || !have_c || !have_d)
        IL_ClientUsage();

    if (j6_display_set_vpss_mode(o->display_mode, (unsigned)o->display_id, &o->timings) != 0) {
        fprintf(stderr, "Bad display mode [%s] on display_id %d\n", o->display_mode, o->display_id);
        IL_ClientUsage();
    }
    o->display_width = (int32_t)o->timings.width;
    o->display_height = (int32_t)o->timings.height;

    printf("input file: %s\n", o->input);
    printf("width: %d\n", o->width);
    printf("height: %d\n", o->height);
    printf("frame_rate: %d\n", o->framerate);
    printf("gfx: %s\n", o->gfx ? "fbdev enable" : "fbdev disable");
    printf("codec: %s\n", o->codec);
    printf("display_id: %d\n", o->display_id);
    printf("display_mode: %u(%dx%d)\n", (unsigned)o->display_mode_id, o->display_width, o->display_height);
    printf("aplay: %u\n", (unsigned)o->aplay);
    printf("artpport: %u\n", (unsigned)o->artpport);
}

void UIAClient_sendConfig(int core, const UIAClient_config *cfg)
{
    const char *server;
    uint16_t heap;
    if (core == 1) {
        server = "UIAConfigurationServerVideoM3";
        heap = 4;
    } else if (core == 2) {
        server = "UIAConfigurationServerVpssM3";
        heap = 5;
    } else {
        fprintf(stderr, "Invalid Core id - should be 1 or 2");
        return;
    }

    MessageQ_Params params;
    MessageQ_Params_init(&params);
    MessageQ_Handle local = MessageQ_create(nullptr, &params);
    if (!local)
        System_abort("Failed to create MessageQ\n");

    MessageQ_QueueId server_q = MessageQ_INVALIDMESSAGEQ;
    while (MessageQ_open(server, &server_q) < 0) {
        if (gbl_get_quit()) {
            /* asked to stop while the core never came up: the run ends without it */
            MessageQ_delete(&local);
            return;
        }
        struct timespec pause = {0, kUiaOpenPauseNs};
        nanosleep(&pause, nullptr);
    }

    auto *msg = reinterpret_cast<UiaConfigMsg *>(MessageQ_alloc(heap, sizeof(UiaConfigMsg)));
    if (!msg)
        System_abort("MessageQ_alloc failed\n");
    MessageQ_setReplyQueue(local, &msg->header);
    fprintf(stderr, "UIAClient is ready to send a UIA configuration command\n");
    MessageQ_setMsgId(&msg->header, kUiaConfigure);
    memcpy(msg->words, cfg->word, sizeof msg->words);
    if (MessageQ_put(server_q, &msg->header) < 0) {
        MessageQ_free(&msg->header);
        System_abort("MessageQ_put failed\n");
    }
    MessageQ_Msg reply = nullptr;
    if (MessageQ_get(local, &reply, MessageQ_FOREVER) < 0)
        System_abort("MessageQ_get had an error\n");
    if (MessageQ_getMsgId(reply) != kUiaConfigureAck)
        System_abort("Unexpected value\n");
    fprintf(stderr, "UIAClient received UIA_CONFIGURE_ACK\n");
    MessageQ_free(reply);
    if (MessageQ_close(&server_q) < 0)
        System_abort("MessageQ_close failed\n");
    if (MessageQ_delete(&local) < 0)
        System_abort("MessageQ_delete failed\n");
    fprintf(stderr, "UIAClient is done sending requests\n");
}

int Netview_Example(IL_ClientOptions *opts)
{
    printf("Netview_Example: the decode flow is not built\n");
    return -1;
}

int j6_demo_shutdown_loaders(void)
{
    printf("j6_demo_shutdown_loaders: the network loaders are not built\n");
    fflush(stdout);
    return -1;
}

int netview_main(int argc, char **argv)
{
    gbl_init();
    IL_ClientOptions opts;
    IL_ClientParseOptions(argc, argv, &opts);
    printf(" NetView example \n");
    printf("===============================\n");
    fflush(stdout);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = signalHandler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    OMX_Init();
    printf(" OMX_Init completed \n ");
    fflush(stdout);

    const UIAClient_config cfg = {{0, 1, 1}};
    UIAClient_sendConfig(2, &cfg);
    if (!gbl_get_quit())
        UIAClient_sendConfig(1, &cfg);

    int status = 0;
    /* a flow that fails is a failed run, not a success */
    if (!gbl_get_quit() && Netview_Example(&opts) != 0)
        status = 1;
    OMX_Deinit();
    drain_term_work();
    if (gbl_get_quit())
        status = 1;
    printf("exiting %s\n", argv[0]);
    fflush(stdout);
    return status;
}

} // extern "C"
