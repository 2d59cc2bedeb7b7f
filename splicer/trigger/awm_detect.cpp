#include "awm_detect.h"

#include "aud_history.h"
#include "awm_pattern.h"
#include "trigger_task.h"
#include "tvo_log.h"
#include "tvo_msgq.h"

#include <kiss_fftr.h>
#include <log4c.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#define AWM_CAT "com.telvo.rova.splicer.trigger"

namespace {

/* Only the process's own threads post here (the buffer notices carry addresses). */
constexpr mode_t kQueueMode = 0660;
/* The history: 9.5 s of audio, compacted to the last 76096 samples (1.6 s). */
constexpr int kHistoryCapacity = 384000;
constexpr int kHistoryKeep = 76096;
/* Samples one test examines: 9 windows of 8192 at a hop of 4096 (853 ms at 48 kHz). */
constexpr int kTestSamples = 40960;
/* Room for the residual of one test. */
constexpr int kResidualSamples = 45056;
constexpr int kBlock = 2048, kOverlap = 1024, kRate = 48000;
constexpr int kSamplesPerMs = 48;
constexpr int kFft = kAwmPeriod, kHop = kFft / 2, kBins = kFft / 2 + 1;
/* The residual is scaled up by 8 before the transform, for the fixed-point precision. */
constexpr int kInputShift = 3;
/* A position counts peaks this close to it. */
constexpr int kVoteReach = 3;
/* Spans announced and not yet taken: well above the queue's 16 messages. */
constexpr size_t kMaxSpans = 64;

struct Span {
    uintptr_t addr;
    unsigned long long values;
};

struct AwmCtx {
    std::atomic<int> state{AWM_STATE_IDLE};
    mqd_t q = (mqd_t)-1;
    char rx[AWM_QUEUE_MSG_LEN + 1];
    pthread_t thread;
    int16_t *residual = nullptr;
    tvo_aud_buf *history = nullptr;
    std::atomic<int> fill{0}; /* the history's fill, for readers on other threads */
    std::mutex spans_lock;
    Span spans[kMaxSpans];
    size_t spans_head = 0, spans_count = 0;
} g_awm;

struct WmPresence {
    int ref_len = 0;
    std::vector<int16_t> cos_seq;
    std::vector<kiss_fft_scalar> wm_fft_inp;
    kiss_fftr_cfg fwd = nullptr, inv = nullptr;
    std::vector<kiss_fft_cpx> ref_spec, sig_spec;
    std::vector<kiss_fft_scalar> window, corr;
} g_wm;
int g_last_votes;

void span_add(uintptr_t addr, unsigned long long values)
{
    std::lock_guard<std::mutex> g(g_awm.spans_lock);
    if (g_awm.spans_count == kMaxSpans) {
        g_awm.spans_head = (g_awm.spans_head + 1) % kMaxSpans;
        g_awm.spans_count--;
    }
    g_awm.spans[(g_awm.spans_head + g_awm.spans_count) % kMaxSpans] = {addr, values};
    g_awm.spans_count++;
}

/* Takes a span holding [addr, addr + 2 * values) (the newest first for a failed send). */
bool span_take(uintptr_t addr, unsigned long long values, bool newest_first)
{
    if (values > (UINTPTR_MAX - addr) / 2)
        return false;
    const uintptr_t end = addr + (uintptr_t)(2 * values);
    std::lock_guard<std::mutex> g(g_awm.spans_lock);
    for (size_t k = 0; k < g_awm.spans_count; k++) {
        size_t i = newest_first ? g_awm.spans_count - 1 - k : k;
        const Span &s = g_awm.spans[(g_awm.spans_head + i) % kMaxSpans];
        if (addr >= s.addr && end <= s.addr + (uintptr_t)(2 * s.values)) {
            for (; i + 1 < g_awm.spans_count; i++)
                g_awm.spans[(g_awm.spans_head + i) % kMaxSpans] = g_awm.spans[(g_awm.spans_head + i + 1) % kMaxSpans];
            g_awm.spans_count--;
            return true;
        }
    }
    return false;
}

bool first_word_is(const char *msg, const char *word)
{
    const size_t n = strlen(word);
    return strncmp(msg, word, n) == 0 && (msg[n] == '\0' || msg[n] == ' ');
}

void cross_spectrum(kiss_fft_cpx *x, const kiss_fft_cpx *r)
{
    static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(int32_t), "complex values are two int32_t");
    awm_cross_spectrum(reinterpret_cast<int32_t *>(x), reinterpret_cast<const int32_t *>(r), kBins);
}

