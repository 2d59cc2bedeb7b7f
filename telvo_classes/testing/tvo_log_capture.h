/* Test helper: keeps what is logged on one category in memory, whatever the log4c
 * configuration, so that a test can look for a line and its priority. */
#ifndef TVO_LOG_CAPTURE_H
#define TVO_LOG_CAPTURE_H

#include "tvo_log.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TvoLogCapture {
public:
    /* Starts keeping the lines of `category` that its priority lets through (log4c must have
     * been started). The category's own appender stands aside while the capture lives; the
     * lines still reach the appenders of its parents. One capture per category at a time. */
    explicit TvoLogCapture(const char *category) : cat_(log4c_category_get(category))
    {
        static const log4c_appender_type_t type = {"tvo_log_capture", nullptr, Append, nullptr};
        app_ = log4c_appender_get((std::string("tvo_log_capture:") + category).c_str());
        log4c_appender_set_type(app_, &type);
        /* the message as it is: log4c's default layout formats into one static buffer, which
         * threads logging at the same time would share */
        static const log4c_layout_type_t raw = {
            "tvo_log_capture_raw", [](const log4c_layout_t *, const log4c_logging_event_t *e) { return e->evt_msg; }};
        log4c_layout_t *layout = log4c_layout_get("tvo_log_capture_raw");
        log4c_layout_set_type(layout, &raw);
        log4c_appender_set_layout(app_, layout);
        std::lock_guard<std::mutex> g(AttachLock());
        log4c_appender_set_udata(app_, this);
        previous_ = const_cast<log4c_appender_t *>(log4c_category_set_appender(cat_, app_));
    }
    /* Another thread may be logging on the category meanwhile: once the capture is detached
     * under the lock that every Append takes, no Append still holds it. */
    ~TvoLogCapture()
    {
        std::lock_guard<std::mutex> g(AttachLock());
        log4c_category_set_appender(cat_, previous_);
        log4c_appender_set_udata(app_, nullptr);
    }
    TvoLogCapture(const TvoLogCapture &) = delete;
    TvoLogCapture &operator=(const TvoLogCapture &) = delete;

    /* True when a line of priority `priority` holds `text`. */
    bool Has(int priority, const std::string &text) const
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto &l : lines_)
            if (l.first == priority && l.second.find(text) != std::string::npos)
                return true;
        return false;
    }
    /* Every line kept so far: priority and message. */
    std::vector<std::pair<int, std::string>> Lines() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }

private:
    static int Append(log4c_appender_t *app, const log4c_logging_event_t *e)
    {
        std::lock_guard<std::mutex> attached(AttachLock());
        auto *self = static_cast<TvoLogCapture *>(log4c_appender_get_udata(app));
        if (self && e->evt_msg) {
            std::lock_guard<std::mutex> g(self->lock_);
            self->lines_.emplace_back(e->evt_priority, e->evt_msg);
        }
        return 0;
    }
    static std::mutex &AttachLock()
    {
        static std::mutex m;
        return m;
    }

    log4c_category_t *cat_;
    log4c_appender_t *app_;
    log4c_appender_t *previous_;
    mutable std::mutex lock_;
    std::vector<std::pair<int, std::string>> lines_;
};

#endif
