#include "tvo_v4l2_out.h"
#include "tvo_dev.h"
#include "tvo_sim_thread.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock; /* CLOCK_MONOTONIC */

constexpr unsigned kMaxBuffers = 32;

struct Buf {
    uint32_t index;
    unsigned long userptr;
    uint32_t length;
    uint32_t sequence;
    struct timeval shown_at;
};

/* The recording is written by a thread of its own at the lowest priority: a vsync only copies the
 * picture on air into a buffer of a pool, so a slow disk never moves the display's clock.
 * Fresh memory is slow on its first touch (tens of milliseconds for a 1080-line picture here),
 * so the pool is made and touched when the buffers are requested, and grows only when the writer falls
 * behind. Beyond kMaxPending pictures waiting (about 1 GB at 1080 lines) a vsync is left out of
 * the recording (both files, so they stay in step) and counted. */
constexpr size_t kMaxPending = 256;
constexpr size_t kPoolAtStart = 8; /* made when the buffers are requested */

struct Pending {
    std::vector<uint8_t> pixels;
    long long ms;
    uint32_t sequence;
    bool repeat;
};

struct Recorder {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<Pending> pending;
    std::vector<std::vector<uint8_t>> spare; /* picture buffers for reuse, touched */
    bool stop = false;
    bool writing = false; /* the writer holds a picture it has not written yet */
    std::thread writer;
    uint64_t lost = 0;
};

struct Model {
    std::string path;
    tvo_v4l2_out_config cfg;
    std::string record_path;

    std::mutex lock;
    std::condition_variable done_cv;  /* a buffer became dequeueable, or the stream stopped */
    std::condition_variable clock_cv; /* wakes the vsync thread early (stream off) */

    v4l2_pix_format pix{};
    bool pix_set = false;
    v4l2_window win{};

    unsigned nbufs = 0;            /* requested user-pointer buffers */
    tvo_dev_file *owner = nullptr; /* the file that requested them */
    std::vector<bool> busy;        /* index held by the device */
    std::deque<Buf> incoming;      /* queued, not yet on air */
    bool has_on_air = false;
    Buf on_air{};
    std::deque<Buf> done;          /* shown and replaced: dequeueable */
    uint32_t next_sequence = 0;

    bool streaming = false;
    bool stop_clock = false;
    std::thread vsync;
    int opens = 0;
    bool unregistered = false;

    FILE *rec = nullptr;
    FILE *rec_times = nullptr;
    Recorder recorder;

    tvo_v4l2_out_stats st{};
    std::map<unsigned long, std::pair<int, int>> failures; /* request -> (count, errno) */

    int held() const { return (int)(incoming.size() + done.size() + (has_on_air ? 1 : 0)); }
};

std::mutex g_models_lock;
/* Built on first use: a program's board start-up registers the display during static
 * initialisation, possibly before this file's own globals are constructed. */
std::map<std::string, Model *> &models()
{
    static auto *m = new std::map<std::string, Model *>;
    return *m;
}

struct timeval to_timeval(Clock::time_point t)
{
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    struct timeval tv;
    tv.tv_sec = (time_t)(us / 1000000);
    tv.tv_usec = (suseconds_t)(us % 1000000);
    return tv;
}

/* Called with the lock held: what went to air at this vsync. */
void record_frame(Model *m, const Buf &b, Clock::time_point t, bool repeat)
{
    if (!m->rec)
        return;
    size_t n = m->pix.sizeimage;
    if (n > b.length)
        n = b.length;
    Recorder &r = m->recorder;
    Pending p;
    p.ms = (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    p.sequence = b.sequence;
    p.repeat = repeat;
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (r.pending.size() >= kMaxPending) {
            r.lost++;
            m->st.record_lost++;
            return;
        }
        if (!r.spare.empty()) {
            p.pixels = std::move(r.spare.back());
            r.spare.pop_back();
        }
    }
    p.pixels.resize(n); /* a new buffer only when the pool ran dry */
    memcpy(p.pixels.data(), (const void *)b.userptr, n);
    {
        std::lock_guard<std::mutex> g(r.lock);
        r.pending.push_back(std::move(p));
    }
    r.cv.notify_all(); /* the writer, and anyone waiting for the recording */
}

