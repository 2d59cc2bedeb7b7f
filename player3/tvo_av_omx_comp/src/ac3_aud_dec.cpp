#include "ac3_aud_dec.h"

#include "aud_out_ring.h"
#include "spotd_bufq.h"
#include "tvo_log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#define CAT "com.telvo.rova.player3.spotd.tvo_omx_comp"

/* The silence frames, encoded by ffmpeg at build time (gen_ac3_silence.cmake). */
struct ac3_silence_frame {
    int kbps;
    const uint8_t *frame;
    size_t size;
};
extern "C" const struct ac3_silence_frame ac3_silence_frames[];
extern "C" const size_t ac3_silence_frame_count;

namespace {

const int kRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr int kStatusLogMs = 15000;
/* A 48 kHz bit rate to fall back on when a file gave none (no frame before its end). */
constexpr int kDefaultKbps = 192;

struct Ac3Dec {
    int state = 0;
    int sample_rate = 48000;
    int frame_rate = 2500;
    int rate_mode = 1;
    int last_released_ms = 0;
    uintptr_t inq = 0, outq = 0;
    int in_size = 0, out_size = 0;
    int64_t frames_released = 0;
    aud_out::Ring<AC3_AUDDEC_RING_SIZE> ring;
    __ac3_auddec_out_params_t eof{};
    int start_pending = 1;
    int ahead_logged = 0; /* this file's bursts were released ahead of its video */
    unsigned start_ms = 0;
    aud_out::PlayPos pos;
    int frame_size = 0;
    int kbps = 0;
    int new_file = 1;
    double carry = 0;
    int64_t unit_vid_frames = 0; /* of the unit last taken */
    std::mutex lock;
};

/* Process-wide counters (component task only). */
int g_written = 0;
double g_expected = 0, g_actual = 0;
int64_t g_last_status_ms = 0;

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int64_t video_ms(const Ac3Dec *d, int64_t frames) { return aud_out::VideoMs(frames, d->frame_rate); }

void ring_put(Ac3Dec *d, const spotd_buf_t &b, int out_len)
{
    const int samples = out_len / 4;
    g_written += samples;
    d->pos.Advance(samples, d->sample_rate);
    d->ring.Put(b, d->pos.Ms(d->sample_rate));
}

void release_front(Ac3Dec *d)
{
    auto &r = d->ring.Front();
    d->frames_released++;
    d->last_released_ms = r.play_ms;
    if (d->frames_released * AC3_SYNC_FRAME_MS != r.play_ms)
        TVO_LOG(CAT, 300, "Ac3Dec: Not at 32ms boundary %d", r.play_ms);
    spotd_bufq_put_filled_buf(d->outq, &r.buf);
    d->ring.Pop();
}

void release_ahead(Ac3Dec *d, int64_t video_ms)
{
    if (!d->ahead_logged) {
        TVO_LOG(CAT, 300, "Audio runs %d ms ahead of the video, more than the decoder holds: released ahead",
                d->ring.Front().play_ms - (int)video_ms);
        d->ahead_logged = 1;
    }
    release_front(d);
}

void release_before(Ac3Dec *d, int64_t limit_ms)
{
    while (d->ring.n > 0 && d->ring.Front().play_ms < limit_ms)
        release_front(d);
}

/* An empty output buffer, waiting 10 ms at a time with the lock let go; meanwhile the ring
 * goes on releasing up to `limit_ms`, so that bursts held for the video position cannot keep
 * the buffer that is waited for. */
spotd_buf_t take_empty(Ac3Dec *d, std::unique_lock<std::mutex> &g, int64_t limit_ms)
{
    return aud_out::TakeEmpty(d->outq, g, [d, limit_ms] {
        release_before(d, limit_ms);
        if (spotd_bufq_get_num_empty_bufs(d->outq) == 0 && d->ring.HoldsAll(d->outq, 0))
            release_ahead(d, limit_ms);
    });
}

/* Offset of the first sync frame with a valid size code at or after `from`, or -1. */
int find_sync(const uint8_t *p, int len, int from)
{
    for (int i = from; i + 5 <= len; i++)
        if (p[i] == 0x0B && p[i + 1] == 0x77 && ac3_frame_size_from_byte4(p[i + 4]) > 0)
            return i;
    return -1;
}

void put_silence(Ac3Dec *d, spotd_buf_t &b)
{
    if (insert_ac3_silence_frame(d, b.data, d->out_size) != 0)
        memset(b.data, 0, (size_t)d->out_size);
    b.filled_len = d->out_size;
    b.eos = 0;
}

/* Reads the frame size and bit rate of a new file from its first unit; false when the unit has
 * no sync frame (it is dropped). */
bool read_header(Ac3Dec *d, const spotd_buf_t &u)
{
    const int len = std::max(0, u.filled_len);
    int at = find_sync(u.data, len, 0);
    if (at < 0) {
        TVO_LOG(CAT, 300, "Couldn't get AC3 SYNC byte is 0x%x. Unit of %d bytes dropped\n",
                len >= 2 ? (u.data[0] << 8) | u.data[1] : 0, len);
        return false;
    }
    if (at > 0)
        TVO_LOG(CAT, 300, "AC3 sync word found %d bytes into the unit", at);
    d->frame_size = ac3_frame_size_from_byte4(u.data[at + 4]);
    d->kbps = d->frame_size / 4;
    TVO_LOG(CAT, 700, "========= NEW FILE");
    return true;
}

void close_file(Ac3Dec *d, std::unique_lock<std::mutex> &g, __ac3_auddec_out_params_t *out)
{
    TVO_LOG(CAT, 700, "auddec_handle_eos ==================");
    d->new_file = 1;
    spotd_buf_t marker;
    spotd_bufq_get_filled_buf(d->inq, &marker);
    const int64_t nvf = marker.frame_index;
    const int64_t vms = video_ms(d, nvf);
    while (d->ring.n > 0 && d->ring.Front().play_ms <= vms)
        release_front(d);
    d->ring.Discard(d->outq);
    const int tot_aud_ms = (int)(d->frames_released * AC3_SYNC_FRAME_MS);
    if (vms < d->last_released_ms) {
        TVO_LOG(CAT, 600, "AUDDEC_EOS:nvf=%lld, tot_aud_ms=%d, tot_vid_ms=%d, sil_at_end=%d", (long long)nvf, tot_aud_ms,
                (int)vms, 0);
    } else {
        const double spf = aud_out::SamplesPerFrame(d->rate_mode);
        const double t = (double)nvf * spf + d->carry;
        const int64_t n = (int64_t)t;
        const int64_t sync_frames = n / AC3_SYNC_FRAME_SAMPLES;
        d->carry = (double)(n % AC3_SYNC_FRAME_SAMPLES) + (t - (double)n);
        TVO_LOG(CAT, 600, "actual_sync_frame_dur=%lf sync_frame_dur=%lld, carry=%lf", t / AC3_SYNC_FRAME_SAMPLES,
                (long long)sync_frames, d->carry);
        g_expected += (double)nvf * spf;
        g_actual += (double)(sync_frames * AC3_SYNC_FRAME_SAMPLES);
        if ((g_expected - g_actual) / 48 > AC3_SYNC_FRAME_MS)
            TVO_LOG(CAT, 300, "Ac3Dec: Can cause Avsync error [%lld %lld]", (long long)g_expected, (long long)g_actual);
        const int add = (int)(sync_frames - d->frames_released);
        d->last_released_ms = (int)(sync_frames * AC3_SYNC_FRAME_MS);
        TVO_LOG(CAT, 600, "AUDDEC_EOS:nvf=%lld, tot_aud_ms=%d, tot_vid_ms=%d, sil_at_end=%d, rem_audio_frame=%f",
                (long long)nvf, tot_aud_ms, (int)vms, add > 0 ? add * AC3_SYNC_FRAME_MS : 0, d->carry);
        TVO_LOG(CAT, 600, "AUDDEC_EOS:curr_num_sync_frames_output=%lld num_silence_pkts_to_add=%d tot=%d",
                (long long)d->frames_released, add, (int)sync_frames);
        for (int i = 0; i < add; i++) {
            spotd_buf_t b = take_empty(d, g, 0);
            put_silence(d, b);
            d->frames_released++;
            b.time_ms = (int)(d->frames_released * AC3_SYNC_FRAME_MS);
            spotd_bufq_put_filled_buf(d->outq, &b);
            TVO_LOG(CAT, 600, "AUDDEC_EOS:num_silence_pkts_to_add=%d nf=%d", add - i,
                    spotd_bufq_get_num_filled_bufs(d->outq));
        }
    }
    d->eof.done = 1;
    d->eof.num_vid_frames = nvf;
    d->eof.last_play_ms = d->last_released_ms;
    d->eof.tot_vid_ms = (int)vms;
    d->eof.frames_released = d->frames_released;
    spotd_bufq_put_empty_buf(d->inq, &marker);
    d->pos.Reset();
    d->frames_released = 0;
    d->last_released_ms = 0;
    g_written = 0;
    d->ring.Reset();
    *out = d->eof;
    aud_out::PutEndMarker(d->outq, g);
}

/* Wraps the sync frames of one unit into bursts in the ring. */
void walk_unit(Ac3Dec *d, std::unique_lock<std::mutex> &g, const spotd_buf_t &u)
{
    const int len = std::max(0, u.filled_len);
    const int64_t limit = video_ms(d, u.frame_index);
    int k = 0;
    for (int at = find_sync(u.data, len, 0); at >= 0; at = find_sync(u.data, len, at)) {
        const int size = ac3_frame_size_from_byte4(u.data[at + 4]);
        if (at + size > len)
            break; /* a frame cut at the unit's end */
        const int t = u.time_ms + AC3_SYNC_FRAME_MS * k;
        k++;
        if (d->start_pending) {
            TVO_LOG(CAT, 600, "auddec_start_process: %d %d", t, (int)d->start_ms);
            if ((int64_t)(uint32_t)t < (int64_t)d->start_ms) {
                at += size;
                continue;
            }
            d->start_pending = 0;
            if ((int64_t)(uint32_t)t > (int64_t)d->start_ms) {
                const double gap = (double)((int64_t)(uint32_t)t - (int64_t)d->start_ms);
                const int n = (int)((gap * 48.0 + d->carry) / AC3_SYNC_FRAME_SAMPLES);
                TVO_LOG(CAT, 600, "AC3DEC_START_FILE: num_silence_pkts_to_add=%d, gap=%f", n, gap);
                for (int i = 0; i < n; i++) {
                    spotd_buf_t b = take_empty(d, g, limit);
                    put_silence(d, b);
                    b.time_ms = t;
                    ring_put(d, b, d->out_size);
                }
            }
        }
        spotd_buf_t b = take_empty(d, g, limit);
        if (ConvertAc3ToAes3(u.data + at, size, b.data, d->out_size) != 0)
            TVO_LOG(CAT, 300, "AC3 frame of %d bytes does not fit a burst of %d bytes", size, d->out_size);
        b.filled_len = d->out_size;
        b.eos = 0;
        b.time_ms = t;
        ring_put(d, b, d->out_size);
        at += size;
    }
}

} // namespace

