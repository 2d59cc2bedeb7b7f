/* The engine's audio render: the decoded PCM of every track, from the decoders' output queues,
 * arranged into the output tracks of the player settings and written into the audio loop's
 * player pipe. It keeps the announced files, counts the samples played per file, tells the A/V
 * renderer when enough audio is prepared and schedules each file's DTMF tones by its cookie
 * (see spotd_components.h for the entry points). */
#include "spotd_components.h"

#include "aloop_main.h"
#include "audio_buffer_format_converter.h"
#include "audio_pipe.h"
#include "spotd_bufq.h"
#include "spotd_config.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_q.h"
#include "tvo_relay.h"
#include "tvo_time.h"

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#define CAT "com.telvo.rova.player3.spotd"
#define P_FATAL LOG4C_PRIORITY_FATAL /* 0 */
#define P_ERROR LOG4C_PRIORITY_ERROR /* 300 */
#define P_INFO LOG4C_PRIORITY_INFO   /* 600 */

namespace {

const char kQueue[] = "/com.telvo.rova.spotd.audrenderer";
const int kQueueMsgs = 16;
const int kQueueMsgSize = 512;
const char kAvRenderQueue[] = "/com.telvo.rova.spotd.avrenderer";
const char kAloopQueue[] = "/com.telvo.rova.splicer.aloop";

const int kReceiveTimeoutUs = 5000;
const int kMaxOutTracks = 4;         /* the pipe's converter merges at most four stereo tracks */
const int kSilentTrack = 0xFFFF;     /* map entry of an output track that plays silence */
const int kReadyTrackWrites = 10;    /* ready once more track buffers than this are written */
const int kSamplesPerMs = 48;        /* 48 kHz */
const int kBytesPerStereoSample = 4; /* the decoders' tracks: 16-bit stereo */
/* Rings of tvo_q hold one element less than their capacity. */
const int kAvInfoRing = 8;
const int kDtmfRing = 16;
const int kPlayedRing = 16;

enum { STATE_PREPARING = 1, STATE_READY = 5 };

/* Texts of 32 characters (sequence, cookie) are stored with their NUL. */
const int kTextChars = 32;
const int kNameChars = 128;

struct file_rec_t {
    char name[kNameChars + 1];
    char cookie[kTextChars + 1];
    int duration;
    int ts_sec;
    int ts_frac;
};

struct dtmf_rec_t {
    char sequence[kTextChars + 1];
    char cookie[kTextChars + 1];
    int offset_ms;
};

struct spotd_aud_render_ctxt_t {
    int state;
    uintptr_t inp_q[SPOTD_CONFIG_MAX_AUD_PIDS];
    mqd_t queue;
    pthread_t thread;
    int ready_counter;
    spotd_buf_t cur[SPOTD_CONFIG_MAX_AUD_PIDS];
    bool have_cur;
    spotd_buf_t out[kMaxOutTracks];
    tvo_q *av_info_q;
    tvo_q *dtmf_q;
    file_rec_t cur_file;
    int num_inp_tracks;
    int num_out_tracks;
    int map[SPOTD_CONFIG_MAX_AUD_PIDS];
    int first_file;
    std::atomic<bool> processing{false};
    std::atomic<AudioPipe *> pipe{nullptr};
    std::atomic<int64_t> samples_since_reset{0};
    int64_t file_samples;
    AudioBufferFormatConverter *conv;
    tvo_q *played_q;
    int aud_type;
    std::atomic<bool> quitting{false}; /* set by deinit: the task ends at its next turn */
};

typedef spotd_aud_render_ctxt_t Ctx;

/* The process's render, for the getters that take no handle. */
std::atomic<Ctx *> g_render{nullptr};
/* spotd: no end-of-playback signal to the loop, fatal keepalive before a fatal end. */
std::atomic<bool> g_spotd_program{false};

Ctx *C(uintptr_t h) { return reinterpret_cast<Ctx *>(h); }

[[noreturn]] void fatal_queue(const char *text)
{
    TVO_LOG(CAT, P_FATAL, "%s", text);
    if (g_spotd_program)
        spotd_relayKeepaliveFatalState();
    abort();
}

/* Opened read-write and blocking for each text; sent with its NUL at priority 0. */
void send_text(const char *queue, const char *text)
{
    if (tvo_mq_post(queue, O_RDWR, text, (int)strlen(text) + 1, 0) == TVO_MQ_POST_NO_QUEUE)
        TVO_LOG(CAT, P_ERROR, "%s: Unable to open message q %s", __func__, queue);
}

/* Copies `word` into a field of `chars` characters; false when it does not fit. */
bool copy_text(char *field, int chars, const char *word)
{
    if (strlen(word) > (size_t)chars)
        return false;
    snprintf(field, (size_t)chars + 1, "%s", word);
    return true;
}

/* Splits `msg` at blanks in place; the number of words (at most max). */
int split_words(char *msg, char **words, int max)
{
    int n = 0;
    char *save = nullptr;
    for (char *w = strtok_r(msg, " \t\n", &save); w && n < max; w = strtok_r(nullptr, " \t\n", &save))
        words[n++] = w;
    return n;
}

/* Enqueues into a ring kept below its capacity: a full ring would read as empty. */
bool ring_put(tvo_q *q, int capacity, const void *elem)
{
    if (tvo_q_get_num_queued_elements(q) >= capacity - 1)
        return false;
    tvo_q_enqueue(q, elem);
    return true;
}

/* ---- DTMF ---- */

/* Sends the tones of every DTMF record of the current file and removes those records; the
 * records of other files stay queued, in order, for their own files. */
void schedule_dtmf(Ctx *c)
{
    const int n = tvo_q_get_num_queued_elements(c->dtmf_q);
    for (int i = 0; i < n; i++) {
        dtmf_rec_t *r = static_cast<dtmf_rec_t *>(tvo_q_peek_nth_item(c->dtmf_q, i));
        if (r)
            TVO_LOG(CAT, P_INFO, "%dth %p: Queued %d cookie = %s %s, curr=%s, offset=%d", i, (void *)r, n, r->cookie,
                    r->sequence, c->cur_file.cookie, r->offset_ms);
    }
    for (int i = 0; i < n; i++) {
        dtmf_rec_t r;
        void *slot = tvo_q_deque(c->dtmf_q);
        if (!slot)
            break;
        memcpy(&r, slot, sizeof r);
        if (strcmp(r.cookie, c->cur_file.cookie) != 0) {
            tvo_q_enqueue(c->dtmf_q, &r); /* one out, one back: the count stays below capacity */
            continue;
        }
        /* the tone is due when the file's first sample leaves the output: after what ALSA
         * and the pipe still hold */
        int frames_in_alsa = 0;
        get_frames_queued_in_alsa(&frames_in_alsa);
        AudioPipe *p = c->pipe.load();
        int64_t frames = frames_in_alsa;
        if (p)
            frames += p->GetSizeInAudFramesForNumBytes(p->NumBytesAvailToRead());
        unsigned long long at = tvo_monotonic_ms() + (int64_t)r.offset_ms + frames / kSamplesPerMs;
        char msg[128];
        snprintf(msg, sizeof msg, "play_dtmf_tone %s %llu", r.sequence, at);
        send_text(kAloopQueue, msg);
    }
}

/* ---- messages ---- */

void on_start_of_file(Ctx *c, char *msg)
{
    char *w[8] = {};
    const int n = split_words(msg, w, 8);
    file_rec_t f;
    memset(&f, 0, sizeof f);
    if (n >= 2)
        snprintf(f.name, sizeof f.name, "%s", w[1]);
    if (n >= 3)
        snprintf(f.cookie, sizeof f.cookie, "%s", w[2]);
    if (n >= 5)
        f.duration = atoi(w[4]);
    if (n >= 6)
        sscanf(w[5], "%d.%d", &f.ts_sec, &f.ts_frac);
    const int was_first = c->first_file;
    if (was_first)
        c->cur_file = f;
    if (!ring_put(c->av_info_q, kAvInfoRing, &f))
        TVO_LOG(CAT, P_ERROR, "%s: av_info_q full, file %s not queued", __func__, f.name);
    if (was_first)
        schedule_dtmf(c);
    c->first_file = 0;
}

void on_dtmf(Ctx *c, char *msg)
{
    char *w[4] = {};
    const int n = split_words(msg, w, 4);
    dtmf_rec_t r;
    memset(&r, 0, sizeof r);
    /* a cut sequence would play other tones, a cut cookie could name another file */
    if (n < 4 || !copy_text(r.sequence, kTextChars, w[1]) || !copy_text(r.cookie, kTextChars, w[3])) {
        TVO_LOG(CAT, P_ERROR, "%s: DTMF record refused (sequence and cookie: at most %d characters)", __func__,
                kTextChars);
        return;
    }
    r.offset_ms = atoi(w[2]);
    if (!ring_put(c->dtmf_q, kDtmfRing, &r))
        TVO_LOG(CAT, P_ERROR, "%s: dtmf_event_q full, tones %s for %s not queued", __func__, r.sequence, r.cookie);
}

/* false: the task ends. */
bool handle_message(Ctx *c, char *msg)
{
    TVO_LOG(CAT, P_INFO, "%s->msg:%s", __func__, msg);
    if (strcmp(msg, "aud_render_start") == 0) {
        TVO_LOG(CAT, P_INFO, "aud_render_start msg RCVD");
    } else if (strncmp(msg, "av_start_of_file_event", 22) == 0) {
        on_start_of_file(c, msg);
    } else if (strncmp(msg, "play_dtmf_tone", 14) == 0) {
        on_dtmf(c, msg);
    } else if (strcmp(msg, "audrender_reset") == 0) {
        c->first_file = 1;
        c->state = STATE_PREPARING;
        c->ready_counter = 0;
        c->samples_since_reset = 0;
    } else if (strcmp(msg, "audrender_comp_quit") == 0) {
        return false;
    }
    return true;
}

/* ---- render ---- */

void return_cur(Ctx *c)
{
    for (int t = 0; t < c->num_inp_tracks; t++)
        spotd_bufq_put_empty_buf(c->inp_q[t], &c->cur[t]);
    c->have_cur = false;
}

/* Takes one filled buffer of every track; false when some track has none yet. */
bool take_cur(Ctx *c)
{
    for (int t = 0; t < c->num_inp_tracks; t++)
        if (spotd_bufq_get_num_filled_bufs(c->inp_q[t]) <= 0)
            return false;
    for (int t = 0; t < c->num_inp_tracks; t++)
        if (spotd_bufq_get_filled_buf(c->inp_q[t], &c->cur[t]) != 0) {
            TVO_LOG(CAT, P_FATAL, "%s: filled buffer of track %d vanished.. ABORTING", __func__, t);
            abort();
        }
    c->have_cur = true;
    return true;
}

/* Writes the held buffers into the pipe; false when the pipe has no room for them yet. */
bool write_cur(Ctx *c, AudioPipe *pipe, int64_t *samples)
{
    const int len = c->cur[0].filled_len;
    AudioBuffer area;
    memset(&area, 0, sizeof area);
    area.size = c->num_out_tracks * len;
    if (audio_pipe_get_free_buffer_area(pipe, &area) != 0)
        return false;
    for (int j = 0; j < c->num_out_tracks; j++) {
        if (c->map[j] == kSilentTrack) {
            c->out[j] = c->cur[0];
            c->out[j].data = nullptr;
        } else {
            c->out[j] = c->cur[c->map[j]];
        }
    }
    get_converted_buffer(c->conv, c->out, c->num_out_tracks, area.data, len);
    area.size = c->num_out_tracks * len;
    area.num_channels = 2 * c->num_out_tracks;
    area.timestamp_ms = c->cur[0].time_ms;
    audio_pipe_commit_buffer(pipe, &area);
    return_cur(c);
    c->ready_counter += c->num_inp_tracks;
    *samples += len / kBytesPerStereoSample;
    return true;
}

void add_samples(Ctx *c, int64_t *samples)
{
    c->samples_since_reset += *samples;
    c->file_samples += *samples;
    *samples = 0;
}

/* The current file's audio has all been written. */
void end_file(Ctx *c)
{
    TVO_LOG(CAT, P_INFO, "Audio play complete: %s, tot_aud_milliseconds=%d, tot_aud_inms_withsamples=%lld",
            c->cur_file.name, (int)(c->file_samples / kSamplesPerMs), (long long)c->file_samples);
    if (tvo_q_get_num_queued_elements(c->played_q) >= kPlayedRing - 1)
        tvo_q_deque(c->played_q); /* only the newest is read back */
    tvo_q_enqueue(c->played_q, &c->file_samples);
    c->file_samples = 0;
    tvo_q_deque(c->av_info_q);
    file_rec_t *next = static_cast<file_rec_t *>(tvo_q_peek(c->av_info_q));
    if (next) {
        c->cur_file = *next;
        if (!c->first_file)
            schedule_dtmf(c);
    } else {
        if (!g_spotd_program)
            set_aloop_pb_complete();
        c->first_file = 1;
        TVO_LOG(CAT, P_INFO, "In %s : No files queued to play. Playback Completed.", "aud_render_process");
    }
}

void aud_render_process(Ctx *c)
{
    AudioPipe *pipe = c->pipe.load();
    if (!pipe)
        return;
    int64_t samples = 0;
    for (;;) {
        if (c->have_cur && c->cur[0].filled_len > 0) {
            if (!write_cur(c, pipe, &samples))
                break;
            continue;
        }
        if (!take_cur(c))
            break;
        if (c->cur[0].filled_len != 0)
            continue;
        for (int t = 1; t < c->num_inp_tracks; t++)
            if (c->cur[t].filled_len != 0) {
                TVO_LOG(CAT, P_FATAL, "Decoded BUFFER size for all tracks are not EXACTLY SAME.. ABORTING");
                abort();
            }
        return_cur(c);
        /* the file's samples are counted before the next file's are */
        add_samples(c, &samples);
        end_file(c);
    }
    add_samples(c, &samples);
}

void *task_main(void *arg)
{
    Ctx *c = static_cast<Ctx *>(arg);
    prctl(PR_SET_NAME, "aud-render", 0, 0, 0);
    TVO_LOG(CAT, P_INFO, "Spotd AudRender ThreadId: %d", (int)syscall(SYS_gettid));
    char buf[kQueueMsgSize + 1];
    while (!c->quitting) {
        struct timeval tv = {0, kReceiveTimeoutUs};
        int n = tvo_mq_timedreceive((int)c->queue, buf, kQueueMsgSize, nullptr, &tv);
        if (n >= 0) {
            buf[n] = '\0';
            if (!handle_message(c, buf))
                return nullptr;
        } else if (errno != ETIMEDOUT) {
            TVO_LOG(CAT, P_ERROR, "%s: tvo_mq_timedreceive FAILED: %s", __func__, strerror(errno));
            exit(1);
        }
        if (c->processing)
            aud_render_process(c);
        if (c->state == STATE_PREPARING && c->ready_counter > kReadyTrackWrites) {
            c->state = STATE_READY;
            TVO_LOG(CAT, P_INFO, "Audio Render Ready to play");
            send_text(kAvRenderQueue, "audio_ready_to_play");
        }
    }
    return nullptr;
}

void free_ctx(Ctx *c)
{
    if (c->av_info_q)
        tvo_q_destroy(c->av_info_q);
    if (c->dtmf_q)
        tvo_q_destroy(c->dtmf_q);
    if (c->played_q)
        tvo_q_destroy(c->played_q);
    delete c->conv;
    delete c;
}

} // namespace