void record_writer(Model *m)
{
    /* A recorder, not hardware: below the programs, whatever thread started the stream. Still
     * real-time, the lowest: the vsync thread shares the pool's lock with it, and a writer held
     * up by ordinary work inside that lock would hold up the display clock. */
    struct sched_param sp = {};
    sp.sched_priority = 1;
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &sp) != 0) {
        sp.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp);
    }
    Recorder &r = m->recorder;
    std::unique_lock<std::mutex> g(r.lock);
    for (;;) {
        r.cv.wait(g, [&r] { return r.stop || !r.pending.empty(); });
        if (r.pending.empty())
            return; /* stopped, and everything written */
        Pending p = std::move(r.pending.front());
        r.pending.pop_front();
        r.writing = true;
        g.unlock();
        fwrite(p.pixels.data(), 1, p.pixels.size(), m->rec);
        fflush(m->rec);
        fprintf(m->rec_times, "%lld %u %d\n", p.ms, p.sequence, p.repeat ? 1 : 0);
        fflush(m->rec_times);
        g.lock();
        r.writing = false;
        r.spare.push_back(std::move(p.pixels));
        r.cv.notify_all(); /* for tvo_v4l2_out_sync_record */
    }
}

/* One vsync: the oldest queued buffer replaces the one on air. */
void vsync_tick(Model *m, Clock::time_point t)
{
    if (!m->incoming.empty()) {
        if (m->has_on_air) {
            m->done.push_back(m->on_air);
            m->done_cv.notify_all();
        }
        m->on_air = m->incoming.front();
        m->incoming.pop_front();
        m->on_air.shown_at = to_timeval(t);
        m->has_on_air = true;
        m->st.shown++;
        record_frame(m, m->on_air, t, false);
    } else if (m->has_on_air) {
        m->st.repeats++;
        record_frame(m, m->on_air, t, true);
    }
}

void vsync_thread(Model *m, Clock::time_point start)
{
    tvo::sim_hardware_priority();
    const double period_ns = 1e9 * (double)m->cfg.rate_den / (double)m->cfg.rate_num;
    std::unique_lock<std::mutex> g(m->lock);
    for (uint64_t k = 0;; k++) {
        /* Absolute times keep the pace free of drift; a late wake-up catches up tick by tick,
         * as vsyncs happen whether or not anyone looks. */
        Clock::time_point t = start + std::chrono::nanoseconds((int64_t)(period_ns * (double)k));
        m->clock_cv.wait_until(g, t, [m] { return m->stop_clock; });
        if (m->stop_clock)
            return;
        vsync_tick(m, t);
    }
}

/* Called with the lock held; the vsync thread is joined with the lock released. */
void stop_stream(Model *m, std::unique_lock<std::mutex> &g)
{
    if (m->streaming) {
        m->stop_clock = true;
        m->clock_cv.notify_all();
        g.unlock();
        if (m->vsync.joinable())
            m->vsync.join();
        g.lock();
        m->streaming = false;
        m->stop_clock = false;
    }
    /* Every buffer goes back to the user, as after VIDIOC_STREAMOFF. */
    m->incoming.clear();
    m->done.clear();
    m->has_on_air = false;
    std::fill(m->busy.begin(), m->busy.end(), false);
    m->done_cv.notify_all();
}

void close_record(Model *m)
{
    Recorder &r = m->recorder;
    if (r.writer.joinable()) {
        {
            std::lock_guard<std::mutex> g(r.lock);
            r.stop = true;
        }
        r.cv.notify_all();
        r.writer.join();
    }
    r.stop = false;
    if (m->rec)
        fclose(m->rec);
    if (m->rec_times)
        fclose(m->rec_times);
    m->rec = nullptr;
    m->rec_times = nullptr;
}