int ac3_frame_size_from_byte4(unsigned char byte4)
{
    const int fscod = byte4 >> 6, code = byte4 & 0x3F;
    if (fscod == 3 || code > 37)
        return 0;
    const int rate = kRates[code / 2];
    int words;
    if (fscod == 0)
        words = rate * 2;
    else if (fscod == 2)
        words = rate * 3;
    else
        words = rate * 96000 / 44100 + (code & 1);
    return words * 2;
}

const unsigned char *ac3_silence_frame_for_rate(int kbps, size_t *size)
{
    for (size_t i = 0; i < ac3_silence_frame_count; i++)
        if (ac3_silence_frames[i].kbps == kbps) {
            *size = ac3_silence_frames[i].size;
            return ac3_silence_frames[i].frame;
        }
    *size = 0;
    return nullptr;
}

int ConvertAc3ToAes3(const unsigned char *frame, int frame_len, unsigned char *out, int out_len)
{
    memset(out, 0, (size_t)std::max(0, out_len));
    if (frame_len < 0 || out_len < 8 || frame_len > out_len - 8)
        return -1;
    const unsigned bits = (unsigned)frame_len * 8;
    const uint16_t pre[4] = {0xF872, 0x4E1F, 0x0001, (uint16_t)bits};
    for (int i = 0; i < 4; i++) {
        out[2 * i] = (unsigned char)(pre[i] & 0xFF);
        out[2 * i + 1] = (unsigned char)(pre[i] >> 8);
    }
    for (int i = 0; i + 1 < frame_len; i += 2) {
        out[8 + i] = frame[i + 1];
        out[8 + i + 1] = frame[i];
    }
    if (frame_len & 1)
        out[8 + frame_len] = frame[frame_len - 1]; /* high byte of the last word */
    return 0;
}