void spotd_aud_render_set_spotd_program(int spotd) { g_spotd_program = spotd != 0; }

uintptr_t audio_render_init(__aud_render_init_params_t *params)
{
    Ctx *c = new (std::nothrow) Ctx();
    if (!c)
        return 0;
    c->queue = (mqd_t)-1;
    g_render = c;
    c->av_info_q = tvo_q_create((int)sizeof(file_rec_t), kAvInfoRing);
    if (!c->av_info_q)
        fatal_queue("Unable to create Audio render av_info_q Queue");
    c->dtmf_q = tvo_q_create((int)sizeof(dtmf_rec_t), kDtmfRing);
    if (!c->dtmf_q)
        fatal_queue("Unable to create Audio render dtmf_event_q Queue");
    c->played_q = tvo_q_create((int)sizeof(int64_t), kPlayedRing);
    if (!c->played_q)
        fatal_queue("Unable to create Video render internal Q");

    mq_unlink(kQueue);
    struct mq_attr a;
    memset(&a, 0, sizeof a);
    a.mq_maxmsg = kQueueMsgs;
    a.mq_msgsize = kQueueMsgSize;
    /* owner and group only: any local user could otherwise feed the render */
    c->queue = tvo_mq_create(kQueue, O_NONBLOCK, 0660, &a);

    c->aud_type = params ? params->aud_inp_type : 0;
    if (c->aud_type != SPOTD_AUD_TYPE_MONO && c->aud_type != SPOTD_AUD_TYPE_STEREO) {
        TVO_LOG(CAT, P_ERROR, "%s: Audio type is neither mono no streo. Not supported.. ABORTING", __func__);
        abort();
    }
    c->first_file = 1;
    c->num_out_tracks = spotd_config_get_out_aud_to_inp_aud_map(c->map, &c->num_inp_tracks);
    if (c->num_out_tracks > kMaxOutTracks) {
        TVO_LOG(CAT, P_FATAL, "Number of output audio tracks greater than 4 not supported. ABORTING");
        abort();
    }
    c->state = STATE_PREPARING;
    c->conv = init_audio_buffer_format_converter(c->aud_type * c->num_out_tracks);

    int rc = pthread_create(&c->thread, nullptr, task_main, c);
    if (rc != 0) {
        TVO_LOG(CAT, P_FATAL, "Unable to create audio renderer thread, Reason:%s", strerror(rc));
        g_render = nullptr;
        mq_close(c->queue);
        mq_unlink(kQueue);
        free_ctx(c);
        return 0;
    }
    return reinterpret_cast<uintptr_t>(c);
}

