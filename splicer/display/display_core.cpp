#include "display_core.h"
#include "tvo_time.h"

#include "tvo_dev.h"
#include "tvo_log.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#define DISPLAY_CAT "com.telvo.rova.display_engine"

namespace {

uint64_t now_ms() { return tvo_monotonic_ms(); }

void sleep_ms(unsigned ms)
{
    usleep(ms * 1000);
}

constexpr int kPrimeBuffers = 5;
/* After a failed dequeue no buffer went back, so no composed frame may come: the dequeue is
 * tried again after this long, one frame period of the slowest output. */
constexpr int kDequeueRetryMs = 40;
constexpr int kMaxQueuedInDevice = 9; /* queue ahead while at most this many are held */
constexpr uint64_t kStatusPeriodMs = 10000;

} // namespace

DisplayCore::DisplayCore(TvoBufQ<VideoBufferInfo> *q, int width_, int height_)
    : display_q(q), width(width_), height(height_)
{
    int n = display_q->count_total();
    TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "============= V4L2 buffers = %d", n);
    handle = v4l2_display_init(width, height, n);
    /* buffers rotate over the device's indices, which may be fewer than the queue's records */
    num_bufs = handle ? handle->num_bufs : n;
    in_device.reserve((size_t)n);
    frames_shown = 0;
    next_index = 0;
    first_frame_time = 0;
    last_status_time = 0;
    state = STATE_PRIME;
    if (pthread_create(&thread, nullptr, DisplayCoreTaskWrapper, this) == 0) {
        thread_started = true;
    } else {
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_FATAL, "Cannot start DisplayCoreTask. ABORTING");
        abort();
    }
}

DisplayCore::~DisplayCore()
{
    stop = 1;
    display_q->filled_available.notify_all();
    if (thread_started)
        pthread_join(thread, nullptr);
    v4l2_display_deinit(handle);
}

void *DisplayCore::DisplayCoreTaskWrapper(void *arg)
{
    static_cast<DisplayCore *>(arg)->DisplayCoreTask();
    return nullptr;
}

void DisplayCore::ResetDiplayCore()
{
    state = STATE_RESET;
    /* The core may be waiting for a composed frame that will not come while the display
     * controller is busy resetting: wake it so it sees the new state. */
    display_q->filled_available.notify_all();
    while (state != STATE_IDLE && !stop)
        sleep_ms(5);
}

void DisplayCore::PullDisplayCoreOutofReset()
{
    state = STATE_PRIME;
}

void DisplayCore::LogBufStatus()
{
    TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "V4L2_DISPLAY_Q: f=%d, e=%d, tbf=%d, tbe=%d, t=%d\n",
            display_q->count_filled(), display_q->count_empty(), display_q->count_to_be_filled(),
            display_q->count_to_be_emptied(), display_q->count_total());
}

void DisplayCore::QueueRecord(const VideoBufferInfo *rec)
{
    bool refused = v4l2_put_video_addr(handle, rec->buffer, rec->filled_len, next_index) != 0;
    /* the index advances whether or not the device took the buffer */
    next_index = num_bufs > 0 ? (next_index + 1) % num_bufs : 0;
    in_device.push_back({rec->buffer, refused});
    GiveBackRefused();
}

/* A buffer the device has shown goes back to V4L2_DISPLAY_Q to be filled again. */
void DisplayCore::GiveBackShown(unsigned char *buffer)
{
    for (auto it = in_device.begin(); it != in_device.end(); ++it) {
        if (it->buffer == buffer && !it->refused) {
            in_device.erase(it);
            break;
        }
    }
    VideoBufferInfo back = {buffer, 0, 0};
    display_q->PutEmpty(&back);
    GiveBackRefused();
}

/* A refused buffer never comes back from the device: it goes back to be filled again (its
 * frame is lost) as soon as every buffer handed out before it is back, for V4L2_DISPLAY_Q
 * takes its buffers back in the order it handed them out. */
void DisplayCore::GiveBackRefused()
{
    while (!in_device.empty() && in_device.front().refused) {
        VideoBufferInfo back = {in_device.front().buffer, 0, 0};
        in_device.erase(in_device.begin());
        display_q->PutEmpty(&back);
    }
}