int open_record(Model *m)
{
    if (m->record_path.empty() || m->rec)
        return 0;
    m->rec = fopen(m->record_path.c_str(), "wb");
    m->rec_times = fopen((m->record_path + ".times").c_str(), "w");
    if (!m->rec || !m->rec_times) {
        int e = errno;
        close_record(m);
        return -e;
    }
    m->recorder.writer = tvo::sim_thread(record_writer, m);
    return 0;
}

void fill_pix(Model *m, const v4l2_pix_format &in)
{
    v4l2_pix_format &p = m->pix;
    p = in;
    p.pixelformat = V4L2_PIX_FMT_YUYV; /* the only format this output takes */
    if (p.width == 0 || p.width > 4096)
        p.width = p.width ? 4096 : 720;
    if (p.height == 0 || p.height > 4096)
        p.height = p.height ? 4096 : 576;
    if (p.field == V4L2_FIELD_ANY)
        p.field = V4L2_FIELD_INTERLACED;
    p.bytesperline = p.width * 2;
    p.sizeimage = p.bytesperline * p.height;
    p.colorspace = V4L2_COLORSPACE_REC709;
    m->pix_set = true;
}

long do_fmt(Model *m, v4l2_format *f, bool set)
{
    if (f->type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
        if (set) {
            if (m->nbufs)
                return -EBUSY; /* buffers are sized by the format */
            fill_pix(m, f->fmt.pix);
        } else if (!m->pix_set) {
            v4l2_pix_format d{};
            fill_pix(m, d);
        }
        f->fmt.pix = m->pix;
        return 0;
    }
    if (f->type == V4L2_BUF_TYPE_VIDEO_OVERLAY) {
        if (set) {
            m->win.w = f->fmt.win.w;
            m->win.field = f->fmt.win.field;
            m->win.global_alpha = f->fmt.win.global_alpha;
            m->st.global_alpha = m->win.global_alpha;
        }
        f->fmt.win = m->win;
        return 0;
    }
    return -EINVAL;
}

long do_reqbufs(Model *m, tvo_dev_file *f, v4l2_requestbuffers *r)
{
    if (r->type != V4L2_BUF_TYPE_VIDEO_OUTPUT || r->memory != V4L2_MEMORY_USERPTR)
        return -EINVAL;
    if (m->streaming)
        return -EBUSY;
    if (m->owner && m->owner != f)
        return -EBUSY;
    if (!m->pix_set && r->count) {
        v4l2_pix_format d{};
        fill_pix(m, d);
    }
    if (r->count > kMaxBuffers)
        r->count = kMaxBuffers;
    m->nbufs = r->count;
    m->busy.assign(m->nbufs, false);
    m->incoming.clear();
    m->done.clear();
    m->has_on_air = false;
    m->next_sequence = 0;
    m->st.max_held = 0;
    m->owner = r->count ? f : nullptr;
    if (r->count && !m->record_path.empty()) {
        /* the recorder's pool, made here rather than at STREAMON, which must start the clock at once */
        Recorder &rec = m->recorder;
        std::lock_guard<std::mutex> g(rec.lock);
        for (auto &b : rec.spare)
            if (b.size() < m->pix.sizeimage)
                b.assign(m->pix.sizeimage, 0);
        while (rec.spare.size() < kPoolAtStart)
            rec.spare.emplace_back(m->pix.sizeimage, 0); /* zero-filled: every page touched */
    }
    return 0;
}

long do_qbuf(Model *m, v4l2_buffer *b)
{
    if (b->type != V4L2_BUF_TYPE_VIDEO_OUTPUT || b->memory != V4L2_MEMORY_USERPTR)
        return -EINVAL;
    if (b->index >= m->nbufs || m->busy[b->index])
        return -EINVAL;
    if (b->m.userptr == 0 || b->length < m->pix.sizeimage)
        return -EINVAL;
    Buf q{};
    q.index = b->index;
    q.userptr = b->m.userptr;
    q.length = b->length;
    q.sequence = m->next_sequence++;
    m->busy[b->index] = true;
    m->incoming.push_back(q);
    m->st.queued++;
    if (m->held() > m->st.max_held)
        m->st.max_held = m->held();
    b->flags = (b->flags & ~V4L2_BUF_FLAG_DONE) | V4L2_BUF_FLAG_QUEUED;
    return 0;
}

