#include "aud_new_buf.h"

#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <mqueue.h>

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
    NOTICE_SENT(&g_notice_order);
    const int rc = mq_send(q, text, (size_t)n, 0);
    mq_close(q);
    return rc == 0 ? 0 : -2;
}

void aud_new_buf_taken()
{
    NOTICE_TAKEN(&g_notice_order);
}
