/* Promo end tracking. The reference of the tracked promo is streamed from its signature file
 * into a linear buffer that is compacted when full; the tracking window (1200 ms) of the live
 * fingerprint ring is compared with the same stretch of the reference once per frame. When
 * the match breaks down the end is placed where the first half of the window still matched
 * best against the second, i.e. where the end sat in the middle of the window. */
#include "afp_end_track.h"
#include "tvo_path.h"

#include <cstdlib>
#include <cstring>

const uint16_t g_rand_fp_vals[AFP_TRACK_NOISE_WORDS] = {44739, 55493, 31844, 15296, 31092, 7758,
                                                        14189, 55864, 45995, 39462, 6880,  38888,
                                                        61492, 34877, 52434, 44467, 55941, 18352};

namespace {

/* Realignment tries at most this many frames either side of the current position. */
constexpr int kMaxRealignFrames = 4;
constexpr int kBadFramesToEnd = 5;
constexpr int kMaxRise = 20;

inline int bits_equal(uint16_t a, uint16_t b)
{
    const unsigned v = (unsigned)(a ^ b);
    return 16 - BitsSetTable256[v & 0xff] - BitsSetTable256[v >> 8];
}

afp_end_track_t *state(afp_gen_ctx_t *gen) { return (afp_end_track_t *)gen->end_state; }

void copy_text(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* Three words of the file; false at its end (a partial frame counts as the end). */
bool read_frame(FILE *f, uint16_t w[3])
{
    for (int i = 0; i < 3; i++)
        if (afp_read_sig_word(f, &w[i]) != 1)
            return false;
    return true;
}

/* Frames of the live promo since the reference's first frame, at `ms` from the promo start. */
inline int ref_frames(const afp_end_track_t *t, int ms, int shift)
{
    const int d = ms - t->ref_offset_ms;
    return d > 0 ? d / shift : 0;
}

int compare_window(afp_gen_ctx_t *gen, afp_end_track_t *t, int ref_index, int *first, int *second, int *total)
{
    return compute_hamming_distance_bet_bufs(t->ref_buf, ref_index, t->ref_wr, gen->fp_ring, t->gen_rd,
                                             gen->ring_words, t->win_words, first, second, total);
}

/* Keeps the reference filled past the window by the reach of a realignment, from the file
 * and, after its end, from the noise words. */
void refill(afp_end_track_t *t)
{
    while (t->ref_wr - t->ref_rd <= t->win_words + 3 * kMaxRealignFrames) {
        if (t->ref_wr + 3 > AFP_TRACK_REF_WORDS) {
            const int from = t->ref_rd > AFP_TRACK_KEEP_BEHIND ? t->ref_rd - AFP_TRACK_KEEP_BEHIND : 0;
            memmove(t->ref_buf, t->ref_buf + from, (size_t)(t->ref_wr - from) * sizeof t->ref_buf[0]);
            t->ref_wr -= from;
            t->ref_rd -= from;
        }
        uint16_t w[3];
        if (!t->ref_file || !read_frame(t->ref_file, w)) {
            if (t->ref_file) {
                fclose(t->ref_file);
                t->ref_file = nullptr;
            }
            for (int i = 0; i < 3; i++)
                w[i] = g_rand_fp_vals[t->noise_idx + i];
            t->noise_idx = (t->noise_idx + 3) % AFP_TRACK_NOISE_WORDS;
        }
        memcpy(t->ref_buf + t->ref_wr, w, sizeof w);
        t->ref_wr += 3;
    }
}

} // namespace

int compute_hamming_distance_bet_bufs(const uint16_t *ref, int ref_index, int ref_size, const uint16_t *ring,
                                      int ring_index, int ring_size, int words, int *first, int *second,
                                      int *total)
{
    if (ref_index < 0 || words < 0 || ref_index + words > ref_size || ring_size <= 0)
        return -1;
    const int h = words / 2;
    int f = 0, s = 0;
    int r = ((ring_index % ring_size) + ring_size) % ring_size;
    for (int i = 0; i < 2 * h; i++) {
        const int m = bits_equal(ref[ref_index + i], ring[r]);
        if (i < h)
            f += m;
        else
            s += m;
        if (++r == ring_size)
            r = 0;
    }
    *first = f;
    *second = s;
    *total = f + s;
    return 0;
}

int64_t afp_frames_to_ms(int64_t frames, int sample_rate)
{
    return sample_rate > 0 ? frames * 1000 / sample_rate : 0;
}

afp_end_track_t *afp_end_track_state(afp_gen_ctx_t *gen) { return state(gen); }

void afp_end_detect_stop(afp_gen_ctx_t *gen)
{
    gen->end_step = nullptr;
    afp_end_track_t *t = state(gen);
    if (!t)
        return;
    t->ref_rd = t->ref_wr = 0;
    t->gen_rd = 0;
    t->active = 0;
    if (t->ref_file) {
        fclose(t->ref_file);
        t->ref_file = nullptr;
    }
}

void afp_end_detect_release(afp_gen_ctx_t *gen)
{
    afp_end_detect_stop(gen);
    free(gen->end_state);
    gen->end_state = nullptr;
}

int afp_end_detect_start(afp_gen_ctx_t *gen, const char *id, const char *path, int ms)
{
    /* The slot's path names the file its words and file position came from: for a signature
     * kept as an index file that is the track's reference file, which the caller's path need
     * not be. */
    (void)path;
    afp_ref_slot_t *slot = afp_find_slot_by_id(gen, id);
    if (!slot) {
        gen->err_log("AFP_TRACK: Could not get ref info MAP. IMPOSSIBL. ABORTING");
        abort();
    }
    afp_end_detect_stop(gen);
    const int shift = gen->params.shift;
    const int T = AFP_TRACK_WINDOW_MS / shift;
    /* The window, the words kept behind it and the realignment reach must fit the buffer. */
    if (T <= 0 || 3 * T + AFP_TRACK_KEEP_BEHIND + 6 * kMaxRealignFrames + 3 > AFP_TRACK_REF_WORDS) {
        gen->err_log("AFP_TRACK: a shift of %d ms does not fit the tracking buffer in %s", shift,
                     "afp_end_detect_start");
        return -3;
    }
    FILE *f = fopen(tvo::path(slot->path).c_str(), "r");
    if (!f) {
        gen->err_log("AFP_TRACK: Unable to open %s in %s\n", slot->path, "afp_end_detect_start");
        return -1;
    }
    if (!gen->end_state) {
        gen->end_state = calloc(1, sizeof(afp_end_track_t));
        if (!gen->end_state) {
            fclose(f);
            gen->err_log("malloc failed in %s", "afp_end_detect_start");
            return -1;
        }
    }
    afp_end_track_t *t = state(gen);
    copy_text(t->sigid, sizeof t->sigid, id);
    gen->info_log("%s:ms_off=%d, det_ms_off=%d", "afp_end_detect_start", ms, gen->det_offset_ms);

    t->T = T;
    t->win_words = 3 * T;
    t->ref_offset_ms = slot->ref_offset;
    /* The reference's words count from its first frame, which lies the reference offset
     * into the promo. */
    const int F = ref_frames(t, gen->det_offset_ms, shift);
    const int N = 3 * F;
    t->consec_realigns = 0;
    t->bad_frames = 0;
    t->since_realign = 16;
    t->tracked_ms = gen->det_offset_ms;
    t->expected_ms = slot->duration;
    t->match_th = 36 * T;
    t->low_th = T * 2736 / 100;

    /* Words before the first compared one (less those kept for realigning backwards) are
     * read past, not stored: far into a promo they would not fit the buffer. */
    const int first_cmp = N > t->win_words ? N - t->win_words : 0;
    const int skip = first_cmp > AFP_TRACK_KEEP_BEHIND ? first_cmp - AFP_TRACK_KEEP_BEHIND : 0;
    const int need = N > slot->num_words ? N : slot->num_words;
    if (fseek(f, slot->file_pos, SEEK_SET) != 0) {
        fclose(f);
        return -2;
    }
    int loaded = 0;
    for (int idx = 0; idx < need; idx += 3) {
        uint16_t w[3];
        if (idx < slot->num_words) {
            memcpy(w, slot->ref_words + idx, sizeof w);
        } else if (!read_frame(f, w)) {
            fclose(f);
            return -2;
        }
        if (idx >= skip) {
            memcpy(t->ref_buf + loaded, w, sizeof w);
            loaded += 3;
        }
    }
    t->ref_file = f;
    t->hist_idx = 0;
    memset(t->hist, 0, sizeof t->hist);
    t->ref_rd = first_cmp - skip;
    t->ref_wr = loaded;
    t->active = 1;
    t->noise_idx = 0;
    const int R = gen->ring_words;
    t->gen_rd = ((gen->ring_wr - 3 * (F < T ? F : T)) % R + R) % R;

    refill(t);
    int first = 0, second = 0, total = 0;
    compare_window(gen, t, t->ref_rd, &first, &second, &total);
    gen->info_log("In %s, init_hamming_val: %d %d %d", "afp_end_detect_start", first, second, total);

    copy_text(gen->end_sigid, sizeof gen->end_sigid, id);
    gen->end_duration = slot->duration;
    gen->end_step = afp_detect_promo_exit;
    return 0;
}

void realign_ref_and_gen_pos(afp_gen_ctx_t *gen, int *first, int *second, int *total, int candidates)
{
    afp_end_track_t *t = state(gen);
    int K = (candidates - 1) / 2;
    if (K > kMaxRealignFrames)
        K = kMaxRealignFrames;
    int best_k = 0, best_f = *first, best_s = *second, best_t = *total;
    bool have = false;
    for (int k = -K; k <= K; k++) {
        int f = *first, s = *second, tot = *total;
        /* Only windows inside the filled part of the buffer are candidates. */
        if (k != 0 && compare_window(gen, t, t->ref_rd + 3 * k, &f, &s, &tot) != 0)
            continue;
        if (!have || tot > best_t) {
            have = true;
            best_k = k;
            best_f = f;
            best_s = s;
            best_t = tot;
        }
    }
    const int diff = best_t > *total ? best_t - *total : *total - best_t;
    if (diff <= t->win_words * 80 / 100)
        return;
    t->ref_rd += 3 * best_k;
    *first = best_f;
    *second = best_s;
    *total = best_t;
}

void afp_detect_promo_exit(afp_gen_ctx_t *gen, int *ended, int *offset_from_end, int *played)
{
    afp_end_track_t *t = state(gen);
    if (!t || !t->active)
        return;
    const int shift = gen->params.shift;
    refill(t);
    if (ref_frames(t, t->tracked_ms, shift) < t->T) {
        t->tracked_ms += shift;
        return;
    }
    int first = 0, second = 0, total = 0;
    compare_window(gen, t, t->ref_rd, &first, &second, &total);
    if (total < t->match_th && t->since_realign > 15) {
        realign_ref_and_gen_pos(gen, &first, &second, &total, t->consec_realigns == 0 ? 9 : 5);
        t->since_realign = 0;
        t->consec_realigns = total < t->low_th ? t->consec_realigns + 1 : 0;
    } else {
        t->consec_realigns = 0;
        t->since_realign++;
    }

    const afp_track_hist_t &prev = t->hist[(t->hist_idx + AFP_TRACK_HISTORY - 1) % AFP_TRACK_HISTORY];
    afp_track_hist_t &h = t->hist[t->hist_idx];
    h.tracked_ms = t->tracked_ms;
    h.total = total;
    h.first = first;
    h.second = second;
    h.diff = first - second;
    h.rise = total - prev.total > kMaxRise ? kMaxRise : total - prev.total;
    t->hist_idx = (t->hist_idx + 1) % AFP_TRACK_HISTORY;

    t->gen_rd = (t->gen_rd + 3) % gen->ring_words;
    t->ref_rd += 3;
    t->tracked_ms += shift;

    if (total < t->low_th && ++t->bad_frames > kBadFramesToEnd) {
        int best = -10000, at = t->tracked_ms;
        for (int i = 1; i <= t->T / 3; i++) {
            const afp_track_hist_t &e = t->hist[(t->hist_idx - i + AFP_TRACK_HISTORY) % AFP_TRACK_HISTORY];
            if (e.diff > best) {
                best = e.diff;
                at = e.tracked_ms;
            }
        }
        int end = at + 40 - AFP_TRACK_WINDOW_MS / 2;
        if (end < t->tracked_ms - AFP_TRACK_WINDOW_MS)
            end = t->tracked_ms - AFP_TRACK_WINDOW_MS;
        *played = end;
        *offset_from_end = t->tracked_ms - end;
        *ended = 1;
        gen->info_log(" %s AFP TRACKING COMPLETE: [%d], total_track: %d, Actual_tracked = %d", t->sigid, total,
                      t->tracked_ms, end);
    }
}