long do_dqbuf(Model *m, tvo_dev_file *f, v4l2_buffer *b, std::unique_lock<std::mutex> &g)
{
    if (b->type != V4L2_BUF_TYPE_VIDEO_OUTPUT || b->memory != V4L2_MEMORY_USERPTR)
        return -EINVAL;
    if (!m->streaming)
        return -EINVAL;
    if (m->done.empty()) {
        if (f->flags & O_NONBLOCK)
            return -EAGAIN;
        m->done_cv.wait(g, [m] { return !m->done.empty() || !m->streaming; });
        if (m->done.empty())
            return -EINVAL; /* the stream was stopped meanwhile */
    }
    Buf d = m->done.front();
    m->done.pop_front();
    m->busy[d.index] = false;
    b->index = d.index;
    b->m.userptr = d.userptr;
    b->length = d.length;
    b->bytesused = m->pix.sizeimage;
    b->field = m->pix.field;
    b->sequence = d.sequence;
    b->timestamp = d.shown_at;
    b->flags = V4L2_BUF_FLAG_DONE;
    m->st.dequeued++;
    return 0;
}

int m_open(tvo_dev_file *f)
{
    Model *m = (Model *)f->model;
    std::lock_guard<std::mutex> g(m->lock);
    if (m->unregistered)
        return -ENODEV;
    m->opens++;
    m->st.opens++;
    return 0;
}

int m_release(tvo_dev_file *f)
{
    Model *m = (Model *)f->model;
    bool free_it = false;
    {
        std::unique_lock<std::mutex> g(m->lock);
        if (m->owner == f) {
            stop_stream(m, g);
            m->owner = nullptr;
            m->nbufs = 0;
            m->busy.clear();
        }
        m->opens--;
        free_it = m->unregistered && m->opens == 0;
    }
    if (free_it) {
        close_record(m);
        delete m;
    }
    return 0;
}

/* Called with the lock held: a scripted failure of this request, as a negative errno. */
int scripted_failure(Model *m, unsigned long cmd)
{
    auto it = m->failures.find(cmd);
    if (it == m->failures.end() || it->second.first <= 0)
        return 0;
    it->second.first--;
    return -it->second.second;
}

long m_ioctl(tvo_dev_file *f, unsigned long cmd, void *arg)
{
    Model *m = (Model *)f->model;
    if (!arg)
        return -EFAULT;
    std::unique_lock<std::mutex> g(m->lock);
    if (int e = scripted_failure(m, cmd))
        return e;
    switch (cmd) {
    case VIDIOC_G_FMT:
        return do_fmt(m, (v4l2_format *)arg, false);
    case VIDIOC_S_FMT:
        return do_fmt(m, (v4l2_format *)arg, true);
    case VIDIOC_REQBUFS:
        return do_reqbufs(m, f, (v4l2_requestbuffers *)arg);
    case VIDIOC_QBUF:
        if (m->owner != f)
            return -EBUSY;
        return do_qbuf(m, (v4l2_buffer *)arg);
    case VIDIOC_DQBUF:
        if (m->owner != f)
            return -EBUSY;
        return do_dqbuf(m, f, (v4l2_buffer *)arg, g);
    case VIDIOC_STREAMON: {
        if (*(int *)arg != V4L2_BUF_TYPE_VIDEO_OUTPUT || m->owner != f || m->nbufs == 0)
            return -EINVAL;
        if (m->streaming)
            return 0;
        int rc = open_record(m);
        if (rc < 0)
            return rc;
        m->streaming = true;
        m->stop_clock = false;
        m->st.stream_ons++;
        m->vsync = tvo::sim_thread(vsync_thread, m, Clock::now());
        return 0;
    }
    case VIDIOC_STREAMOFF:
        if (*(int *)arg != V4L2_BUF_TYPE_VIDEO_OUTPUT)
            return -EINVAL;
        if (m->owner && m->owner != f)
            return -EBUSY;
        stop_stream(m, g);
        return 0;
    default:
        return -ENOTTY;
    }
}