int insert_ac3_silence_frame(void *h, unsigned char *out, int out_len)
{
    auto *d = static_cast<Ac3Dec *>(h);
    int kbps = d->kbps;
    size_t size = 0;
    const unsigned char *f = ac3_silence_frame_for_rate(kbps, &size);
    if (!f) {
        TVO_LOG(CAT, 300, "AC3 bitrate %d Kbps has no silence frame; %d Kbps used", kbps, kDefaultKbps);
        f = ac3_silence_frame_for_rate(kDefaultKbps, &size);
    }
    return ConvertAc3ToAes3(f, (int)size, out, out_len);
}

void *ac3_auddec_init(__ac3_auddec_init_params_t *p)
{
    Ac3Dec *d = new (std::nothrow) Ac3Dec;
    if (!d) {
        TVO_LOG(CAT, 0, "Error allocating adec!");
        abort();
    }
    d->sample_rate = p->sample_rate > 0 ? p->sample_rate : 48000;
    d->in_size = p->inp_buf_size;
    d->out_size = p->out_buf_size;
    d->frame_rate = p->vid_frame_rate;
    d->rate_mode = aud_out::RateMode(p->vid_frame_rate, CAT);
    d->inq = spotd_bufq_init_with_buf_malloc((unsigned)p->num_inp_bufs, (unsigned)p->inp_buf_size, "AUDDEC_INPUT");
    if (p->num_out_bufs > AC3_AUDDEC_RING_SIZE) {
        TVO_LOG(CAT, 300, "Auddec num buffers in output bufq is GREATER than max internal Q SIZE. ABORTING");
        abort();
    }
    d->outq = spotd_bufq_init_with_buf_malloc((unsigned)p->num_out_bufs, (unsigned)p->out_buf_size, "AUDDEC_OUTPUT");
    if (!d->inq || !d->outq) {
        TVO_LOG(CAT, 0, "Auddec buffer queues cannot be created. ABORTING");
        abort();
    }
    d->new_file = 1;
    return d;
}