/* Index of the largest |y| (the first on ties). */
int peak_index(const kiss_fft_scalar *y)
{
    int best = 0;
    int64_t best_mag = -1;
    for (int i = 0; i < kFft; i++) {
        const int64_t m = y[i] < 0 ? -(int64_t)y[i] : (int64_t)y[i];
        if (m > best_mag) {
            best_mag = m;
            best = i;
        }
    }
    return best;
}

void scramble(unsigned seed)
{
    awm_rng r;
    awm_rng_seed(&r, seed);
    for (int n = 0; n < g_wm.ref_len; n++)
        g_wm.wm_fft_inp[n] = awm_rng_draw(&r) > 0.5 ? g_wm.cos_seq[n] : -g_wm.cos_seq[n];
}

void reference_spectrum(int offset)
{
    kiss_fftr(g_wm.fwd, g_wm.wm_fft_inp.data() + offset, g_wm.ref_spec.data());
}

/* The peak of one window's correlation with the reference spectrum. */
int window_peak(const int16_t *in)
{
    for (int i = 0; i < kFft; i++)
        g_wm.window[i] = (kiss_fft_scalar)in[i] * (1 << kInputShift);
    kiss_fftr(g_wm.fwd, g_wm.window.data(), g_wm.sig_spec.data());
    cross_spectrum(g_wm.sig_spec.data(), g_wm.ref_spec.data());
    kiss_fftri(g_wm.inv, g_wm.sig_spec.data(), g_wm.corr.data());
    return peak_index(g_wm.corr.data());
}

int detect(const int16_t *in, int count, unsigned seed, int *present, bool lowdb)
{
    *present = 0;
    if (!g_wm.fwd || !in)
        return 0;
    scramble(seed);
    if (!lowdb)
        reference_spectrum(0);
    std::vector<int> pos;
    std::string text;
    /* whole windows only: a window may not read past the samples given (nor, at the low level,
     * past the reference) */
    for (int off = 0, w = 0; off + kFft <= count && (!lowdb || off + kFft <= g_wm.ref_len); off += kHop, w++) {
        if (lowdb)
            reference_spectrum(off);
        int p = window_peak(in + off);
        if (!lowdb && (w & 1))
            p = p < kHop ? p + kHop : p - kHop;
        pos.push_back(p);
        text += std::to_string(p) + " ";
    }
    TVO_LOG(AWM_CAT, 600, "AWM_POS: %s", text.c_str());
    *present = awm_vote(pos.data(), (int)pos.size(), &g_last_votes);
    return (int)pos.size();
}

void answer(int present)
{
    char text[64];
    const int n = snprintf(text, sizeof text, "fp_awm_presence_detected %d", present);
    if (tvo_mq_post(TRIGGER_FPDETECT_QUEUE, O_RDWR, text, n + 1, 1) == TVO_MQ_POST_NO_QUEUE)
        TVO_LOG(AWM_CAT, 300, "Unable to open message queue %s in %s\n", TRIGGER_FPDETECT_QUEUE,
                "send_msg_to_trigger_detect_q");
}