/* POLLOUT: a shown buffer can be dequeued. POLLERR when not streaming, as V4L2 does. */
int m_poll(tvo_dev_file *f, short events, int timeout_ms)
{
    Model *m = (Model *)f->model;
    std::unique_lock<std::mutex> g(m->lock);
    auto ready = [m] { return !m->done.empty() || !m->streaming; };
    if (!ready() && timeout_ms != 0) {
        if (timeout_ms < 0)
            m->done_cv.wait(g, ready);
        else
            m->done_cv.wait_for(g, std::chrono::milliseconds(timeout_ms), ready);
    }
    if (!m->streaming)
        return POLLERR;
    return m->done.empty() ? 0 : (events & (POLLOUT | POLLWRNORM));
}

const tvo_dev_ops kOps = {
    m_open, m_release, nullptr, nullptr, m_ioctl, nullptr, m_poll,
};

} // namespace

extern "C" int tvo_v4l2_out_register(const char *path, const tvo_v4l2_out_config *cfg)
{
    if (!path || !cfg || cfg->rate_num == 0 || cfg->rate_den == 0)
        return -EINVAL;
    std::lock_guard<std::mutex> g(g_models_lock);
    if (models().count(path))
        return -EEXIST;
    Model *m = new Model;
    m->path = path;
    m->cfg = *cfg;
    m->record_path = cfg->record_path ? cfg->record_path : "";
    m->cfg.record_path = nullptr;
    int rc = tvo_dev_register(path, &kOps, m);
    if (rc < 0) {
        delete m;
        return rc;
    }
    models()[path] = m;
    return 0;
}

extern "C" int tvo_v4l2_out_unregister(const char *path)
{
    Model *m;
    {
        std::lock_guard<std::mutex> g(g_models_lock);
        auto it = models().find(path ? path : "");
        if (it == models().end())
            return -ENOENT;
        m = it->second;
        models().erase(it);
    }
    tvo_dev_unregister(path);
    bool free_it;
    {
        std::unique_lock<std::mutex> g(m->lock);
        stop_stream(m, g);
        m->unregistered = true;
        free_it = m->opens == 0;
    }
    /* Files still open keep the model until their last close. */
    if (free_it) {
        close_record(m);
        delete m;
    }
    return 0;
}

extern "C" int tvo_v4l2_out_get_stats(const char *path, tvo_v4l2_out_stats *st)
{
    std::lock_guard<std::mutex> g(g_models_lock);
    auto it = models().find(path ? path : "");
    if (it == models().end() || !st)
        return -ENOENT;
    Model *m = it->second;
    std::lock_guard<std::mutex> mg(m->lock);
    *st = m->st;
    st->held = m->held();
    st->streaming = m->streaming;
    st->width = m->pix.width;
    st->height = m->pix.height;
    st->pixelformat = m->pix.pixelformat;
    st->field = m->pix.field;
    st->global_alpha = m->win.global_alpha;
    return 0;
}

extern "C" int tvo_v4l2_out_fail_next(const char *path, unsigned long request, int count, int err)
{
    if (err <= 0 || count < 0)
        return -EINVAL;
    std::lock_guard<std::mutex> g(g_models_lock);
    auto it = models().find(path ? path : "");
    if (it == models().end())
        return -ENOENT;
    Model *m = it->second;
    std::lock_guard<std::mutex> mg(m->lock);
    m->failures[request] = {count, err};
    return 0;
}

extern "C" int tvo_v4l2_out_sync_record(const char *path, int timeout_ms)
{
    Model *m;
    {
        std::lock_guard<std::mutex> g(g_models_lock);
        auto it = models().find(path ? path : "");
        if (it == models().end())
            return -ENOENT;
        m = it->second;
    }
    Recorder &r = m->recorder;
    std::unique_lock<std::mutex> g(r.lock);
    bool done = r.cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
                              [&r] { return r.pending.empty() && !r.writing; });
    return done ? 0 : -ETIMEDOUT;
}
