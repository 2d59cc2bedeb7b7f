/* Test helper: starts the bus logging with a log4crc of its own whose only appender keeps
 * every rendered line in memory, so tests can check the exact log lines. */
#ifndef RBUS_LOG_CAPTURE_H
#define RBUS_LOG_CAPTURE_H

#include "utils/rbus_log.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace rbus_test {

inline std::mutex &capture_mutex()
{
    static std::mutex m;
    return m;
}

inline std::vector<std::string> &captured_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline int capture_append(log4c_appender_t *, const log4c_logging_event_t *e)
{
    std::lock_guard<std::mutex> lock(capture_mutex());
    captured_lines().push_back(e->evt_rendered_msg);
    return 0;
}

inline std::vector<std::string> take_lines()
{
    std::lock_guard<std::mutex> lock(capture_mutex());
    std::vector<std::string> out;
    out.swap(captured_lines());
    return out;
}

inline bool has_line(const std::vector<std::string> &lines, const std::string &line)
{
    for (auto &l : lines)
        if (l == line)
            return true;
    return false;
}

/* Writes the configuration (rovabus categories at `priority`, rendered by the "telvo"
 * layout) and starts the bus logging with the program tag `tag`. */
inline void start_capture(const char *tag, const char *priority = "trace")
{
    static const log4c_appender_type_t capture_type = {"rbus_capture", nullptr, capture_append, nullptr};
    char dir[] = "/tmp/rbus_log_XXXXXX";
    if (!mkdtemp(dir))
        abort();
    std::string rc = std::string(dir) + "/log4crc";
    std::ofstream(rc) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                         "<log4c version=\"1.2.4\">\n"
                         "  <category name=\"com.telvo.rova.rovabus\" priority=\""
                      << priority
                      << "\" appender=\"cap\"/>\n"
                         "  <appender name=\"cap\" type=\"rbus_capture\" layout=\"telvo\"/>\n"
                         "  <layout name=\"telvo\" type=\"telvo\"/>\n"
                         "</log4c>\n";
    setenv("LOG4C_RCPATH", dir, 1);
    log4c_appender_type_set(&capture_type);
    rbus_log_init(tag);
    unlink(rc.c_str());
    rmdir(dir);
}

} // namespace rbus_test

#endif
