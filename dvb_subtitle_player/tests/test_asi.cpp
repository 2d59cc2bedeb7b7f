/* The ASI output task on the simulated board: a producer fills the "ASI" queue with a 2 Mbit/s
 * programme made by ffmpeg, the task stamps and commits the buffers to the tsemit driver, and
 * the TS output port's recording is compared with the input; in loopback the demultiplexer
 * kit's model hands a filter what the port sent. */
#include "asi.h"

#include "tvo_dev.h"
#include "tvo_log.h"
#include "tvo_tppss.h"
#include "tvo_tppss_dmx.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

/* The lines logged on the task's category, with the time of each. */
class TimedCapture {
public:
    TimedCapture()
    {
        static const log4c_appender_type_t type = {"asi_test_capture", nullptr, Append, nullptr};
        cat_ = log4c_category_get("com.telvo.j6.asi");
        log4c_appender_t *app = log4c_appender_get("asi_test_capture");
        log4c_appender_set_type(app, &type);
        additive_ = log4c_category_get_additivity(cat_);
        priority_ = log4c_category_get_priority(cat_);
        log4c_category_set_additivity(cat_, 0);
        previous_ = const_cast<log4c_appender_t *>(log4c_category_set_appender(cat_, app));
        log4c_category_set_priority(cat_, LOG4C_PRIORITY_TRACE);
        self() = this;
    }
    ~TimedCapture()
    {
        self() = nullptr;
        log4c_category_set_appender(cat_, previous_);
        log4c_category_set_additivity(cat_, additive_);
        log4c_category_set_priority(cat_, priority_);
    }
    struct Line {
        double t; /* seconds, real time */
        int prio;
        std::string msg;
    };
    std::vector<Line> lines()
    {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }
    int index_of(const std::string &text)
    {
        auto l = lines();
        for (size_t i = 0; i < l.size(); i++)
            if (l[i].msg.find(text) != std::string::npos)
                return (int)i;
        return -1;
    }

private:
    static TimedCapture *&self()
    {
        static TimedCapture *p = nullptr;
        return p;
    }
    static int Append(log4c_appender_t *, const log4c_logging_event_t *e)
    {
        TimedCapture *c = self();
        if (c && e->evt_msg) {
            std::lock_guard<std::mutex> g(c->lock_);
            c->lines_.push_back({e->evt_timestamp.tv_sec + e->evt_timestamp.tv_usec / 1e6, e->evt_priority, e->evt_msg});
        }
        return 0;
    }
    log4c_category_t *cat_;
    log4c_appender_t *previous_;
    int additive_, priority_;
    std::mutex lock_;
    std::vector<Line> lines_;
};

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

size_t count_calls(const char *name)
{
    std::vector<tvo_tppss_call> calls(4096);
    size_t n = std::min(tvo_tppss_calls(calls.data(), calls.size()), calls.size());
    size_t k = 0;
    for (size_t i = 0; i < n; i++)
        k += !strcmp(calls[i].name, name);
    return k;
}

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

class AsiTask : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tvo_log_init(); }
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVO_ROOT", dir, 1);
        tvo_tso_reset(0);
        tvo_tso_set_record(0, nullptr);
        tvo_tppss_calls_clear();
    }
    void TearDown() override
    {
        tsemit_stop(0);
        tsemit_teardown(0);
        for (auto &b : g_tso[0].pool.bufs)
            if (b.state == BUF_USER)
                b.state = BUF_DRVR;
        tsemit_destroy_buf_pool(0);
        /* the next test opens the kit afresh */
        for (int *fd : {&g_dmx_fd, &g_dmx_io_fd})
            if (*fd >= 0) {
                tvo_close(*fd);
                *fd = -1;
            }
        unsetenv("TVO_ROOT");
        (void)system((std::string("rm -rf ") + dir).c_str());
    }
    /* the demultiplexer kit, as the board's start-up leaves it */
    static void KitOn()
    {
        int rc = tvo_dmx_register();
        ASSERT_TRUE(rc == 0 || rc == -EEXIST);
        tvo_dmx_reset();
    }
    char dir[40] = "/dev/shm/tvo_asi_XXXXXX";
};

