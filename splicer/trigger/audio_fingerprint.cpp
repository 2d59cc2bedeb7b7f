#include "audio_fingerprint.h"

#include "afp_end_track.h"
#include "fxp_fft.h"

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

int SHIFT_WINDOW_DUR;

const int gui_log_freq_300_to_6000_Hz[AFP_NUM_BANDS + 1] = {
    300,  319,  340,  361,  384,  408,  433,  461,  490,  521,  553,  588,  625,  665,  707,  751,  798,
    849,  902,  959,  1019, 1084, 1152, 1225, 1302, 1384, 1471, 1564, 1662, 1767, 1878, 1997, 2123, 2256,
    2399, 2550, 2711, 2881, 3063, 3256, 3461, 3680, 3912, 4158, 4420, 4699, 4995, 5310, 5645, 6001};

namespace {

/* Symmetric Hann window, 0 at both ends. */
const float *make_hann()
{
    static float w[AFP_FRAME_LEN];
    const double pi = std::acos(-1.0);
    for (int i = 0; i < AFP_FRAME_LEN; i++)
        w[i] = (float)(0.5 * (1.0 - std::cos(2.0 * pi * i / (AFP_FRAME_LEN - 1))));
    return w;
}

constexpr std::array<uint8_t, 256> make_bits_set()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++)
        t[i] = (uint8_t)((i & 1) + t[i / 2]);
    return t;
}
constexpr std::array<uint8_t, 256> kBitsSet = make_bits_set();

/* Low-pass for decimation by 4, Q15: a0 a1 a2 and b1 b2 (b0 = 32767 is not used). */
constexpr int32_t a_1by4ofFsby2[3] = {3360, 6721, 3360};
constexpr int32_t b_1by4ofFsby2[3] = {32767, -32325, 14640};

void stderr_log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

/* float to int, truncated toward zero; values beyond the int range (never met with the
 * gains in use) saturate instead of being undefined. */
inline int f2i(float v)
{
    if (v != v)
        return 0;
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v < -2147483648.0f)
        return INT32_MIN;
    return (int)v;
}

inline int16_t trunc16(int32_t v) { return (int16_t)(uint16_t)(uint32_t)v; }

/* Number of differing bits between two runs of n words. Built twice on x86-64, with and
 * without the popcnt instruction; the loader picks the one the processor runs. Not under
 * ThreadSanitizer: the loader runs the chooser before the sanitizer's run-time has started. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("popcnt", "default")))
#endif
int differing_bits(const uint16_t *a, const uint16_t *b, int n)
{
    int d = 0, i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        d += __builtin_popcountll(x ^ y);
    }
    for (; i < n; i++) {
        const unsigned v = (unsigned)(a[i] ^ b[i]);
        d += kBitsSet[v & 0xff] + kBitsSet[v >> 8];
    }
    return d;
}

/* The per-call time budget runs on the monotonic clock: a step of the wall clock must neither
 * cut a call short nor let it run on. */
int64_t now_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

void clear_scores(afp_gen_ctx_t *ctx)
{
    for (int s = 0; s < ctx->num_sigs; s++) {
        afp_ref_slot_t *sl = &ctx->slots[s];
        sl->h0 = sl->h1 = sl->h2 = 0;
        sl->peak_score = 0;
        sl->peaked = 0;
        sl->ms_since_peak = 0;
    }
    ctx->num_peaked = 0;
    ctx->best_slot = 0;
}

void clear_candidates(afp_gen_ctx_t *ctx)
{
    for (int s = 0; s < ctx->num_sigs; s++)
        ctx->slots[s].peak_score = 0;
    ctx->num_cand = 0;
}

void fill_ring(afp_gen_ctx_t *ctx)
{
    for (int i = 0; i < 2 * ctx->ring_words; i++)
        ctx->fp_ring[i] = 0x5555;
    ctx->ring_wr = 0;
    ctx->ring_bit = 0;
}

