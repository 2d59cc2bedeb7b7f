#include "display_controller.h"
#include "tvo_time.h"

#include "cmem.h"
#include "tvo_log.h"
#include "video_compositor.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define DISPLAY_CAT "com.telvo.rova.display_engine"

namespace {

uint64_t now_ms() { return tvo_monotonic_ms(); }

/* Waits of the controller thread are cut into slices so that a stop is seen promptly. */
constexpr int kWaitSliceMs = 20;
constexpr unsigned kPollSleepUs = 8000; /* when port 0 gives no frame */

CMEM_AllocParams display_alloc_params()
{
    CMEM_AllocParams p;
    p.type = CMEM_HEAP;
    p.flags = CMEM_CACHED;
    p.alignment = 32;
    return p;
}

} // namespace

DisplayController::DisplayController(DisplayPortQueue *port0, DisplayPortQueue *port1, int width_, int height_,
                                     int num_bufs_, int frame_rate)
    : width(width_), height(height_), num_bufs(num_bufs_),
      display_q("V4L2_DISPLAY_Q", compare_display_nodes, TvoBufQOrder::FIFO_ORDER)
{
    port_q[0] = port0;
    port_q[1] = port1;
    frame_len = (uint32_t)width * (uint32_t)height * 2;
    for (int p = 0; p < 2; p++) {
        port_status[p] = PORT_INACTIVE;
        frames_to_skip[p] = 0;
        repeat[p] = {nullptr, 0};
        release_pending[p] = nullptr;
    }
    /* Everything downstream is paced by the frame duration; a rate of 0 would divide by zero. */
    if (frame_rate <= 0 || width <= 0 || height <= 0 || num_bufs <= 0) {
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_FATAL,
                "Unsupported display set-up: %d x %d, %d buffers, frame rate %d. ABORTING", width, height, num_bufs,
                frame_rate);
        fprintf(stderr, "Err:%s:%d:Unsupported display set-up: %d x %d, %d buffers, frame rate %d. ABORTING\n",
                __func__, __LINE__, width, height, num_bufs, frame_rate);
        abort();
    }
    frame_duration = (double)(1000 / frame_rate);
    memset(&black_frame, 0, sizeof black_frame);

    compositor = new VideoCompositor(width, height);

    if (AllocateV4L2Buffers(num_bufs + 1) != 0) {
        printf("AllocateV4L2Buffers failed in VideoDisplay() constructor\n");
        fflush(stdout);
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_FATAL, "AllocateV4L2Buffers failed in VideoDisplay() constructor");
        abort();
    }
    GenerateBlackFrame();

    display_core = new DisplayCore(&display_q, width, height);

    if (pthread_create(&thread, nullptr, DisplayControllerTaskWrapper, this) == 0) {
        thread_started = true;
    } else {
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_FATAL, "Cannot start DisplayControllerTask. ABORTING");
        abort();
    }
}

DisplayController::~DisplayController()
{
    TVO_LOG(DISPLAY_CAT, 600, "Entering DisplayController de-init");
    stop = 1;
    display_q.empty_available.notify_all();
    for (DisplayPortQueue *q : port_q)
        if (q)
            q->forward_available.notify_all();
    if (thread_started)
        pthread_join(thread, nullptr);
    TVO_LOG(DISPLAY_CAT, 600, "Exited DisplayController thread");
    delete display_core; /* stops the display before its buffers go */
    TVO_LOG(DISPLAY_CAT, 600, "Exited DisplayCore thread");
    delete compositor;
    if (cmem_block) {
        CMEM_AllocParams p = display_alloc_params();
        CMEM_free(cmem_block, &p);
        CMEM_exit();
    }
    TVO_LOG(DISPLAY_CAT, 600, "Exiting DisplayController de-init");
}

void *DisplayController::DisplayControllerTaskWrapper(void *arg)
{
    static_cast<DisplayController *>(arg)->DisplayControllerTask();
    return nullptr;
}

int DisplayController::GetNumFilledOutputBufs()
{
    std::lock_guard<std::mutex> g(display_q.lock);
    return (int)(display_q.filled.size() + display_q.to_be_emptied.size());
}

VideoBufferInfo *DisplayController::GetEmptyOutputBuffer()
{
    while (!stop) {
        VideoBufferInfo *o = display_q.WaitGetEmpty(kWaitSliceMs);
        if (o)
            return o;
    }
    return nullptr;
}