/* "awm_new_buf <address> <values>": appended only inside a span announced here. */
void handle_new_buf(const char *msg)
{
    const char *p = msg + strlen("awm_new_buf");
    char *end = nullptr;
    errno = 0;
    const unsigned long long addr = strtoull(p, &end, 10);
    const bool addr_ok = end != p && errno == 0 && addr <= UINTPTR_MAX;
    p = end;
    const long values = strtol(p, &end, 10);
    const bool values_ok = end != p && errno == 0 && values >= 0 && values <= INT_MAX;
    if (!addr_ok || !values_ok || !span_take((uintptr_t)addr, (unsigned long long)values, false)) {
        TVO_LOG(AWM_CAT, 300, "Dropping audio notice outside the announced sample areas: %.80s", msg);
        return;
    }
    tvo_aud_put_buf(g_awm.history, reinterpret_cast<const int16_t *>((uintptr_t)addr), (int)values);
    g_awm.fill = g_awm.history->fill;
}

void handle_test(const char *msg)
{
    TVO_LOG(AWM_CAT, 600, "AWM task Msg Recvd: %s\n", msg);
    unsigned long v[3];
    const char *p = msg + strlen("awm_det_wm_ext_bits");
    for (unsigned long &x : v) {
        char *end = nullptr;
        errno = 0;
        x = strtoul(p, &end, 10);
        if (end == p || errno != 0) {
            TVO_LOG(AWM_CAT, 300, "AWM task: malformed request: %.80s", msg);
            return;
        }
        p = end;
    }
    g_awm.state = AWM_STATE_BUSY;
    /* ms x 48 in 64 bits: a huge ms only asks for more than the history holds */
    const unsigned long long samples = (unsigned long long)(uint32_t)v[2] * kSamplesPerMs;
    awm_handle_gen_residual_and_det_wm_presence((unsigned)v[0], (unsigned)v[1],
                                                samples > UINT_MAX ? UINT_MAX : (unsigned)samples);
    g_awm.state = AWM_STATE_WAITING;
}

void *awm_task_entry(void *)
{
    prctl(PR_SET_NAME, "awm_task", 0, 0, 0);
    struct sched_param sp = {};
    sp.sched_priority = 0;
    if (pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp) != 0) {
        TVO_LOG(AWM_CAT, 300, "Unsuccessful in setting NORMAL priority to awm task\n");
        abort();
    }
    TVO_LOG(AWM_CAT, 600, "AWM task priority set to normal\n");
    TVO_LOG(AWM_CAT, 600, "AWM task STARTED\n");
    TVO_LOG(AWM_CAT, 600, "AWM task threadid: %d", (int)syscall(SYS_gettid));
    for (;;) {
        const ssize_t n = mq_receive(g_awm.q, g_awm.rx, AWM_QUEUE_MSG_LEN, nullptr);
        if (n <= 0)
            continue;
        g_awm.rx[n] = '\0';
        if (first_word_is(g_awm.rx, "awm_new_buf"))
            handle_new_buf(g_awm.rx);
        else if (first_word_is(g_awm.rx, "awm_det_wm_ext_bits"))
            handle_test(g_awm.rx);
    }
    return nullptr;
}

/* Notices a killed run left point at memory of that run: they are dropped before the task
 * starts. */
void empty_queue(mqd_t q)
{
    struct mq_attr a = {}, old = {};
    a.mq_flags = O_NONBLOCK;
    if (mq_setattr(q, &a, &old) != 0)
        return;
    struct mq_attr cur = {};
    mq_getattr(q, &cur);
    std::vector<char> big((size_t)(cur.mq_msgsize > 0 ? cur.mq_msgsize : AWM_QUEUE_MSG_LEN));
    int dropped = 0;
    while (mq_receive(q, big.data(), big.size(), nullptr) >= 0)
        dropped++;
    if (dropped)
        TVO_LOG(AWM_CAT, 300, "AWM task: %d messages of an earlier run dropped", dropped);
    a.mq_flags = 0;
    mq_setattr(q, &a, nullptr);
}

void fail_init(const char *what)
{
    if (what)
        TVO_LOG(AWM_CAT, 300, "%s", what);
    TVO_LOG(AWM_CAT, 300, "awm_init FAILED\n");
}

} // namespace