/* Checks the parameters against the fixed buffers before anything is sized from them. */
bool params_fit(const afp_gen_params_t *p, afp_log_fn err)
{
    const char *fn = "audio_fingerprint_init";
    if (p->sample_rate < 4 * 6001 || p->sample_rate > 768000) {
        err("In %s: sample rate %d Hz is not usable: the bands up to 6000 Hz need at least 24004 Hz "
            "(at most 768000 Hz)",
            fn, p->sample_rate);
        return false;
    }
    if (p->channels < 1 || p->channels > 256) {
        err("In %s: %d channels per sample frame is not usable (1 to 256)", fn, p->channels);
        return false;
    }
    if (p->primary_track < 1 || p->primary_track > p->channels) {
        err("In %s: primary track %d is outside the %d values of a sample frame", fn, p->primary_track,
            p->channels);
        return false;
    }
    if (p->stereo && p->primary_track - 1 + p->channels / 2 >= p->channels) {
        err("In %s: stereo monitoring of track %d needs track %d, outside the %d values of a sample frame",
            fn, p->primary_track, p->primary_track + p->channels / 2, p->channels);
        return false;
    }
    if (p->shift < 1) {
        err("In %s: shift window of %d ms is not usable", fn, p->shift);
        return false;
    }
    const int hop = (int)((int64_t)p->shift * (p->sample_rate / AFP_DECIMATION) / 1000);
    if (hop < 1 || hop > AFP_FRAME_LEN) {
        err("In %s: shift window of %d ms is %d decimated samples, outside 1 to %d", fn, p->shift, hop,
            AFP_FRAME_LEN);
        return false;
    }
    if (p->match_duration < p->shift) {
        err("In %s: match duration of %d ms is shorter than the %d ms shift window", fn, p->match_duration,
            p->shift);
        return false;
    }
    const int64_t words = 3 * (int64_t)(p->match_duration / p->shift);
    const int64_t ring = 3 * (int64_t)(AFP_RING_SPAN_MS / p->shift);
    if (words > AFP_MAX_REF_WORDS || words > ring) {
        err("In %s: match duration %d ms with a shift window of %d ms needs %lld reference words per "
            "signature, more than the %d a slot holds: configuration refused",
            fn, p->match_duration, p->shift, (long long)words, words > ring ? (int)ring : AFP_MAX_REF_WORDS);
        return false;
    }
    return true;
}

/* Decimated samples in, one fingerprint frame (three ring words) out. */
void make_frame(afp_gen_ctx_t *ctx)
{
    const int16_t *x = ctx->dwn_sampled_aud + ctx->rd_pos;
    int peak = 0;
    for (int i = 0; i < AFP_FRAME_LEN; i++) {
        const int a = x[i] < 0 ? -(int)x[i] : (int)x[i];
        if (a > peak)
            peak = a;
    }
    const float g = peak > ctx->low_level_th ? (float)(AFP_TARGET_PEAK / (double)peak) : 0.0f;
    int32_t *in = ctx->fft_buf;
    const float *hann = gkd_hanning_win_1024;
    for (int i = 0; i < AFP_FRAME_LEN; i++)
        in[i] = (int32_t)((uint32_t)f2i((float)x[i] * hann[i] * g) << 16);
    FFT(in, AFP_FRAME_LEN);

    ctx->cur_band = 1 - ctx->cur_band;
    float *cur = ctx->band_energy[ctx->cur_band];
    const float *prev = ctx->band_energy[1 - ctx->cur_band];
    for (int b = 0; b < AFP_NUM_BANDS; b++) {
        const int lo = ctx->band_bins[b], hi = ctx->band_bins[b + 1];
        float s = 0.0f;
        for (int k = lo; k < hi; k++) {
            const float re = (float)in[2 * k], im = (float)in[2 * k + 1];
            s += re * re + im * im;
        }
        cur[b] = s / (float)(hi - lo);
    }

    uint16_t w[AFP_WORDS_PER_FRAME] = {0, 0, 0};
    for (int m = 1; m <= AFP_BITS_PER_FRAME; m++) {
        float t = cur[m - 1] + prev[m];
        t = t - prev[m - 1];
        t = t - cur[m];
        if (t > 0.0f)
            w[(m - 1) / 16] |= (uint16_t)(1u << ((m - 1) % 16));
    }
    const int R = ctx->ring_words;
    for (int i = 0; i < AFP_WORDS_PER_FRAME; i++) {
        ctx->fp_ring[ctx->ring_wr] = w[i];
        ctx->fp_ring[ctx->ring_wr + R] = w[i];
        ctx->ring_bit = 0;
        if (++ctx->ring_wr == R)
            ctx->ring_wr = 0;
    }
}