/* Without the library there are no buffers for the multiplexer: the process ends, saying why. */
TEST_F(AsiTask, ALibraryThatCannotStartEndsTheProcessWithItsMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tvo_dmx_unregister();
    Asi::OutQueue q("ASI", CompareTSMxNodes, TvoBufQOrder::ANY_ORDER);
    Asi asi(&q, 2000000);
    EXPECT_DEATH(asi.AsiInit(), "Error initializing tppss library");
}

TEST_F(AsiTask, StepsFollowTheBitRate)
{
    Asi::OutQueue q("ASI", CompareTSMxNodes, TvoBufQOrder::ANY_ORDER);
    EXPECT_EQ(Asi(&q, 2000000).pkt_time_step, 20304);
    EXPECT_EQ(Asi(&q, 1000000).pkt_time_step, 40608);
    Asi a(&q, 2000000);
    EXPECT_EQ(a.buf_size, 115200);
    EXPECT_EQ(a.start_threshold, 16);
}

/* A 29 s AC-3 programme at 2 Mbit/s (stream type 6 under system B), produced into the queue at
 * its air rate 16 buffers ahead, as the multiplexer does. */
TEST_F(AsiTask, AnFfmpegProgrammeAt2MbitsGoesOutStampedAndWhole)
{
    KitOn();
    TimedCapture log;
    std::string in = std::string(dir) + "/in.ts";
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 29 "
                      "-c:a ac3 -b:a 192k -threads 1 -f mpegts -mpegts_flags system_b -muxrate 2000000 " + in;
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string ts = slurp(in);
    ASSERT_EQ(ts.size() % 188, 0u);
    const size_t n = ts.size() / 188;
    ASSERT_GT(n, 38000u);

    /* what an independent reader names as the programme's PIDs */
    std::string probe = std::string(dir) + "/probe.txt";
    ASSERT_EQ(system(("ffprobe -v error -show_programs -of flat " + in + " > " + probe).c_str()), 0);
    std::string pr = slurp(probe);
    auto field = [&](const std::string &key) {
        size_t p = pr.find(key + "=");
        return p == std::string::npos ? -1 : (int)strtol(pr.c_str() + p + key.size() + 1 + (pr[p + key.size() + 1] == '"'), nullptr, 0);
    };
    int pmt = field("programs.program.0.pmt_pid"), pcr = field("programs.program.0.pcr_pid");
    int data = field("programs.program.0.streams.stream.0.id");
    ASSERT_GT(pmt, 0) << pr;
    ASSERT_GT(pcr, 0) << pr;
    ASSERT_GT(data, 0) << pr;
    /* under system B the AC-3 stream is of type 6: the task names it as the data PID below */

    Asi::OutQueue q("ASI", CompareTSMxNodes, TvoBufQOrder::ANY_ORDER);
    Asi asi(&q, 2000000);
    ASSERT_EQ(asi.AsiInit(), 0);
    ASSERT_EQ(q.count_empty(), 32);
    ASSERT_EQ(asi.Start(), 0);

    const uint32_t step = 20304;
    const size_t per_buf = 600;
    const auto period = std::chrono::microseconds(per_buf * 752); /* a buffer's air time */
    std::map<uint8_t *, std::pair<size_t, size_t>> content; /* buffer -> first packet, packets */
    size_t stamp_errors = 0, checked = 0;
    auto check_stamps = [&](uint8_t *data_ptr) {
        auto it = content.find(data_ptr);
        if (it == content.end())
            return;
        for (size_t s = 0; s < it->second.second; s++) {
            uint32_t want = (uint32_t)((it->second.first + s) * step);
            stamp_errors += be32(data_ptr + s * 192) != want;
            checked++;
        }
        content.erase(it);
    };
    auto t0 = Clock::now();
    size_t next = 0;
    for (int k = 0; next < n; k++) {
        if (k > 16)
            std::this_thread::sleep_until(t0 + (k - 16) * period);
        if (k == 15) {
            /* 15 buffers committed: the port has not been started */
            std::this_thread::sleep_for(milliseconds(300));
            EXPECT_EQ(count_calls("dma_evtctl"), 0u);
            struct tvo_tso_stats st{};
            tvo_tso_stats(0, &st);
            EXPECT_EQ(st.events, 0u);
        }
        TsMuxOutBufStruct *rec = q.WaitGetEmpty(5000);
        ASSERT_NE(rec, nullptr) << "no empty buffer for buffer " << k;
        check_stamps(rec->data);
        size_t m = std::min(per_buf, n - next);
        for (size_t s = 0; s < m; s++)
            memcpy(rec->data + s * 192 + 4, ts.data() + (next + s) * 188, 188);
        rec->used = (int32_t)(m * 192);
        content[rec->data] = {next, m};
        next += m;
        q.PutFilled(rec);
        if (k == 15) {
            auto end = Clock::now() + milliseconds(2000);
            while (count_calls("dma_evtctl") == 0 && Clock::now() < end)
                std::this_thread::sleep_for(milliseconds(5));
            EXPECT_EQ(count_calls("dma_evtctl"), 1u) << "started after the 16th commit";
        }
    }
    /* the port sends the rest at its stamps */
    struct tvo_tso_stats st{};
    auto end = Clock::now() + milliseconds(20000);
    while (Clock::now() < end) {
        tvo_tso_stats(0, &st);
        if (st.packets >= n)
            break;
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_EQ(st.packets, n);
    auto s0 = Clock::now();
    EXPECT_EQ(asi.TsoStop(), 0);
    auto stop_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - s0).count();
    EXPECT_LT(stop_ms, 1500) << "the stop waits for the task, not a fixed time";
    EXPECT_EQ(count_calls("dma_evtctl"), 1u) << "started once";
    int exit_line = log.index_of("ASI::EXIT"), teardown_line = log.index_of("teardown the tso");
    EXPECT_GE(exit_line, 0);
    EXPECT_GT(teardown_line, exit_line) << "the task ended before the device went";

    for (auto it = content.begin(); it != content.end();)
        check_stamps((it++)->first);
    EXPECT_EQ(stamp_errors, 0u);
    EXPECT_EQ(checked, n);

    std::string out = std::string(dir) + "/out/tso0.ts";
    EXPECT_EQ(system(("cmp -s " + in + " " + out).c_str()), 0) << "the recording differs from the input";
    std::ifstream tf(out + ".times");
    std::vector<long long> t;
    long long pkt, us;
    while (tf >> pkt >> us)
        t.push_back(us);
    ASSERT_EQ(t.size(), n);
    /* departures against packet numbers (least squares): 752 us a packet, as stamped */
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; i++) {
        double y = (double)(t[i] - t[0]);
        sx += (double)i;
        sy += y;
        sxx += (double)i * i;
        sxy += (double)i * y;
    }
    double per_pkt = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    EXPECT_NEAR(per_pkt, 752.0, 752.0 * 0.001) << "packets leave at their stamps";

    EXPECT_GE(log.index_of("PMT:" + std::to_string(pmt)), 0);
    EXPECT_GE(log.index_of("PCR:" + std::to_string(pcr) + " DataPid:" + std::to_string(data)), 0);
    std::vector<TimedCapture::Line> counts;
    for (const auto &l : log.lines())
        if (l.msg.rfind("COUNT ", 0) == 0)
            counts.push_back(l);
    ASSERT_GE(counts.size(), 3u);
    for (size_t i = 1; i < counts.size(); i++) {
        double dt = counts[i].t - counts[i - 1].t;
        EXPECT_GE(dt, 10.0) << counts[i].msg;
        EXPECT_LT(dt, 11.0) << counts[i].msg;
        long rate = strtol(counts[i].msg.c_str() + counts[i].msg.find("Bitrate:") + 8, nullptr, 10);
        EXPECT_NEAR(rate, 2000000, 2000) << counts[i].msg;
        printf("%s\n", counts[i].msg.c_str());
    }
}

