#include "aud_new_buf.h"

#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <mqueue.h>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#define NOTICE_SENT(a) __tsan_release(a)
#define NOTICE_TAKEN(a) __tsan_acquire(a)
#else
#define NOTICE_SENT(a) ((void)(a))
#define NOTICE_TAKEN(a) ((void)(a))
#endif

namespace {
/* Address (20 digits at most), count and time fit well below this. */
constexpr size_t kNoticeBytes = 96;
/* What the notices order, for the thread sanitizer. */
char g_notice_order;

/* Spans announced and not yet claimed. Sized well above the queue's 64 notices; when readers
 * other than the trigger task (tests) leave spans unclaimed, the oldest make room. */
struct Span {
    uintptr_t addr;
    unsigned long long values;
};
constexpr size_t kMaxSpans = 256;
std::mutex g_spans_lock;
Span g_spans[kMaxSpans];
size_t g_spans_head; /* oldest */
size_t g_spans_count;

void span_add(uintptr_t addr, unsigned long long values)
{
    std::lock_guard<std::mutex> g(g_spans_lock);
    if (g_spans_count == kMaxSpans) {
        g_spans_head = (g_spans_head + 1) % kMaxSpans;
        g_spans_count--;
    }
    g_spans[(g_spans_head + g_spans_count) % kMaxSpans] = {addr, values};
    g_spans_count++;
}

/* Removes the i-th span counted from the oldest, keeping the order of the rest. */
void span_remove_at(size_t i)
{
    for (; i + 1 < g_spans_count; i++)
        g_spans[(g_spans_head + i) % kMaxSpans] = g_spans[(g_spans_head + i + 1) % kMaxSpans];
    g_spans_count--;
}

/* Finds a span holding [addr, addr + 2 * values) and removes it (the newest for a failed send). */
bool span_take(uintptr_t addr, unsigned long long values, bool newest_first)
{
    if (values > (UINTPTR_MAX - addr) / 2)
        return false;
    const uintptr_t end = addr + (uintptr_t)(2 * values);
    std::lock_guard<std::mutex> g(g_spans_lock);
    for (size_t k = 0; k < g_spans_count; k++) {
        const size_t i = newest_first ? g_spans_count - 1 - k : k;
        const Span &s = g_spans[(g_spans_head + i) % kMaxSpans];
        if (addr >= s.addr && end <= s.addr + (uintptr_t)(2 * s.values)) {
            span_remove_at(i);
            return true;
        }
    }
    return false;
}
} // namespace

int aud_new_buf_format(char *out, size_t len, const void *data, int num_values, int64_t ts_ms)
{
    if (!out || len == 0)
        return -1;
    const int n = snprintf(out, len, "aud_new_buf %" PRIuPTR " %d %lld", (uintptr_t)data, num_values,
                           (long long)ts_ms);
    if (n < 0 || (size_t)n >= len)
        return -1;
    return n + 1;
}

int aud_new_buf_send(const void *data, int num_values, int64_t ts_ms)
{
    char text[kNoticeBytes];
    const int n = aud_new_buf_format(text, sizeof text, data, num_values, ts_ms);
    const mqd_t q = mq_open(ALOOP_FPDETECT_QUEUE, O_RDWR | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return -1;
    const uintptr_t addr = (uintptr_t)data;
    const unsigned long long values = num_values > 0 ? (unsigned long long)num_values : 0;
    span_add(addr, values);
    NOTICE_SENT(&g_notice_order);
    const int rc = mq_send(q, text, (size_t)n, 0);
    mq_close(q);
    if (rc != 0)
        span_take(addr, values, true);
    return rc == 0 ? 0 : -2;
}

void aud_new_buf_taken()
{
    NOTICE_TAKEN(&g_notice_order);
}

bool aud_new_buf_claim(uintptr_t addr, unsigned long long values)
{
    return span_take(addr, values, false);
}