int pending_ms(const afp_gen_ctx_t *ctx)
{
    return (int)((int64_t)(ctx->wr_pos - ctx->rd_pos) * AFP_DECIMATION * 1000 / ctx->params.sample_rate);
}

void copy_text(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* Compares the newest match window with every registered reference; returns 1 on a detection. */
int match_step(afp_gen_ctx_t *ctx, afp_detect_result_t *out)
{
    const int L = ctx->L;
    const int R = ctx->ring_words;
    const uint16_t *window = ctx->fp_ring + (ctx->ring_wr - L + R) % R;
    const int shift = ctx->params.shift;
    for (int s = 0; s < ctx->num_sigs; s++) {
        afp_ref_slot_t *sl = &ctx->slots[s];
        sl->h2 = sl->h1;
        sl->h1 = sl->h0;
        if (sl->search) {
            const int score = 16 * L - differing_bits(window, sl->ref_words, L);
            if (score > ctx->log_th)
                ctx->info_log("AFP HAMMING_VAL = %d SigId = %s", score, sl->sigid);
            sl->h0 = score;
        } else {
            sl->h0 = 0;
        }
        if (!sl->peaked) {
            if (sl->h1 >= ctx->peak_th && sl->h1 >= sl->h2 && sl->h1 >= sl->h0 &&
                (sl->h1 - sl->h2 > ctx->rise_th || sl->h1 - sl->h0 > ctx->rise_th || sl->h1 > ctx->strong_peak_th)) {
                ctx->info_log("AFP peak det vals = %d %d %d %s", sl->h2, sl->h1, sl->h0, sl->sigid);
                sl->peak_score = sl->h1;
                sl->peaked = 1;
                sl->ms_since_peak = 0;
                ctx->peaked[ctx->num_peaked++] = s;
                /* Candidates pile up until the detector clears them; never past the list. */
                if (ctx->num_cand < AFP_MAX_SIGS)
                    ctx->cand[ctx->num_cand++] = s;
                if (sl->peak_score >= ctx->slots[ctx->best_slot].peak_score)
                    ctx->best_slot = s;
            }
        } else {
            sl->ms_since_peak += shift;
            if (sl->h1 > sl->peak_score + (int)(sl->peak_score * 0.05)) {
                sl->peak_score = sl->h1;
                sl->ms_since_peak = 0;
                if (sl->peak_score >= ctx->slots[ctx->best_slot].peak_score)
                    ctx->best_slot = s;
            }
        }
    }

    if (ctx->num_peaked > 0 && ctx->slots[ctx->peaked[0]].ms_since_peak >= ctx->peak_wait) {
        const afp_ref_slot_t *b = &ctx->slots[ctx->best_slot];
        out->play_value = b->play_value;
        copy_text(out->sigid, sizeof out->sigid, b->sigid);
        copy_text(out->path, sizeof out->path, b->path);
        out->score = b->peak_score;
        out->duration = b->duration;
        out->awm_noise_seed = b->awm_noise_seed;
        out->low_db_flag = b->low_db_flag;
        const int pending = pending_ms(ctx);
        const int match = ctx->params.match_duration;
        ctx->det_offset_ms = match + b->ms_since_peak + 12 + b->ref_offset;
        out->ms_since_promo_start = ctx->det_offset_ms + pending;
        clear_scores(ctx);
        for (int c = 0; c < ctx->num_cand; c++) {
            afp_ref_slot_t *cs = &ctx->slots[ctx->cand[c]];
            cs->candidate_offset = cs->ref_offset + match + 12 + pending;
        }
        return 1;
    }
    ctx->det_offset_ms += shift;
    return 0;
}

} // namespace

const float *const gkd_hanning_win_1024 = make_hann();
const uint8_t BitsSetTable256[256] = {
#define B(k) kBitsSet[k]
#define B8(k) B(k), B(k + 1), B(k + 2), B(k + 3), B(k + 4), B(k + 5), B(k + 6), B(k + 7)
#define B64(k) B8(k), B8(k + 8), B8(k + 16), B8(k + 24), B8(k + 32), B8(k + 40), B8(k + 48), B8(k + 56)
    B64(0), B64(64), B64(128), B64(192)
#undef B64
#undef B8
#undef B
};