void DisplayController::LogBufStatus()
{
    display_core->LogBufStatus();
}

int DisplayController::AllocateV4L2Buffers(int count)
{
    if (CMEM_init() != 0)
        return -1;
    size_t total = (size_t)count * frame_len;
    TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "CMEM_Alloc ==> %d x %d = %d MB\n", count, (int)frame_len,
            (int)(total >> 20));
    CMEM_AllocParams p = display_alloc_params();
    cmem_block = static_cast<unsigned char *>(CMEM_alloc(total, &p));
    if (!cmem_block) {
        CMEM_exit();
        return -1;
    }
    cmem_phys = (uint32_t)CMEM_getPhys(cmem_block);
    TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "CMEM_getPhys returned 0x%x\n", cmem_phys);
    if (cmem_phys == 0) {
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_ERROR, "Unable to get Physical address.");
        CMEM_free(cmem_block, &p);
        cmem_block = nullptr;
        CMEM_exit();
        return -1;
    }
    PutDisplayBuffersBack();

    black_frame.buffer = cmem_block + (size_t)(count - 1) * frame_len;
    black_frame.filled_len = frame_len;
    black_frame.timestamp_ms = 0;
    black_phys = cmem_phys + (uint32_t)(count - 1) * frame_len;
    compositor->SetBlackFrameAddr(black_frame.buffer, black_phys);
    return 0;
}

/* The N display buffers enter V4L2_DISPLAY_Q as empties, in address order. */
void DisplayController::PutDisplayBuffersBack()
{
    for (int i = 0; i < num_bufs; i++) {
        VideoBufferInfo r;
        r.buffer = cmem_block + (size_t)i * frame_len;
        r.filled_len = frame_len;
        r.timestamp_ms = 0;
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "CMEM Phys Addr : %x %x\n", cmem_phys + (uint32_t)i * frame_len,
                (unsigned)(uintptr_t)r.buffer);
        display_q.PutEmpty(&r);
    }
}

void DisplayController::GenerateBlackFrame()
{
    /* Y 0x00 with chroma 0x7F: the YUYV black of this output */
    unsigned char *p = black_frame.buffer;
    for (uint32_t i = 0; i + 1 < frame_len; i += 2) {
        p[i] = 0x00;
        p[i + 1] = 0x7F;
    }
}

/* ------------------------------------------------------------------------------ messages */

int DisplayController::HandleMsg(DisplayPortQueue *q, int port)
{
    DisplayEngineMsgInterface *msg = q->FrontMsg();
    if (!msg)
        return -1;
    switch (msg->kind) {
    case DISPLAY_MSG_TOGGLE_PORT: {
        const DisplayTogglePortParams &t = msg->params.toggle;
        uint64_t next = next_output_time;
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_DEBUG, "In %s: %llu <= %llu ? : port:%d,en:%d,interlaced:%d\n", "HandleMsg",
                (unsigned long long)t.time_ms, (unsigned long long)next, port, t.enable, t.interlace_mode);
        if (t.time_ms != 0 && (double)t.time_ms > (double)next + frame_duration / 2) {
            if (port_status[port] == PORT_ACTIVE)
                TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO,
                        "DEBUG: In %s:Event_TogglePortStatus:ACTIVE: %llu <= %llu ? : port:%d,en:%d,interlaced:%d",
                        "HandleMsg", (unsigned long long)t.time_ms, (unsigned long long)next, port, t.enable,
                        t.interlace_mode);
            return -1;
        }
        if (port_status[port] != PORT_BLACK) {
            compositor->TogglePortStatus(port, t.enable, t.interlace_mode);
            port_status[port] = t.enable ? PORT_ACTIVE : PORT_INACTIVE;
            TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "In %s:Event_TogglePortStatus port:%d,en:%d,interlaced:%d, ts=%llu",
                    "HandleMsg", port, t.enable, t.interlace_mode, (unsigned long long)t.time_ms);
        }
        break;
    }
    case DISPLAY_MSG_MODIFY_PORT:
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_DEBUG, "In %s:Event_ModifyPort port:%d,areas=%d", "HandleMsg", port,
                msg->params.compositing.num_areas);
        compositor->ModifyCompositorPortParams(port, &msg->params.compositing);
        break;
    case DISPLAY_MSG_SKIP_FRAMES:
        if (port_status[port] == PORT_ACTIVE) {
            frames_to_skip[port] += msg->params.frame_count;
            TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "Skip %d frames on Port %d", msg->params.frame_count, port);
        }
        break;
    case DISPLAY_MSG_REPEAT_FRAMES:
        if (port_status[port] == PORT_ACTIVE) {
            repeat[port].frames_to_repeat += msg->params.frame_count;
            TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "Repeat %d frames on Port %d", msg->params.frame_count, port);
        }
        break;
    case DISPLAY_MSG_BLACKOUT:
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_WARN, "Blackout Received on Port %d", port);
        SetBlackoutMode(port);
        break;
    case DISPLAY_MSG_RESET:
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "In %s:: Got RESET event", "HandleMsg");
        VideoReset();
        break;
    default:
        return -1;
    }
    q->PopMsg();
    return 0;
}

