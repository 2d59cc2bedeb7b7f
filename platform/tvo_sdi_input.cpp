#include "tvo_sdi_input.h"

#include "tvo_sim_thread.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>

namespace {

/* Ids as the capture driver reports them (the board kit's table of custom standards). */
const tvo_sdi_standard kStandards[] = {
    {"1080i50", 0x0004000000000000ull, 1920, 1080, 1, 25, 1},
    {"1080i60", 0x0002000000000000ull, 1920, 1080, 1, 30000, 1001},
    {"720p60", 0x0001000000000000ull, 1280, 720, 0, 60000, 1001},
    {"576i", 0x0000000000FF06FFull, 720, 576, 1, 25, 1},
    {"480i", 0x000000000000F900ull, 720, 480, 1, 30000, 1001},
};

uint64_t mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

double period_of(const tvo_sdi_standard *s)
{
    return s ? 1e9 * (double)s->rate_den / (double)s->rate_num : 0.0;
}

struct Input {
    std::mutex lock;
    const tvo_sdi_standard *standard = nullptr;
    uint64_t anchor_ns = 0;      /* programme frame anchor_number is due here */
    uint32_t anchor_number = 0;
    bool started = false;
    uint64_t stall_until_ns = 0;
    int pending_short = 0;
    int pending_swap = 0;
    FILE *capture_log = nullptr;

    /* control-file watch */
    std::thread watcher;
    std::mutex watch_lock;
    std::condition_variable watch_cv;
    bool watch_stop = false;
};

Input &input()
{
    static Input *in = new Input; /* outlives static destruction; the watch thread may run */
    return *in;
}

/* Called with the lock held. */
uint32_t number_at(const Input &in, uint64_t now)
{
    if (!in.standard || now <= in.anchor_ns)
        return in.anchor_number;
    return in.anchor_number + (uint32_t)((double)(now - in.anchor_ns) / period_of(in.standard));
}

void stop_watch(Input &in)
{
    {
        std::lock_guard<std::mutex> g(in.watch_lock);
        in.watch_stop = true;
    }
    in.watch_cv.notify_all();
    if (in.watcher.joinable())
        in.watcher.join();
    in.watch_stop = false;
}

void watch_loop(std::string path)
{
    Input &in = input();
    long offset = 0;
    std::string pending;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(in.watch_lock);
            if (in.watch_cv.wait_for(g, std::chrono::milliseconds(20), [&] { return in.watch_stop; }))
                return;
        }
        FILE *f = fopen(path.c_str(), "r");
        if (!f)
            continue;
        if (fseek(f, offset, SEEK_SET) == 0) {
            char buf[512];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
                offset += (long)n;
                pending.append(buf, n);
            }
        }
        fclose(f);
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (tvo_sdi_input_command(line.c_str()) != 0 && !line.empty())
                fprintf(stderr, "sdi input: unknown command \"%s\"\n", line.c_str());
        }
    }
}

} // namespace

extern "C" const tvo_sdi_standard *tvo_sdi_standard_find(const char *name)
{
    if (!name)
        return nullptr;
    for (const tvo_sdi_standard &s : kStandards)
        if (strcmp(s.name, name) == 0)
            return &s;
    return nullptr;
}

extern "C" int tvo_sdi_input_set_standard(const char *name)
{
    const tvo_sdi_standard *s = nullptr;
    if (name && strcmp(name, "none") != 0) {
        s = tvo_sdi_standard_find(name);
        if (!s)
            return -EINVAL;
    }
    Input &in = input();
    std::lock_guard<std::mutex> g(in.lock);
    uint64_t now = mono_ns();
    /* the programme runs on: numbering continues from where it is now */
    uint32_t n = in.started ? number_at(in, now) : 0;
    in.standard = s;
    in.anchor_ns = now;
    in.anchor_number = n;
    in.started = true;
    return 0;
}

extern "C" const tvo_sdi_standard *tvo_sdi_input_standard(void)
{
    Input &in = input();
    std::lock_guard<std::mutex> g(in.lock);
    return in.standard;
}

extern "C" uint64_t tvo_sdi_input_period_ns(void)
{
    Input &in = input();
    std::lock_guard<std::mutex> g(in.lock);
    return (uint64_t)llround(period_of(in.standard));
}

