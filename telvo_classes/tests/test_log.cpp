#include "tvo_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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
constexpr int kSites = 64;
std::string site_name(int n) { return "com.telvo.rova.test.site" + std::to_string(n); }

/* One TVO_LOG call site per N, each on a category of its own (trace: nothing is written). */
template <int N> void log_site()
{
    static const std::string name = site_name(N);
    TVO_LOG(name.c_str(), LOG4C_PRIORITY_TRACE, "site %d", N);
}
template <int... N> std::vector<void (*)()> make_sites(std::integer_sequence<int, N...>)
{
    return {&log_site<N>...};
}
} // namespace

/* Threads that start logging together: every call site and every name gets looked up by
 * several threads at once, the first time. log4c's table must end with one category per
 * name, and every thread must get that one. */
TEST(LogCategories, FirstUseFromManyThreadsAtOnce)
{
    const std::vector<void (*)()> sites = make_sites(std::make_integer_sequence<int, kSites>());
    constexpr int kThreads = 8;
    std::vector<std::vector<log4c_category_t *>> seen(kThreads, std::vector<log4c_category_t *>(kSites));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            ready++;
            while (ready.load() < kThreads) {
            }
            /* each thread walks the sites and names in an order of its own */
            for (int i = 0; i < kSites; i++) {
                int n = (i * (2 * t + 1) + t) % kSites;
                sites[n]();
                seen[t][n] = tvo_log_category(site_name(n).c_str());
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int n = 0; n < kSites; n++) {
        for (int t = 1; t < kThreads; t++)
            EXPECT_EQ(seen[t][n], seen[0][n]) << site_name(n);
        EXPECT_STREQ(log4c_category_get_name(seen[0][n]), site_name(n).c_str());
    }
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