void DisplayController::ResetSkipRepeatParams(int port)
{
    frames_to_skip[port] = 0;
    repeat[port].frames_to_repeat = 0;
    /* A frame still held for repeating goes back to its producer at the end of the cycle. */
    if (repeat[port].last_frame && !release_pending[port])
        release_pending[port] = repeat[port].last_frame;
    repeat[port].last_frame = nullptr;
}

void DisplayController::SetBlackoutMode(int port)
{
    if (port_status[port] == PORT_ACTIVE) {
        if (next_output_time == 0)
            next_output_time = now_ms() + (uint64_t)((double)GetNumFilledOutputBufs() * frame_duration);
        black_frame.timestamp_ms = next_output_time;
        port_status[port] = PORT_BLACK;
    } else {
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_WARN, "Port %d is not in ACTIVE state. Cannot Blackout !", port);
    }
    ResetSkipRepeatParams(port);
}

void DisplayController::VideoReset()
{
    ResetSkipRepeatParams(0);
    ResetSkipRepeatParams(1);
    port_status[0] = PORT_INACTIVE;
    port_status[1] = PORT_INACTIVE;
    TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "ResetCompositor\n");
    compositor->ResetCompositor();
    TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "Done ResetCompositor\n");
    TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "ResetDisplayCore\n");
    display_core->ResetDiplayCore();
    TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "Done ResetDisplayCore\n");
    display_q.Reset();
    PutDisplayBuffersBack();
    display_core->PullDisplayCoreOutofReset();
}

/* ------------------------------------------------------------------------------- fetching */

bool DisplayController::WaitKind(DisplayPortQueue *q, int *kind)
{
    while (!stop) {
        if (q->WaitForwardKind(kind, kWaitSliceMs))
            return true;
        /* the pacing port keeps us waiting: held frames of the other port go stale meanwhile */
        if (q == port_q[0])
            DropLateFrames(1);
    }
    return false;
}

void DisplayController::HoldPortToDueTimes(int port, double frame_ms)
{
    hold_frame_ms[port & 1] = frame_ms > 0 ? frame_ms : 0;
}

/* The slot the next composed frame airs in: after every composed frame the display holds,
 * one a vsync. From the on-air time A of the buffer the display gave back last: the frames it
 * still holds (the one on air, those queued, and those shown since A but not yet given back)
 * put the next one at A + (held + 1) periods, and never before the next vsync. */
double DisplayController::NextAirSlot(double period, uint64_t now)
{
    /* The anchor and the count must come from between the same two give-backs: the old count
     * with the new anchor puts the slot a period late, and the frame then airs a period before
     * the slot it was judged by. */
    int held;
    uint64_t anchor;
    for (;;) {
        const uint32_t before = display_core ? display_core->GetGiveBackSequence() : 0;
        held = GetNumFilledOutputBufs();
        anchor = display_core ? display_core->GetVsyncAnchor() : 0;
        if ((before & 1) == 0 && (!display_core || display_core->GetGiveBackSequence() == before))
            break;
        std::this_thread::yield();
    }
    if (anchor == 0 || anchor > now)
        return (double)now + period * (double)held;
    const double since = (double)(now - anchor);
    const double next_vsync = (double)anchor + (std::floor(since / period) + 1) * period;
    return std::max((double)anchor + period * (double)(held + 1), next_vsync);
}