int spotd_aud_render_set_inpbufq_hndls(uintptr_t ctxt, int count, uintptr_t *handles)
{
    Ctx *c = C(ctxt);
    if (count != c->num_inp_tracks) {
        TVO_LOG(CAT, P_ERROR, "%s: Number of input bufqs not equal to the configured num_tracks %d:%d..ABORTING",
                __func__, count, c->num_inp_tracks);
        abort();
    }
    for (int t = 0; t < count; t++)
        c->inp_q[t] = handles[t];
    c->processing = true; /* publishes the queues to the task */
    return 0;
}

int aud_render_set_pb_hndl(uintptr_t ctxt, void *pipe)
{
    /* the loop hands its player pipe over as an opaque pointer */
    C(ctxt)->pipe = static_cast<AudioPipe *>(static_cast<AudioAes3ToAes3Pipe *>(pipe));
    return 0;
}

int spotd_aud_render_start_play(uintptr_t ctxt, uint64_t start_ms)
{
    (void)ctxt;
    char msg[64];
    snprintf(msg, sizeof msg, "aplay_start %llu", (unsigned long long)start_ms);
    printf("Sending %s to aloop\n", msg);
    send_text(kAloopQueue, msg);
    return 0;
}

int64_t aud_render_get_num_aud_frames_sent(void)
{
    Ctx *c = g_render.load();
    return c ? c->samples_since_reset.load() : 0;
}

int64_t aud_render_get_num_aud_frames_sent_for_last_file(void)
{
    Ctx *c = g_render.load();
    if (!c)
        return 0;
    int64_t last = 0;
    while (void *e = tvo_q_deque(c->played_q))
        memcpy(&last, e, sizeof last);
    return last;
}

int spotd_aud_render_get_played_dur(uintptr_t ctxt, unsigned *ms)
{
    (void)ctxt;
    if (ms)
        *ms = 0;
    return 0;
}

void aud_render_comp_deinit(uintptr_t ctxt)
{
    Ctx *c = C(ctxt);
    if (!c)
        return;
    /* the task is stopped before its context goes (it may have ended on its own message) */
    c->quitting = true;
    pthread_join(c->thread, nullptr);
    Ctx *expected = c;
    g_render.compare_exchange_strong(expected, nullptr);
    mq_close(c->queue);
    mq_unlink(kQueue);
    free_ctx(c);
}