void awm_cross_spectrum(int32_t *x, const int32_t *r, int bins)
{
    /* unsigned: the products wrap around instead of overflowing */
    for (int k = 0; k < bins; k++) {
        const uint32_t xr = (uint32_t)x[2 * k], xi = (uint32_t)x[2 * k + 1];
        const uint32_t rr = (uint32_t)r[2 * k], ri = (uint32_t)r[2 * k + 1];
        x[2 * k] = (int32_t)(xr * rr + xi * ri);
        x[2 * k + 1] = (int32_t)(xi * rr - xr * ri);
    }
}

int awm_vote(const int *positions, int n, int *best)
{
    std::vector<std::pair<int, int>> counts; /* (position, count) in order of entry */
    for (int w = 0; w < n; w++) {
        const int p = positions[w];
        bool found = false;
        for (int key = p - kVoteReach; key <= p + kVoteReach && !found; key++)
            for (auto &e : counts)
                if (e.first == key) {
                    e.second++;
                    found = true;
                    break;
                }
        if (!found)
            counts.emplace_back(p, 1);
    }
    int top = 0;
    for (const auto &e : counts)
        top = std::max(top, e.second);
    if (best)
        *best = top;
    return n > 0 && top >= n / 2 ? 1 : 0;
}

int awm_last_votes(void)
{
    return g_last_votes;
}

int detect_wm_presence_init(void)
{
    if (g_wm.fwd)
        return 0;
    try {
        g_wm.ref_len = kAwmLength;
        g_wm.cos_seq.resize(kAwmLength);
    } catch (const std::bad_alloc &) {
        printf("Malloc failed for wm_presence.cos_seq");
        exit(2);
    }
    for (int n = 0; n < kAwmLength; n++)
        g_wm.cos_seq[n] = awm_cos_seq(n);
    try {
        g_wm.wm_fft_inp.resize(kAwmLength);
        g_wm.ref_spec.resize(kBins);
        g_wm.sig_spec.resize(kBins);
        g_wm.window.resize(kFft);
        g_wm.corr.resize(kFft);
    } catch (const std::bad_alloc &) {
        printf("Malloc failed for wm_presence.wm_fft_inp");
        exit(2);
    }
    g_wm.fwd = kiss_fftr_alloc(kFft, 0, nullptr, nullptr);
    g_wm.inv = kiss_fftr_alloc(kFft, 1, nullptr, nullptr);
    if (!g_wm.fwd || !g_wm.inv) {
        printf("Malloc failed for wm_presence.wm_fft_inp");
        exit(2);
    }
    return 0;
}

int detect_wm_presence(const int16_t *residual, int count, unsigned seed, int *present)
{
    return detect(residual, count, seed, present, false);
}

int detect_wm_presence_for_lowdb(const int16_t *samples, int count, unsigned seed, int *present)
{
    return detect(samples, count, seed, present, true);
}

int awm_handle_gen_residual_and_det_wm_presence(unsigned seed, unsigned low_db_flag, unsigned samples)
{
    /* The low-level test reads 40960 samples from the promo start: it takes at least that many
     * even when the detection came earlier than 854 ms into the promo. */
    unsigned want = kTestSamples;
    if (low_db_flag && samples > want)
        want = samples;
    int16_t *in = nullptr;
    int present = 0;
    if (!g_awm.history || want > (unsigned)INT_MAX ||
        tvo_aud_get_previousN_samples(g_awm.history, &in, (int)want) != 0) {
        TVO_LOG(AWM_CAT, 300, "tvo_aud_get_previousN_samples call failed to get buffer");
    } else if (!low_db_flag) {
        generate_residual_audio(in, g_awm.residual, kTestSamples);
        detect_wm_presence(g_awm.residual, kTestSamples, seed, &present);
    } else {
        detect_wm_presence_for_lowdb(in, kTestSamples, seed, &present);
    }
    TVO_LOG(AWM_CAT, 600, present ? "AWM task DETECTED AWM presence\n" : "AWM task FAILED TO DETECT AWM presence\n");
    answer(present);
    return present;
}

int awm_history_fill(void)
{
    return g_awm.fill;
}

int awm_state(void)
{
    return g_awm.state;
}