/* A held frame is late when the first vsync at or after its due time comes before the slot. */
bool DisplayController::IsLate(int port, const VideoBufferInfo &f, uint64_t now)
{
    const double period = hold_frame_ms[port];
    if (period <= 0 || f.timestamp_ms == 0)
        return false;
    return (double)f.timestamp_ms + period <= NextAirSlot(period, now);
}

/* Gives back the late frames at the head of an active held port (messages stay in order). */
void DisplayController::DropLateFrames(int port)
{
    DisplayPortQueue *q = port_q[port];
    if (!q || hold_frame_ms[port] <= 0 || port_status[port] != PORT_ACTIVE)
        return;
    const uint64_t now = now_ms();
    int kind;
    VideoBufferInfo head;
    while (q->PeekForwardKind(&kind) && kind == DisplayPortQueue::KIND_FILLED_BUF && q->PeekFilledBuf(&head) &&
           IsLate(port, head, now)) {
        VideoBufferInfo *f = q->GetFilledBuf();
        if (f)
            q->PutEmptyBuf(f);
        if (late_dropped[port]++ % 250 == 0)
            TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "Port %d: frame due %llu is late for the slot at %llu: dropped (%llu)",
                    port, (unsigned long long)head.timestamp_ms,
                    (unsigned long long)NextAirSlot(hold_frame_ms[port], now),
                    (unsigned long long)late_dropped[port].load());
    }
}

bool DisplayController::IsPortFrame(const VideoBufferInfo *f) const
{
    return f && f != &black_frame;
}

VideoBufferInfo *DisplayController::ActiveFetch(int port)
{
    DisplayPortQueue *q = port_q[port];
    while (port_status[port] == PORT_ACTIVE) {
        int kind;
        if (!WaitKind(q, &kind))
            return nullptr;
        if (kind == DisplayPortQueue::KIND_MSG) {
            if (HandleMsg(q, port) == 0)
                continue;
            TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_ERROR, "HandleMsg returned -1 in Active state on Port %d", port);
            if (port_status[port] == PORT_ACTIVE)
                return nullptr;
            break;
        }
        if (kind == DisplayPortQueue::KIND_FILLED_BUF) {
            VideoBufferInfo head;
            if (hold_frame_ms[port] > 0 && q->PeekFilledBuf(&head) && IsLate(port, head, now_ms())) {
                DropLateFrames(port);
                continue;
            }
            VideoBufferInfo *f = q->GetFilledBuf();
            if (frames_to_skip[port] > 0) {
                TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "Skipping a frame on Port %d\n", port);
                if (f)
                    q->PutEmptyBuf(f);
                frames_to_skip[port]--;
                continue;
            }
            return f;
        }
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_FATAL, "%s:%d:%s Got invalid message type %d", __FILE__, __LINE__,
                __func__, kind);
        abort();
    }
    if (port_status[port] == PORT_BLACK) {
        ResetSkipRepeatParams(port);
        return &black_frame;
    }
    return nullptr;
}

VideoBufferInfo *DisplayController::BlackFetch(int port)
{
    DisplayPortQueue *q = port_q[port];
    while (port_status[port] == PORT_BLACK) {
        int kind;
        if (!q->PeekForwardKind(&kind) || kind == -1)
            return &black_frame;
        if (kind == DisplayPortQueue::KIND_MSG) {
            if (HandleMsg(q, port) != 0)
                return &black_frame;
            continue;
        }
        if (kind == DisplayPortQueue::KIND_FILLED_BUF) {
            VideoBufferInfo next;
            if (!q->PeekFilledBuf(&next))
                return &black_frame;
            TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "[NB_TS, BF_TS], [%llu, %llu]",
                    (unsigned long long)next.timestamp_ms, (unsigned long long)black_frame.timestamp_ms);
            TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO,
                    "Black Port Bufq Status : f=%d, e=%d, tbf=%d, tbe=%d, t=%d\n", q->count_filled(),
                    q->count_empty(), q->count_to_be_filled(), q->count_to_be_emptied(), q->count_total());
            if (next.timestamp_ms != 0 &&
                (double)next.timestamp_ms > (double)black_frame.timestamp_ms + frame_duration / 2)
                return &black_frame; /* not due yet: stay black */
            port_status[port] = PORT_ACTIVE;
            ResetSkipRepeatParams(port);
            VideoBufferInfo *f = q->GetFilledBuf();
            repeat[port].last_frame = f;
            return f;
        }
        TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_FATAL, "%s:%d:%s Got invalid message type %d", __FILE__, __LINE__,
                __func__, kind);
        abort();
    }
    if (port_status[port] == PORT_ACTIVE) {
        ResetSkipRepeatParams(port);
        VideoBufferInfo *f = ActiveFetch(port);
        if (IsPortFrame(f))
            repeat[port].last_frame = f;
        return f;
    }
    return nullptr;
}