extern "C" int tvo_sdi_input_next_frame(uint64_t now_ns, uint32_t *number, uint64_t *due_ns)
{
    Input &in = input();
    std::lock_guard<std::mutex> g(in.lock);
    if (!in.standard)
        return 0;
    double period = period_of(in.standard);
    uint64_t k = 0;
    if (now_ns > in.anchor_ns)
        k = (uint64_t)ceil((double)(now_ns - in.anchor_ns) / period - 1e-9);
    if (number)
        *number = in.anchor_number + (uint32_t)k;
    if (due_ns)
        *due_ns = in.anchor_ns + (uint64_t)llround((double)k * period);
    return 1;
}

extern "C" void tvo_sdi_input_stall(unsigned ms)
{
    Input &in = input();
    std::lock_guard<std::mutex> g(in.lock);
    in.stall_until_ns = mono_ns() + (uint64_t)ms * 1000000ull;
}

extern "C" void tvo_sdi_input_inject_short(int frames)
{
    Input &in = input();
    std::lock_guard<std::mutex> g(in.lock);
    in.pending_short += frames > 0 ? frames : 0;
}

extern "C" void tvo_sdi_input_inject_swap(int frames)
{
    Input &in = input();
    std::lock_guard<std::mutex> g(in.lock);
    in.pending_swap += frames > 0 ? frames : 0;
}

extern "C" int tvo_sdi_input_stalled(uint64_t now_ns)
{
    Input &in = input();
    std::lock_guard<std::mutex> g(in.lock);
    return now_ns < in.stall_until_ns ? 1 : 0;
}

extern "C" int tvo_sdi_input_take_short(void)
{
    Input &in = input();
    std::lock_guard<std::mutex> g(in.lock);
    if (in.pending_short <= 0)
        return 0;
    in.pending_short--;
    return 1;
}

extern "C" int tvo_sdi_input_take_swap(void)
{
    Input &in = input();
    std::lock_guard<std::mutex> g(in.lock);
    if (in.pending_swap <= 0)
        return 0;
    in.pending_swap--;
    return 1;
}

extern "C" int tvo_sdi_input_command(const char *line)
{
    if (!line)
        return -EINVAL;
    char word[32] = "";
    char arg[64] = "";
    int n = sscanf(line, " %31s %63s", word, arg);
    if (n < 1)
        return -EINVAL;
    if (n == 2 && (strcmp(word, "standard") == 0 || strcmp(word, "signal") == 0))
        return tvo_sdi_input_set_standard(arg);
    if (n != 2)
        return -EINVAL;
    char *end = nullptr;
    long v = strtol(arg, &end, 10);
    if (*end != '\0' || v < 0 || v > 3600000)
        return -EINVAL;
    if (strcmp(word, "stall") == 0)
        tvo_sdi_input_stall((unsigned)v);
    else if (strcmp(word, "short") == 0)
        tvo_sdi_input_inject_short((int)v);
    else if (strcmp(word, "swap") == 0)
        tvo_sdi_input_inject_swap((int)v);
    else
        return -EINVAL;
    return 0;
}

extern "C" int tvo_sdi_input_watch(const char *path)
{
    Input &in = input();
    stop_watch(in);
    if (!path || !*path)
        return 0;
    try {
        in.watcher = tvo::sim_thread(watch_loop, std::string(path));
    } catch (...) {
        return -EAGAIN;
    }
    return 0;
}

extern "C" void tvo_sdi_input_set_capture_log(const char *path)
{
    Input &in = input();
    std::lock_guard<std::mutex> g(in.lock);
    if (in.capture_log)
        fclose(in.capture_log);
    in.capture_log = nullptr;
    if (path && *path) {
        in.capture_log = fopen(path, "a");
        if (!in.capture_log)
            fprintf(stderr, "sdi input: cannot open capture log %s: %s\n", path, strerror(errno));
    }
}

extern "C" void tvo_sdi_input_log_capture(uint64_t due_ns, uint32_t number)
{
    Input &in = input();
    std::lock_guard<std::mutex> g(in.lock);
    if (!in.capture_log)
        return;
    fprintf(in.capture_log, "%llu %u\n", (unsigned long long)(due_ns / 1000), number);
    fflush(in.capture_log);
}

extern "C" void tvo_sdi_input_reset(void)
{
    Input &in = input();
    stop_watch(in);
    tvo_sdi_input_set_capture_log(nullptr);
    std::lock_guard<std::mutex> g(in.lock);
    in.standard = nullptr;
    in.anchor_ns = 0;
    in.anchor_number = 0;
    in.started = false;
    in.stall_until_ns = 0;
    in.pending_short = 0;
    in.pending_swap = 0;
}
