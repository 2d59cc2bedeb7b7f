#include "tvo_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {
log4c_logging_event_t make_event(int prio, const char *cat, const char *msg, char *buf, size_t size)
{
    log4c_logging_event_t e{};
    e.evt_category = cat;
    e.evt_priority = prio;
    e.evt_msg = msg;
    e.evt_buffer.buf_data = buf;
    e.evt_buffer.buf_size = size;
    e.evt_buffer.buf_maxsize = size;
    return e;
}
} // namespace

TEST(LogLayouts, TelvoLineFormat)
{
    char buf[64];
    auto e = make_event(600, "com.telvo.rova.splicer.main", "x", buf, sizeof buf);
    EXPECT_STREQ(telvo_format(nullptr, &e), ",INFO, com.telvo.rova.splicer.main, x\n");
    EXPECT_STREQ(telvo_r_format(nullptr, &e), ",INFO, com.telvo.rova.splicer.main, x\n");
    auto f = make_event(300, "c", "boom", buf, sizeof buf);
    EXPECT_STREQ(telvo_format(nullptr, &f), ",ERROR, c, boom\n");
}

TEST(LogLayouts, StaticLayoutCutsAt1023)
{
    std::string msg(2000, 'm');
    auto e = make_event(600, "c", msg.c_str(), nullptr, 0);
    std::string line = telvo_format(nullptr, &e);
    EXPECT_EQ(line.size(), 1023u);
    EXPECT_EQ(line.substr(0, 10), ",INFO, c, ");
}

TEST(LogLayouts, ReentrantLayoutMarksCutLines)
{
    char buf[20];
    auto e = make_event(600, "com.telvo.rova.splicer.main", "a long message", buf, sizeof buf);
    std::string line = telvo_r_format(nullptr, &e);
    ASSERT_EQ(line.size(), 19u);
    EXPECT_EQ(line, ",INFO, com.telvo...");
    /* exactly fitting: no dots */
    char fit[16];
    auto g = make_event(600, "c", "abcd", fit, sizeof fit);
    EXPECT_STREQ(telvo_r_format(nullptr, &g), ",INFO, c, abcd\n");
}

namespace {
std::string g_captured;
int capture_append(log4c_appender_t *, const log4c_logging_event_t *e)
{
    g_captured += e->evt_rendered_msg;
    return 0;
}
const log4c_appender_type_t capture_type = {"tvo_capture", nullptr, capture_append, nullptr};
} // namespace

TEST(LogLayouts, RegisteredBeforeLog4cReadsItsConfiguration)
{
    char dir[] = "/tmp/tvo_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::ofstream(std::string(dir) + "/log4crc")
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
           "<log4c version=\"1.2.4\">\n"
           "  <category name=\"com.telvo.rova.splicer.main\" priority=\"info\" appender=\"cap\"/>\n"
           "  <appender name=\"cap\" type=\"tvo_capture\" layout=\"telvo\"/>\n"
           "  <layout name=\"telvo\" type=\"telvo\"/>\n"
           "</log4c>\n";
    setenv("LOG4C_RCPATH", dir, 1);
    log4c_appender_type_set(&capture_type);
    ASSERT_EQ(tvo_log_init(), 0);
    TVO_LOG("com.telvo.rova.splicer.main", 600, "x");
    TVO_LOG("com.telvo.rova.splicer.main", 700, "not shown");
    log4c_fini();
    EXPECT_EQ(g_captured, ",INFO, com.telvo.rova.splicer.main, x\n");
    std::string cmd = std::string("rm -rf ") + dir;
    (void)system(cmd.c_str());
}