void DisplayCore::DisplayCoreTask()
{
    prctl(PR_SET_NAME, "DisplayCoreTask", 0, 0, 0);
    TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "DisplayCoreTask ThreadId: %d", (int)syscall(SYS_gettid));
    while (!stop) {
        switch (state) {
        case STATE_IDLE:
            sleep_ms(5);
            break;
        case STATE_PRIME:
            PrimeV4l2();
            if (state == STATE_PRIME)
                state = STATE_WAIT;
            break;
        case STATE_WAIT: {
            while (!stop && state == STATE_WAIT && (first_frame_time == 0 || now_ms() < first_frame_time))
                sleep_ms(2);
            if (stop || state != STATE_WAIT)
                break;
            uint64_t t = now_ms();
            TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "First frame TS = %llu curr_time=%llu\n",
                    (unsigned long long)first_frame_time, (unsigned long long)t);
            v4l2_display_stream_on(handle);
            TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "%s: ============== v4l2_display_stream_on %llu", __func__,
                    (unsigned long long)now_ms());
            last_status_time = now_ms();
            int expected = STATE_WAIT;
            state.compare_exchange_strong(expected, STATE_RUN);
            break;
        }
        case STATE_RUN:
            DisplayProcessFrames();
            if (now_ms() - last_status_time > kStatusPeriodMs) {
                LogBufStatus();
                last_status_time = now_ms();
            }
            break;
        case STATE_RESET:
            v4l2_display_stream_off(handle);
            vsync_anchor_ms = 0;
            printf("RESET:: Moving to IDLE\n");
            fflush(stdout);
            next_index = 0;
            in_device.clear(); /* the display controller puts every buffer back */
            state = STATE_IDLE;
            break;
        default:
            sleep_ms(5);
            break;
        }
    }
}

void DisplayCore::PrimeV4l2()
{
    TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "Entering %s %d", "PrimeV4l2", 0);
    /* With fewer display buffers than the priming depth, waiting for more would never end. */
    int want = std::min(kPrimeBuffers, num_bufs > 0 ? num_bufs : 1);
    int primed = 0;
    first_frame_time = 0;
    while (state == STATE_PRIME && !stop && primed < want) {
        VideoBufferInfo *rec = display_q->GetFilled();
        if (!rec) {
            sleep_ms(2);
            continue;
        }
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "In %s: Got a filled buffer", "PrimeV4l2");
        if (primed == 0) {
            first_frame_time = rec->timestamp_ms;
            TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "First frame TS = %llu", (unsigned long long)rec->timestamp_ms);
        }
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "PRIMING: %x %d", (unsigned)(uintptr_t)rec->buffer, primed);
        QueueRecord(rec);
        primed++;
    }
    TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "V4L2 Priming completed. Num buffers = %d/%d", kPrimeBuffers, primed);
}

/* Waits for the device to have a shown buffer ready, looking at the stop flag and the state
 * between short waits, so a reset or shutdown never hangs in the dequeue. */
bool DisplayCore::WaitShownBuffer()
{
    if (!handle || handle->fd < 0)
        return !stop && state == STATE_RUN; /* let the dequeue report the failure */
    while (!stop && state == STATE_RUN) {
        struct pollfd p = {handle->fd, POLLOUT, 0};
        int r = tvo_poll(&p, 1, 20);
        if (r > 0 || (r < 0 && errno != EINTR))
            return true;
    }
    return false;
}

void DisplayCore::DisplayProcessFrames()
{
    /* 1. Queue ahead whatever is composed, up to ten buffers held by the device. */
    while (state == STATE_RUN && !stop) {
        if (display_q->count_to_be_emptied() > kMaxQueuedInDevice)
            break;
        VideoBufferInfo *rec = display_q->GetFilled();
        if (!rec)
            break;
        QueueRecord(rec);
    }

    /* 2. Give one shown buffer back to the display controller. */
    if (!WaitShownBuffer())
        return;
    void *addr = nullptr;
    int rc = v4l2_get_next_video_buffer(handle, &addr);
    if (rc != 0) {
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_ERROR, "In %s: v4l2_get_next_video_buffer return %d", __func__, rc);
    } else {
        uint64_t n = ++frames_shown;
        give_back_sequence.fetch_add(1);
        vsync_anchor_ms = handle->shown_ms;
        GiveBackShown(static_cast<unsigned char *>(addr));
        give_back_sequence.fetch_add(1);
        if (n % 400 == 0)
            LogBufStatus();
    }

    /* 3. Wait for the next composed frame and queue it. */
    uint64_t retry_at = now_ms() + kDequeueRetryMs;
    while (state == STATE_RUN && !stop) {
        VideoBufferInfo *rec = display_q->WaitGetFilled(10);
        if (rec) {
            QueueRecord(rec);
            return;
        }
        if (rc != 0 && now_ms() >= retry_at)
            return;
    }
}
