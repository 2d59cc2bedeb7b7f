/* What the audio decoder (aud_dec.cpp) and the AC-3 pass-through (ac3_aud_dec.cpp) share: the
 * ring of filled output buffers held back until the video reaches their play position, the play
 * position counted in samples, the video clock of the units, the empty buffer that ends a file,
 * and the set-up checks of the two. Internal to player3_auddec; the callers hold their lock. */
#ifndef TVO_AUD_OUT_RING_H
#define TVO_AUD_OUT_RING_H

#include "spotd_bufq.h"
#include "tvo_log.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace aud_out {

/* Wait between two looks for an empty output buffer. */
constexpr int kWaitBufUs = 10 * 1000;

/* Play position of a file's output, in whole seconds and the samples past them. */
struct PlayPos {
    int64_t sec = 0;
    int samples = 0;

    void Advance(int n, int rate)
    {
        samples += n;
        while (samples >= rate) {
            samples -= rate;
            sec++;
        }
    }
    int Ms(int rate) const { return (int)(sec * 1000 + (int64_t)samples * 1000 / rate); }
    void Reset()
    {
        sec = 0;
        samples = 0;
    }
};

/* Output buffers taken from the queue and filled, in order, each with the play position
 * reached after it; they go to the render once the video is past that position. */
template <int N> struct Ring {
    struct Record {
        spotd_buf_t buf;
        int play_ms;
    };
    Record rec[N];
    int rd = 0, n = 0;

    Record &Front() { return rec[rd]; }
    void Put(const spotd_buf_t &b, int play_ms)
    {
        Record &r = rec[(rd + n) % N];
        r.buf = b;
        r.play_ms = play_ms;
        n++;
    }
    void Pop()
    {
        rd = (rd + 1) % N;
        n--;
    }
    /* Gives the buffers still held back to the queue's empty side (a file cut at its end). */
    void Discard(uintptr_t outq)
    {
        while (n > 0) {
            spotd_bufq_put_empty_buf(outq, &rec[rd].buf);
            Pop();
        }
    }
    void Reset() { rd = n = 0; }
    /* Every buffer of `outq` but `spare` is held here, too few to come back for the decoder to
     * take the next unit: the video position, which moves on with that unit, can never reach the
     * front. That is audio that runs further ahead of the pictures than the buffers hold (a file
     * whose start time code lies well before its first picture). The front must go on to the
     * render, ahead of its time, or the parse that feeds both stalls. */
    bool HoldsAll(uintptr_t outq, int spare) const
    {
        return n > 0 && n >= spotd_bufq_get_num_bufs(outq) - spare;
    }
};

/* Milliseconds of `frames` video frames at `frame_rate` frames per 100 s. */
inline int64_t VideoMs(int64_t frames, int frame_rate) { return frames * 100000 / frame_rate; }

/* 1 for 25 frames/s, 2 for 29.97, 3 for 59.94; any other rate aborts (logged). */
inline int RateMode(int vid_frame_rate, const char *cat)
{
    if (vid_frame_rate == 2500)
        return 1;
    if (vid_frame_rate == 2997)
        return 2;
    if (vid_frame_rate == 5994)
        return 3;
    TVO_LOG(cat, 300, "Unknown frames rate ABORTING");
    abort();
}

/* 48 kHz samples of one video frame of a rate mode. */
inline double SamplesPerFrame(int rate_mode) { return rate_mode == 1 ? 1920.0 : rate_mode == 2 ? 1601.6 : 800.8; }

/* An empty output buffer, looked for every 10 ms with the lock let go; `on_wait` runs under the
 * lock before each wait (the pass-through releases bursts there) and is followed by one more
 * look. */
template <typename OnWait> spotd_buf_t TakeEmpty(uintptr_t outq, std::unique_lock<std::mutex> &g, OnWait on_wait)
{
    spotd_buf_t b;
    while (spotd_bufq_get_empty_buf(outq, &b) != 0) {
        on_wait();
        if (spotd_bufq_get_empty_buf(outq, &b) == 0)
            break;
        g.unlock();
        usleep(kWaitBufUs);
        g.lock();
    }
    return b;
}

inline spotd_buf_t TakeEmpty(uintptr_t outq, std::unique_lock<std::mutex> &g)
{
    return TakeEmpty(outq, g, [] {});
}

/* Arms the start-time rule for the next file of decoder `d` (its start_pending, start_ms, eof
 * and lock) and clears the last file's end. */
template <typename Dec> int SetStartTime(Dec *d, unsigned start_ms)
{
    std::lock_guard<std::mutex> g(d->lock);
    d->start_pending = 1;
    d->start_ms = start_ms;
    d->eof.done = 0;
    d->ahead_logged = 0;
    return 0;
}

/* The empty buffer (filled length 0) that tells the render a file has ended. */
inline void PutEndMarker(uintptr_t outq, std::unique_lock<std::mutex> &g)
{
    spotd_buf_t b = TakeEmpty(outq, g);
    b.filled_len = 0;
    b.eos = 0;
    b.time_ms = 0;
    spotd_bufq_put_filled_buf(outq, &b);
}

} // namespace aud_out

#endif