int ac3_auddec_start(void *h)
{
    auto *d = static_cast<Ac3Dec *>(h);
    std::lock_guard<std::mutex> g(d->lock);
    TVO_LOG(CAT, 600, "State to execute");
    d->pos.Reset();
    d->frames_released = 0;
    d->state = 1;
    return 0;
}

int ac3_auddec_omx_comp_process(void *h, __ac3_auddec_out_params_t *out)
{
    auto *d = static_cast<Ac3Dec *>(h);
    std::unique_lock<std::mutex> g(d->lock);
    memset(out, 0, sizeof *out);
    out->frames_released = d->frames_released;
    const int64_t now = now_ms();
    if (now - g_last_status_ms >= kStatusLogMs) {
        g_last_status_ms = now;
        TVO_LOG(CAT, 600, "Aud Nf written=%d, nf=%d, ne=%d", g_written, spotd_bufq_get_num_filled_bufs(d->inq),
                spotd_bufq_get_num_empty_bufs(d->outq));
    }
    while (spotd_bufq_get_num_filled_bufs(d->inq) > 0 &&
           (spotd_bufq_get_num_empty_bufs(d->outq) > 0 || d->ring.HoldsAll(d->outq, 0))) {
        spotd_buf_t u;
        if (spotd_bufq_peek_next_filled_buf(d->inq, &u) != 0)
            break;
        const bool marker = u.eos && u.filled_len == 0;
        if (marker) {
            if (d->kbps == 0)
                d->kbps = kDefaultKbps; /* a file without frames still gets its silence */
            close_file(d, g, out);
            break; /* the component gives the next file its start time first */
        }
        if (d->new_file) {
            if (!read_header(d, u)) {
                spotd_bufq_get_filled_buf(d->inq, &u);
                spotd_bufq_put_empty_buf(d->inq, &u);
                continue;
            }
            d->new_file = 0;
        }
        const int frames = d->frame_size > 0 ? std::max(0, u.filled_len) / d->frame_size : 0;
        if (frames + 2 >= spotd_bufq_get_num_empty_bufs(d->outq)) {
            if (!d->ring.HoldsAll(d->outq, frames + 2))
                break; /* wait for the render to give buffers back */
            release_ahead(d, video_ms(d, d->unit_vid_frames));
            continue;
        }
        spotd_bufq_get_filled_buf(d->inq, &u);
        walk_unit(d, g, u);
        d->unit_vid_frames = u.frame_index;
        spotd_bufq_put_empty_buf(d->inq, &u);
        spotd_buf_t next;
        int64_t vf = spotd_bufq_peek_next_filled_buf(d->inq, &next) == 0 ? next.frame_index : d->unit_vid_frames;
        release_before(d, video_ms(d, vf));
    }
    if (!out->done)
        out->frames_released = d->frames_released;
    return 0;
}

int ac3_auddec_omx_comp_set_start_time_of_newfile(void *h, unsigned start_ms)
{
    return aud_out::SetStartTime(static_cast<Ac3Dec *>(h), start_ms);
}

int ac3_auddec_omx_comp_check_inp_avail(void *h)
{
    auto *d = static_cast<Ac3Dec *>(h);
    return spotd_bufq_get_num_filled_bufs(d->inq);
}

int ac3_auddec_get_inp_out_bufq_hndls(void *h, uintptr_t *in, uintptr_t *out)
{
    auto *d = static_cast<Ac3Dec *>(h);
    *in = d->inq;
    *out = d->outq;
    return 0;
}

/* Frees the queues and the state, as the PCM decoder's deinit does: the engine can be torn
 * down and built again in one process. */
int ac3_auddec_deinit(void *h)
{
    auto *d = static_cast<Ac3Dec *>(h);
    if (!d)
        return 0;
    spotd_bufq_deinit_with_buf_malloc(d->inq);
    spotd_bufq_deinit_with_buf_malloc(d->outq);
    delete d;
    return 0;
}
void ac3_adp_set_alc_params(unsigned, int, unsigned) {}
void ac3_adp_set_nw_pcm_level(int) {}