float afp_peak_wait_factor(int match_duration)
{
    return (float)(AFP_MAX_MATCH_DURATION - match_duration) / match_duration;
}

downsampler_t *downsample_init(const downsample_params_t *params)
{
    downsampler_t *p = (downsampler_t *)calloc(1, sizeof *p);
    if (!p) {
        printf("malloc failed in %s\n", __func__);
        return nullptr;
    }
    p->decimation = params->decimation;
    p->sample_rate = params->sample_rate;
    p->stereo = params->stereo;
    p->channels = params->channels;
    p->primary_track = params->primary_track;
    p->block_peak = -1;
    return p;
}

void downsample_deinit(downsampler_t *p) { free(p); }

int downsample_process(downsampler_t *p, const int16_t *in, int frames, float gain, int16_t *out, int *block_peak)
{
    const int ch = p->channels;
    const int pi = p->primary_track - 1;
    const int partner = pi + ch / 2;
    const int32_t a0 = a_1by4ofFsby2[0], a1 = a_1by4ofFsby2[1], a2 = a_1by4ofFsby2[2];
    const int32_t b1 = b_1by4ofFsby2[1], b2 = b_1by4ofFsby2[2];
    int32_t x1 = p->x1, x2 = p->x2, y1 = p->y1, y2 = p->y2;
    int phase = p->phase;
    int peak = -1, n = 0;
    for (int f = 0; f < frames; f++) {
        const int16_t *v = in + (size_t)f * ch;
        const int32_t x = p->stereo ? (v[pi] >> 1) + (v[partner] >> 1) : v[pi];
        /* 32-bit accumulator: wraps as on the target. */
        const int64_t acc = (int64_t)a0 * x + (int64_t)a1 * x1 + (int64_t)a2 * x2 - (int64_t)b1 * y1 - (int64_t)b2 * y2;
        const int32_t y = (int32_t)(uint32_t)(uint64_t)acc >> 15;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        if (++phase == p->decimation) {
            phase = 0;
            out[n++] = trunc16(f2i((float)y * gain));
            const int16_t y16 = trunc16(y);
            const int a = y16 < 0 ? -(int)y16 : (int)y16;
            if (a > peak)
                peak = a;
        }
    }
    p->x1 = x1, p->x2 = x2, p->y1 = y1, p->y2 = y2;
    p->phase = phase;
    p->block_peak = peak;
    if (block_peak)
        *block_peak = peak;
    return n;
}