std::string packet(std::initializer_list<int> head)
{
    std::string p(188, '\xff');
    size_t i = 0;
    for (int b : head)
        p[i++] = (char)b;
    return p;
}

/* A PAT naming program 2000 on PID 4096, its PMT (PCR on 4097, one stream of type 6 on 150),
 * null packets, and a record with nothing in it among the first 16: it is released, not
 * committed, and still counts toward the start. */
TEST_F(AsiTask, AnEmptyRecordIsReleasedAndCountsTowardTheStart)
{
    KitOn();
    TimedCapture log;
    const std::string pat = packet({0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                    0x07, 0xD0, 0xF0, 0x00, 0, 0, 0, 0});
    const std::string pmt = packet({0x47, 0x50, 0x00, 0x10, 0x00, 0x02, 0xB0, 18, 0x07, 0xD0, 0xC1, 0x00, 0x00, 0xF0,
                                    0x01, 0xF0, 0x00, 0x06, 0xE0, 150, 0xF0, 0x00, 0, 0, 0, 0});
    const std::string null_pkt = packet({0x47, 0x1F, 0xFF, 0x10});
    Asi::OutQueue q("ASI", CompareTSMxNodes, TvoBufQOrder::ANY_ORDER);
    Asi asi(&q, 2000000);
    ASSERT_EQ(asi.AsiInit(), 0);
    ASSERT_EQ(asi.Start(), 0);
    std::string sent;
    for (int k = 0; k < 16; k++) {
        std::vector<std::string> pkts;
        if (k == 0)
            pkts = {pat, pmt, null_pkt, null_pkt};
        else if (k != 1)
            pkts = {null_pkt, null_pkt};
        TsMuxOutBufStruct *rec = q.WaitGetEmpty(1000);
        ASSERT_NE(rec, nullptr);
        for (size_t s = 0; s < pkts.size(); s++)
            memcpy(rec->data + s * 192 + 4, pkts[s].data(), 188);
        rec->used = (int32_t)(pkts.size() * 192);
        for (const auto &p : pkts)
            sent += p;
        q.PutFilled(rec);
        if (k == 14) {
            std::this_thread::sleep_for(milliseconds(200));
            EXPECT_EQ(count_calls("dma_evtctl"), 0u);
        }
    }
    const size_t n = sent.size() / 188;
    struct tvo_tso_stats st{};
    auto end = Clock::now() + milliseconds(5000);
    while (Clock::now() < end && st.packets < n) {
        std::this_thread::sleep_for(milliseconds(10));
        tvo_tso_stats(0, &st);
    }
    EXPECT_EQ(st.packets, n);
    EXPECT_EQ(count_calls("dma_evtctl"), 1u);
    EXPECT_EQ(asi.TsoStop(), 0);
    EXPECT_EQ(slurp(std::string(dir) + "/out/tso0.ts"), sent);
    EXPECT_GE(log.index_of("PMT:4096"), 0);
    EXPECT_GE(log.index_of("PCR:4097 DataPid:150"), 0);
}