int awm_init(int audio_track_type, int channels, int primary_track)
{
    static std::mutex once;
    std::lock_guard<std::mutex> g(once);
    if (g_awm.state != AWM_STATE_IDLE) {
        TVO_LOG(AWM_CAT, 600, "awm_init: the AWM task runs already");
        return 0;
    }
    struct mq_attr a = {};
    a.mq_maxmsg = AWM_QUEUE_MSGS;
    a.mq_msgsize = AWM_QUEUE_MSG_LEN;
    g_awm.q = tvo_mq_create(AWM_QUEUE, 0, kQueueMode, &a);
    if (g_awm.q == (mqd_t)-1) {
        TVO_LOG(AWM_CAT, 300, "mq_open failed in function %s errno = %d\n", "awm_init", errno);
        fail_init(nullptr);
        return -1;
    }
    /* A queue an older build left with other sizes would refuse every receive of 512 bytes:
     * it is made anew (its notices are stale anyway). */
    struct mq_attr cur = {};
    if (mq_getattr(g_awm.q, &cur) == 0 && (cur.mq_msgsize != AWM_QUEUE_MSG_LEN || cur.mq_maxmsg != AWM_QUEUE_MSGS)) {
        mq_close(g_awm.q);
        mq_unlink(AWM_QUEUE);
        g_awm.q = tvo_mq_create(AWM_QUEUE, 0, kQueueMode, &a);
        if (g_awm.q == (mqd_t)-1) {
            TVO_LOG(AWM_CAT, 300, "mq_open failed in function %s errno = %d\n", "awm_init", errno);
            fail_init(nullptr);
            return -1;
        }
    }
    empty_queue(g_awm.q);
    g_awm.residual = (int16_t *)calloc(kResidualSamples, sizeof(int16_t));
    if (!g_awm.residual) {
        TVO_LOG(AWM_CAT, 300, "Alloc FAILED for residual data %s\n", "awm_init");
        fail_init(nullptr);
        return -1;
    }
    tvo_aud_buf_params hp{kHistoryCapacity, audio_track_type, kHistoryKeep, channels, primary_track};
    g_awm.history = tvo_aud_buf_init(&hp);
    if (!g_awm.history) {
        fail_init("AWM task: no audio history for this track layout or memory short");
        return -1;
    }
    generate_residual_params rp{kBlock, kRate, kOverlap};
    if (generate_residual_init(&rp) != 0) {
        fail_init("AWM task: no residual generator");
        return -1;
    }
    detect_wm_presence_init();
    /* log4c again (a no-op when it is up), before the task can log */
    if (tvo_log_init() != 0) {
        printf("log4c_init() failed");
        exit(1);
    }
    g_awm.state = AWM_STATE_WAITING;
    if (pthread_create(&g_awm.thread, nullptr, awm_task_entry, nullptr) != 0) {
        g_awm.state = AWM_STATE_IDLE;
        fail_init("AWM task: no thread");
        return -1;
    }
    pthread_detach(g_awm.thread);
    return 0;
}

int send_msg_to_awm(const char *msg, int len)
{
    if (g_awm.state != AWM_STATE_WAITING || !msg || len <= 0 || len > AWM_QUEUE_MSG_LEN)
        return -1;
    uintptr_t addr = 0;
    unsigned long long values = 0;
    const bool notice = first_word_is(msg, "awm_new_buf");
    if (notice) {
        char *end = nullptr;
        const char *p = msg + strlen("awm_new_buf");
        errno = 0;
        const unsigned long long a = strtoull(p, &end, 10);
        const long v = strtol(end, nullptr, 10);
        if (errno != 0 || a > UINTPTR_MAX || v < 0)
            return -1;
        addr = (uintptr_t)a;
        values = (unsigned long long)v;
        span_add(addr, values);
    }
    /* non-blocking: the trigger task never waits for the watermark task */
    const int rc = tvo_mq_post(AWM_QUEUE, O_WRONLY | O_NONBLOCK, msg, len, 1);
    if (rc != 0 && notice)
        span_take(addr, values, true);
    return rc == 0 ? 0 : -1;
}