afp_gen_ctx_t *audio_fingerprint_init(const afp_gen_params_t *params)
{
    afp_log_fn err = params->err_log ? params->err_log : stderr_log;
    afp_log_fn info = params->info_log ? params->info_log : stderr_log;
    if (!params_fit(params, err)) {
        printf("audio_fingerprint_init function failed\n");
        return nullptr;
    }
    afp_gen_ctx_t *ctx = (afp_gen_ctx_t *)calloc(1, sizeof *ctx);
    if (!ctx) {
        printf("malloc failed in %s\n", __func__);
        printf("audio_fingerprint_init function failed\n");
        return nullptr;
    }
    ctx->params = *params;
    ctx->err_log = err;
    ctx->info_log = info;
    copy_text(ctx->version, sizeof ctx->version, params->version);
    ctx->primary_track = params->primary_track;
    memcpy(ctx->track_sig_map, params->track_sig_map, sizeof ctx->track_sig_map);

    const int rate = params->sample_rate;
    const int shift = params->shift;
    SHIFT_WINDOW_DUR = shift;
    info("In %s: Setting SHIFT_WINDOW_DUR = %d", __func__, shift);

    ctx->W = params->match_duration / shift;
    ctx->L = 3 * ctx->W;
    ctx->hop = shift * (rate / AFP_DECIMATION) / 1000;
    ctx->strong_peak_th = ctx->L * 1552 / 100;
    ctx->peak_th = ctx->L * 1024 / 100;
    ctx->track_low_th = ctx->L * 912 / 100;
    ctx->log_th = ctx->L * 960 / 100;
    ctx->rise_th = (int)((float)(16 * ctx->L) * 0.0003125);
    ctx->low_level_th = params->lowdb_pulldown ? AFP_LOW_LEVEL_PEAK : 0;
    ctx->peak_wait = f2i((float)params->match_duration * params->peak_wait_factor);
    ctx->frame_ms = AFP_DECIMATION * 1024000 / rate;

    ctx->capacity = rate * 8 / AFP_DECIMATION;
    ctx->dwn_sampled_aud = (int16_t *)calloc((size_t)ctx->capacity + AFP_FRAME_LEN, sizeof(int16_t));
    ctx->fft_buf = (int32_t *)calloc(4 * AFP_FRAME_LEN, sizeof(int32_t));
    ctx->ring_words = 3 * (AFP_RING_SPAN_MS / shift);
    ctx->fp_ring = (uint16_t *)calloc(2 * (size_t)ctx->ring_words, sizeof(uint16_t));
    ctx->slots = (afp_ref_slot_t *)calloc(AFP_MAX_SIGS, sizeof(afp_ref_slot_t));
    const downsample_params_t dp = {AFP_DECIMATION, rate, params->stereo, params->channels,
                                    params->primary_track};
    const int gparams[2] = {rate, -1};
    bool ok = false;
    if (!ctx->dwn_sampled_aud)
        printf("malloc for dwn_sampled_aud failed in %s\n", __func__);
    else if (!ctx->fft_buf || !ctx->fp_ring || !ctx->slots)
        printf("malloc for aud_fp_ctxt->gen_afp failed\n");
    else if (!(ctx->dwn = downsample_init(&dp)) || !(ctx->gain_est = gain_estimator_init(gparams)))
        printf("malloc failed in %s\n", __func__);
    else
        ok = true;
    if (!ok) {
        audio_fingerprint_deinit(ctx);
        printf("audio_fingerprint_init function failed\n");
        return nullptr;
    }

    ctx->cur_band = 1;
    for (int k = 0; k <= AFP_NUM_BANDS; k++)
        ctx->band_bins[k] = gui_log_freq_300_to_6000_Hz[k] * AFP_FRAME_LEN / (rate / AFP_DECIMATION);
    fill_ring(ctx);
    return ctx;
}

void audio_fingerprint_deinit(afp_gen_ctx_t *ctx)
{
    if (!ctx)
        return;
    afp_end_detect_release(ctx);
    free(ctx->dwn_sampled_aud);
    free(ctx->fft_buf);
    free(ctx->fp_ring);
    free(ctx->slots);
    downsample_deinit(ctx->dwn);
    gain_estimator_deinit(ctx->gain_est);
    free(ctx);
}

int audio_fingerprint_gen(afp_gen_ctx_t *ctx, const int16_t *samples, int count, int *detected, int mode,
                          afp_detect_result_t *out)
{
    *detected = 0;
    const int64_t start = now_us();

    /* Intake: a frame is `channels` 16-bit values, whatever the track type. */
    const float gain = ctx->gain_est ? ge_get_curr_gain(ctx->gain_est) : 1.0f;
    const int frames = count > 0 ? count / ctx->params.channels : 0;
    const int room = (frames + 4) / 4;
    int block_peak = -1;
    if (ctx->wr_pos + room >= ctx->capacity) {
        const int unread = ctx->wr_pos - ctx->rd_pos;
        memmove(ctx->dwn_sampled_aud, ctx->dwn_sampled_aud + ctx->rd_pos, (size_t)unread * sizeof(int16_t));
        ctx->wr_pos = unread;
        ctx->rd_pos = 0;
    }
    if (ctx->wr_pos + room < ctx->capacity)
        ctx->wr_pos += downsample_process(ctx->dwn, samples, frames, gain, ctx->dwn_sampled_aud + ctx->wr_pos,
                                          &block_peak);
    else
        ctx->err_log("LOSING samples because of no space to write the pcm samples into");
    if (ctx->gain_est)
        gain_estimator_register_peak_in_block(ctx->gain_est, block_peak, frames);

    while (ctx->wr_pos - ctx->rd_pos > AFP_FRAME_LEN) {
        make_frame(ctx);
        ctx->rd_pos += ctx->hop;
        if (mode == AFP_MODE_TRACK) {
            if (ctx->end_step) {
                int ended = 0, offset = 0, played = 0;
                ctx->end_step(ctx, &ended, &offset, &played);
                copy_text(out->sigid, sizeof out->sigid, ctx->end_sigid);
                if (ended) {
                    out->offset_from_end = offset + pending_ms(ctx);
                    out->played_duration = played;
                    out->duration = ctx->end_duration;
                    *detected = 1;
                    return 0;
                }
            }
        } else if (match_step(ctx, out)) {
            *detected = 1;
        }
        if (now_us() - start > AFP_CALL_BUDGET_US)
            break;
    }
    return 0;
}