/* Loopback (mode 2): the ASI receiver's all-pass filter on port 0 gets, stamps stripped, exactly
 * the packets the task sent, in order: PAT, PMT and numbered packets of PID 150. */
TEST_F(AsiTask, InLoopbackAFilterReceivesExactlyWhatTheTaskSent)
{
    KitOn();
    Asi::OutQueue q("ASI", CompareTSMxNodes, TvoBufQOrder::ANY_ORDER);
    Asi asi(&q, 2000000);
    asi.lib_mode.lb_mode = TPPSS_LOOP_TSOUT_TO_TSIN;
    ASSERT_EQ(asi.AsiInit(), 0);
    ASSERT_EQ(tvo_dmx_reg(0x18), 0xAA03u);

    tppss_filter_spec fs{};
    fs.iport = TPPSS_EXT_PORT_0;
    fs.oport = TPPSS_ON_MEM;
    fs.mode = TPPSS_MODE_DDR;
    fs.data_type = TPPSS_DT_TS;
    fs.n_pids = 1;
    fs.type = TPPSS_FT_TS1;
    fs.info.content_type = TPPSS_FPT_PT_UNKNOWN;
    fs.num_bufs = 8;
    fs.buf_size = 192000;
    tppss_fid f = nullptr;
    ASSERT_EQ(tppss_tpp_filter_register(&fs, &f), 0);
    ASSERT_EQ(tppss_tpp_filter_start(&f), 0);
    ASSERT_EQ(tppss_tpp_start(TPPSS_EXT_PORT_0), 0);
    ASSERT_EQ(asi.Start(), 0);

    const std::string pat = packet({0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                    0x07, 0xD0, 0xF0, 0x00, 0, 0, 0, 0});
    const std::string pmt = packet({0x47, 0x50, 0x00, 0x10, 0x00, 0x02, 0xB0, 18, 0x07, 0xD0, 0xC1, 0x00, 0x00, 0xF0,
                                    0x01, 0xF0, 0x00, 0x06, 0xE0, 150, 0xF0, 0x00, 0, 0, 0, 0});
    std::string sent, got;
    const int per_rec = 100, recs = 24;
    for (int k = 0; k < recs; k++) {
        TsMuxOutBufStruct *rec = q.WaitGetEmpty(5000);
        ASSERT_NE(rec, nullptr) << k;
        for (int p = 0; p < per_rec; p++) {
            int nr = k * per_rec + p;
            std::string pkt = nr == 0 ? pat : nr == 1 ? pmt
                                                       : packet({0x47, 0x00, 150, 0x10 | (nr & 15), nr >> 16 & 255,
                                                                 nr >> 8 & 255, nr & 255});
            memcpy(rec->data + p * 192 + 4, pkt.data(), 188);
            sent += pkt;
        }
        rec->used = per_rec * 192;
        q.PutFilled(rec);
    }

    /* take what the filter fills until the port has sent everything and the filter is quiet,
     * then tear the filter down and take the rest */
    const size_t n = sent.size() / 188;
    auto take = [&] {
        user_tpp_buf bi;
        int rc;
        while ((rc = tppss_tpp_filter_get_buf(&f, &bi, 0)) == 0) {
            const char *d = static_cast<const char *>(bi.mem_ptr);
            EXPECT_EQ(bi.used_size % 192, 0u);
            for (uint32_t i = 0; i + 192 <= bi.used_size; i += 192)
                got.append(d + i + 4, 188);
            EXPECT_EQ(tppss_tpp_filter_release_buf(&f, &bi, 0), 0);
        }
        return rc;
    };
    auto end = Clock::now() + milliseconds(20000);
    for (;;) {
        ASSERT_EQ(take(), TPPSS_API_WARN_NO_BUF);
        struct tvo_tso_stats st{};
        tvo_tso_stats(0, &st);
        if (st.packets >= n && got.size() >= sent.size())
            break;
        ASSERT_LT(Clock::now(), end) << "sent " << st.packets << " of " << n << ", received " << got.size() / 188;
        std::this_thread::sleep_for(milliseconds(10));
    }
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(tppss_tpp_filter_stop(&f), 0);
    EXPECT_EQ(tppss_tpp_filter_teardown(&f), 0);
    end = Clock::now() + milliseconds(5000);
    int rc;
    while ((rc = take()) == TPPSS_API_WARN_NO_BUF && Clock::now() < end)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(rc, TPPSS_API_TEARDOWN_COMPLETE);
    EXPECT_EQ(tppss_tpp_filter_unregister(&f), 0);
    EXPECT_EQ(asi.TsoStop(), 0);

    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the filter did not receive what the task sent";
    EXPECT_EQ(slurp(std::string(dir) + "/out/tso0.ts"), sent);
    tvo_dmx_reset();
}

} // namespace
