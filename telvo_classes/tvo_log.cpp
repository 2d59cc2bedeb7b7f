#include "tvo_log.h"

#include <cstdio>
#include <mutex>

const char *telvo_format(const log4c_layout_t *layout, const log4c_logging_event_t *event)
{
    /* One buffer per thread: the appender writes the line out in the thread that formatted
     * it, and another thread logging meanwhile must not overwrite it. */
    static thread_local char buffer[1024];
    snprintf(buffer, sizeof buffer, ",%s, %s, %s\n", log4c_priority_to_string(event->evt_priority),
             event->evt_category, event->evt_msg);
    return buffer;
}

const char *telvo_r_format(const log4c_layout_t *layout, log4c_logging_event_t *event)
{
    char *buf = event->evt_buffer.buf_data;
    size_t size = event->evt_buffer.buf_size;
    if (!buf || size == 0)
        return "";
    int n = snprintf(buf, size, ",%s, %s, %s\n", log4c_priority_to_string(event->evt_priority),
                     event->evt_category, event->evt_msg);
    /* A cut line ends in three dots. */
    if (n < 0 || (size_t)n >= size) {
        for (size_t i = 4; i >= 2; i--)
            if (size >= i)
                buf[size - i] = '.';
    }
    return buf;
}

const log4c_layout_type_t log4c_layout_type_telvo = {"telvo", telvo_format};
/* log4c's format slot takes a const event; like log4c's own "basic_r", the reentrant
 * layout writes into the buffer the event carries for that purpose. */
static const char *telvo_r_format_slot(const log4c_layout_t *layout, const log4c_logging_event_t *event)
{
    return telvo_r_format(layout, const_cast<log4c_logging_event_t *>(event));
}

const log4c_layout_type_t log4c_layout_type_telvo_r = {"telvo_r", telvo_r_format_slot};

void tvo_log_register_layouts(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        log4c_layout_type_set(&log4c_layout_type_telvo);
        log4c_layout_type_set(&log4c_layout_type_telvo_r);
    });
}

namespace {
/* log4c's category table: lookups may insert into it, and log4c_init fills it. */
std::mutex &category_lock()
{
    static std::mutex *lock = new std::mutex; /* also for lookups from static destructors */
    return *lock;
}
} // namespace

int tvo_log_init(void)
{
    tvo_log_register_layouts();
    std::lock_guard<std::mutex> g(category_lock());
    return log4c_init();
}

log4c_category_t *tvo_log_category(const char *name)
{
    std::lock_guard<std::mutex> g(category_lock());
    return log4c_category_get(name);
}