void DisplayController::InactiveFetch(int port)
{
    DisplayPortQueue *q = port_q[port];
    while (port_status[port] == PORT_INACTIVE) {
        int kind;
        if (!q->PeekForwardKind(&kind) || kind != DisplayPortQueue::KIND_MSG)
            return;
        if (HandleMsg(q, port) != 0)
            return;
    }
}

/* One port's frame for this cycle, by the port's status; null when it gives none. */
VideoBufferInfo *DisplayController::FetchPortFrame(int port)
{
    if (!port_q[port])
        return nullptr;
    switch (port_status[port]) {
    case PORT_ACTIVE: {
        RepeatParams &r = repeat[port];
        if (r.frames_to_repeat > 0 && r.last_frame) {
            TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, port == 0 ? "Repeat frame on Port 0\n" : "Repeat frame on Port 1");
            r.frames_to_repeat--;
            return r.last_frame;
        }
        VideoBufferInfo *f = ActiveFetch(port);
        if (IsPortFrame(f))
            r.last_frame = f;
        return f;
    }
    case PORT_BLACK:
        return BlackFetch(port);
    default: {
        InactiveFetch(port);
        if (port_status[port] == PORT_BLACK) {
            TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_WARN, port == 0 ? "Inactive PORT(0) cannot move to Blackout state."
                                                                : "Inactive PORT(1) cannot move to Blackout state.");
            port_status[port] = PORT_INACTIVE;
        }
        /* the player port is taken at once when a message switched it on; the live port next cycle */
        if (port == 1 && port_status[port] == PORT_ACTIVE) {
            VideoBufferInfo *f = ActiveFetch(port);
            if (IsPortFrame(f))
                repeat[port].last_frame = f;
            return f;
        }
        return nullptr;
    }
    }
}

/* ------------------------------------------------------------------------------ the cycle */

void DisplayController::PutBuffers(VideoBufferInfo *f0, VideoBufferInfo *f1, VideoBufferInfo *out)
{
    VideoBufferInfo *f[2] = {f0, f1};
    for (int p = 0; p < 2; p++) {
        /* a frame is given back once its repeats are done; the black frame is ours */
        if (IsPortFrame(f[p]) && repeat[p].frames_to_repeat <= 0) {
            if (repeat[p].last_frame == f[p])
                repeat[p].last_frame = nullptr;
            if (release_pending[p] == f[p])
                release_pending[p] = nullptr;
            port_q[p]->PutEmptyBuf(f[p]);
        }
    }
    if (out)
        display_q.PutFilled(out);
}

void DisplayController::DisplayControllerTask()
{
    prctl(PR_SET_NAME, "DisplayControllerTask", 0, 0, 0);
    TVO_LOG(DISPLAY_CAT, LOG4C_PRIORITY_INFO, "DisplayControllerTask ThreadId: %d", (int)syscall(SYS_gettid));
    while (!stop) {
        VideoBufferInfo *f0 = FetchPortFrame(0);
        VideoBufferInfo *f1 = nullptr;
        if (f0 && !stop)
            f1 = FetchPortFrame(1);

        if (f0 && !stop) {
            VideoBufferInfo *out = GetEmptyOutputBuffer();
            if (out) {
                out->timestamp_ms = f0->timestamp_ms;
                out->filled_len = frame_len;
                compositor->CompositeFrame(f0, f1, out);
                next_output_time = f0->timestamp_ms + (uint64_t)frame_duration;
                black_frame.timestamp_ms = next_output_time;
                frames_composed++;
            }
            PutBuffers(f0, f1, out);
        }

        /* frames whose repeats were cancelled and that were not composed in this cycle */
        for (int p = 0; p < 2; p++) {
            if (release_pending[p]) {
                port_q[p]->PutEmptyBuf(release_pending[p]);
                release_pending[p] = nullptr;
            }
        }

        if (!f0 && !stop) {
            DropLateFrames(1);
            usleep(kPollSleepUs);
        }
    }
}