int audio_fingerprint_reset_state(afp_gen_ctx_t *ctx, int clear_history)
{
    clear_scores(ctx);
    if (clear_history) {
        fill_ring(ctx);
        ctx->rd_pos = ctx->wr_pos = 0;
    }
    return 0;
}

void audio_fingerprint_unregister_ref_sigs(afp_gen_ctx_t *ctx) { ctx->num_sigs = 0; }

int audio_fingerprint_set_all_sigids_search(afp_gen_ctx_t *ctx)
{
    for (int s = 0; s < ctx->num_sigs; s++)
        ctx->slots[s].search = 1;
    return 0;
}

int audio_fingerprint_set_sigids_to_search(afp_gen_ctx_t *ctx, int n, const afp_sigid_play_t *list)
{
    for (int s = 0; s < ctx->num_sigs; s++) {
        afp_ref_slot_t *sl = &ctx->slots[s];
        sl->search = 0;
        for (int i = 0; i < n; i++) {
            if (list[i].sigid && strcmp(sl->sigid, list[i].sigid) == 0) {
                sl->search = 1;
                sl->play_value = list[i].play_value;
                break;
            }
        }
    }
    return 0;
}

void afp_get_candidate_match_sig_ids(afp_gen_ctx_t *ctx, int *count, char *buf, int size)
{
    *count = ctx->num_cand;
    if (!buf || size <= 0)
        return;
    size_t used = strnlen(buf, (size_t)size);
    if (used >= (size_t)size) {
        buf[size - 1] = '\0';
        used = (size_t)size - 1;
    }
    /* Whole ids only: one that does not fit ends the list. */
    for (int c = 0; c < ctx->num_cand; c++) {
        const char *id = ctx->slots[ctx->cand[c]].sigid;
        const size_t n = strlen(id) + 1;
        if (used + n >= (size_t)size)
            break;
        memcpy(buf + used, id, n - 1);
        buf[used + n - 1] = ' ';
        used += n;
        buf[used] = '\0';
    }
}

int afp_get_promo_info(afp_gen_ctx_t *ctx, const char *id, int *duration, char *path)
{
    int rc = -1;
    for (int c = 0; c < ctx->num_cand; c++) {
        const afp_ref_slot_t *sl = &ctx->slots[ctx->cand[c]];
        if (strcmp(sl->sigid, id) == 0) {
            *duration = sl->duration;
            if (path)
                copy_text(path, AFP_PATH_LEN, sl->path);
            rc = 0;
            break;
        }
    }
    clear_candidates(ctx);
    return rc;
}

int afp_vwm_get_det_promo_details(afp_gen_ctx_t *ctx, int vwm_promo_id, afp_detect_result_t *out)
{
    int rc = -1;
    for (int c = 0; c < ctx->num_cand; c++) {
        const afp_ref_slot_t *sl = &ctx->slots[ctx->cand[c]];
        if (sl->vwm_promo_id == vwm_promo_id) {
            out->play_value = sl->play_value;
            copy_text(out->sigid, sizeof out->sigid, sl->sigid);
            copy_text(out->path, sizeof out->path, sl->path);
            out->duration = sl->duration;
            out->awm_noise_seed = sl->awm_noise_seed;
            out->low_db_flag = sl->low_db_flag;
            out->ms_since_promo_start = sl->candidate_offset;
            out->score = sl->peak_score;
            rc = 0;
            break;
        }
    }
    clear_candidates(ctx);
    return rc;
}

int afp_vwm_reset_vwm_variables(afp_gen_ctx_t *ctx)
{
    clear_candidates(ctx);
    return 0;
}

afp_ref_slot_t *afp_find_slot_by_id(afp_gen_ctx_t *ctx, const char *id)
{
    for (int i = 0; i < ctx->num_by_id; i++) {
        const int s = ctx->by_id[i];
        if (s < ctx->num_sigs && strcmp(ctx->slots[s].sigid, id) == 0)
            return &ctx->slots[s];
    }
    return nullptr;
}
