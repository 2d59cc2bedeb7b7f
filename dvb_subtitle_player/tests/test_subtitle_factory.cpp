/* The factory and its play command, and the keepalive client, in an IPC namespace of their
 * own: the renderer's command through "/com.telvo.rova.subtitle", keepalives read from the
 * bypass-relay daemon's queue. */
#include "dvb_keepalive.h"
#include "dvb_test_root.h"
#include "subtitle_factory.h"
#include "testing/tvo_log_capture.h"
#include "tvo_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using dvbgen::Bytes;
using dvbgen::Record;

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Reader side of the bypass-relay daemon's queue. */
class KeepaliveQueue {
public:
    KeepaliveQueue()
    {
        mq_unlink(RELAY_KEEPALIVE_QUEUE);
        struct mq_attr a {};
        a.mq_maxmsg = 64;
        a.mq_msgsize = 256;
        q_ = mq_open(RELAY_KEEPALIVE_QUEUE, O_CREAT | O_RDONLY | O_NONBLOCK, 0600, &a);
    }
    ~KeepaliveQueue()
    {
        mq_close(q_);
        mq_unlink(RELAY_KEEPALIVE_QUEUE);
    }
    bool Ok() const { return q_ != (mqd_t)-1; }
    std::vector<std::string> Drain()
    {
        std::vector<std::string> out;
        char buf[256];
        unsigned prio;
        ssize_t n;
        while ((n = mq_receive(q_, buf, sizeof buf, &prio)) > 0) {
            EXPECT_EQ(prio, 1u);
            EXPECT_EQ(buf[n - 1], '\0'); /* sent with its NUL */
            out.emplace_back(buf);
        }
        return out;
    }

private:
    mqd_t q_;
};

struct timeval g_fake_now;
int fake_clock(struct timeval *tv)
{
    *tv = g_fake_now;
    return 0;
}
void set_fake_ms(long long ms)
{
    g_fake_now.tv_sec = ms / 1000;
    g_fake_now.tv_usec = (ms % 1000) * 1000;
}

const char *const kKeepalive = "cmd=KEEPALIVE,keepaliveid=dvb_sub_player,msecsvalid=1000,state=1,keepalivetimeoutstate=2";

TEST(DvbKeepalive, TextAndRate)
{
    KeepaliveQueue kq;
    ASSERT_TRUE(kq.Ok());
    EXPECT_EQ(dvb_relayKeepalive(), -1); /* no context yet */
    dvb_relay_set_clock(fake_clock);
    const dvb_bypassd_init_params_t states{1, 2};
    ASSERT_EQ(dvb_bypassd_init(&states), 0);
    struct Step {
        long long at_ms;
        int sent;
    } steps[] = {
        {1000000, 1}, /* first call */
        {1000100, 0}, /* 100 ms later */
        {1000500, 0}, /* exactly 500 ms after the send */
        {1000501, 1}, /* 501 ms after it */
        {1000600, 0},
        {1001001, 0},
        {1001002, 1},
        {999000, 1},  /* the clock went back */
    };
    for (const Step &s : steps) {
        set_fake_ms(s.at_ms);
        EXPECT_EQ(dvb_relayKeepalive(), 1);
        const std::vector<std::string> got = kq.Drain();
        ASSERT_EQ((int)got.size(), s.sent) << s.at_ms;
        if (s.sent) {
            EXPECT_EQ(got[0], kKeepalive);
        }
    }
    /* the farewell, then the next keepalive at once */
    set_fake_ms(999010);
    EXPECT_EQ(dvb_relayKeepaliveDeinit(), 1);
    EXPECT_EQ(dvb_relayKeepalive(), 1);
    EXPECT_EQ(kq.Drain(), (std::vector<std::string>{
                              "cmd=KEEPALIVE,keepaliveid=dvb_sub_player,msecsvalid=-1,state=2,keepalivetimeoutstate=2",
                              kKeepalive}));
    dvb_bypassd_deinit();
    EXPECT_EQ(dvb_relayKeepalive(), -1);
    EXPECT_EQ(dvb_relayKeepaliveDeinit(), -1);
    EXPECT_TRUE(kq.Drain().empty());
    dvb_relay_set_clock(nullptr);
}

class Factory : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tvo_log_init();
        log4c_category_set_priority(log4c_category_get(DVB_MAIN_CAT), LOG4C_PRIORITY_INFO);
    }
    void SetUp() override { mq_unlink(DVB_CMD_QUEUE); }
    void TearDown() override { mq_unlink(DVB_CMD_QUEUE); }

    DvbSubtitleFactory *Make(int32_t start_ms = 0, int32_t delay_ms = 0, int32_t page_id = 0x0101)
    {
        return new DvbSubtitleFactory("eng", start_ms, DVB_SUBTITLE_FOLDER, 2000000, 4096, 4097, "150", page_id, "hd",
                                      delay_ms);
    }
    static void Send(const std::string &text)
    {
        mqd_t q = mq_open(DVB_CMD_QUEUE, O_WRONLY);
        ASSERT_NE(q, (mqd_t)-1);
        ASSERT_EQ(mq_send(q, text.c_str(), text.size() + 1, 1), 0);
        mq_close(q);
    }
    /* One command as received: the text with its NUL. */
    static void Command(DvbSubtitleFactory &f, const std::string &text)
    {
        f.ProcessMqMsg(text.c_str(), (int)text.size() + 1);
    }
    static std::string Renderer(const std::string &asset, int64_t ts, int offset, int dur)
    {
        char text[256];
        snprintf(text, sizeof text, "cmd=play_subtitle, asset_id=%s, timestamp_ms=%u, offset=%d, dur=%d",
                 asset.c_str(), (unsigned)ts, offset, dur);
        return text;
    }
    /* Takes every unit queued for language 0: time and bytes. */
    static std::vector<std::pair<int64_t, Bytes>> Units(DvbSubtitleFactory &f)
    {
        std::vector<std::pair<int64_t, Bytes>> out;
        unsigned char *d;
        int n;
        EsInfo info;
        while (f.EsQueue(0)->GetFilledBuffer(&d, &n, info) == 0) {
            out.emplace_back(dvb_es_time(info), Bytes(d, d + n));
            f.EsQueue(0)->ReturnEmptyBuffer(d, n);
        }
        return out;
    }
    static std::vector<Record> Sets(const std::vector<int64_t> &ms)
    {
        std::vector<Record> r;
        for (size_t i = 0; i < ms.size(); i++)
            r.push_back(Record{dvbgen::ms_to_27mhz(ms[i]),
                               dvbgen::display_set(0x0101, dvbgen::make_bitmap(32, 8, (int)i), 64, 500)});
        return r;
    }

    DvbTestRoot root_;
};

TEST_F(Factory, CommandQueueIsNotWorldWritable)
{
    struct Case {
        const char *what;
        bool leftover;
    } cases[] = {{"created", false}, {"left by an older run with 0777", true}};
    for (const Case &c : cases) {
        mq_unlink(DVB_CMD_QUEUE);
        if (c.leftover) {
            const mode_t old = umask(0);
            struct mq_attr a {};
            a.mq_maxmsg = 8;
            a.mq_msgsize = 255;
            mqd_t q = mq_open(DVB_CMD_QUEUE, O_CREAT | O_RDWR, 0777, &a);
            umask(old);
            ASSERT_NE(q, (mqd_t)-1);
            mq_close(q);
        }
        DvbSubtitleFactory *f = Make();
        struct stat st;
        ASSERT_EQ(fstat((int)f->CommandQueue(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u) << c.what;
        struct mq_attr a;
        ASSERT_EQ(mq_getattr(f->CommandQueue(), &a), 0);
        EXPECT_EQ(a.mq_maxmsg, 8);
        EXPECT_EQ(a.mq_msgsize, 255);
        EXPECT_TRUE(a.mq_flags & O_NONBLOCK);
        delete f;
    }
}

TEST_F(Factory, CommandParsing)
{
    TvoLogCapture log(DVB_MAIN_CAT);
    DvbSubtitleFactory *f = Make();
    EXPECT_EQ(f->AssetId(), "testsubtitle");
    struct Row {
        std::string text;
        bool play;
        const char *asset;
        int64_t ts, offset;
        int32_t dur;
    } rows[] = {
        {"cmd=play_subtitle, asset_id=A1, timestamp_ms=5000, offset=0, dur=30000", true, "A1", 5000, 0, 30000},
        {"cmd = play_subtitle ,asset_id= A0 ", true, "A0", 5000, 0, 30000},
        {"asset_id=B2", false, "B2", 5000, 0, 30000},
        {"cmd=play_subtitle", true, "B2", 5000, 0, 30000},
        {"cmd=stop_subtitle, asset_id=C3", false, "C3", 5000, 0, 30000},
        {"cmd=Play_Subtitle", false, "C3", 5000, 0, 30000},
        {"timestamp_ms=4294967295, offset=-20, dur=12abc, extra=1", false, "C3", 4294967295LL, -20, 12},
        {"timestamp_ms=77777777777", false, "C3", 77777777777LL, -20, 12},
        {"=x, asset_id=, cmd, , asset_id", false, "C3", 77777777777LL, -20, 12},
        {"\tcmd\t=\tplay_subtitle\n,\vasset_id =  D_4.x  ", true, "D_4.x", 77777777777LL, -20, 12},
        /* an asset id that would leave the folder, or garble a name: the command is dropped */
        {"cmd=play_subtitle, asset_id=../../etc/passwd, timestamp_ms=1", false, "D_4.x", 77777777777LL, -20, 12},
        {"cmd=play_subtitle, asset_id=x/y", false, "D_4.x", 77777777777LL, -20, 12},
        {"cmd=play_subtitle, asset_id=..", false, "D_4.x", 77777777777LL, -20, 12},
        {std::string("cmd=play_subtitle, asset_id=a\x01z, dur=1"), false, "D_4.x", 77777777777LL, -20, 12},
        {"cmd=play_subtitle, asset_id=a\x1b[2Jz", false, "D_4.x", 77777777777LL, -20, 12},
    };
    for (const Row &r : rows) {
        f->ProcessMqMsg(r.text.c_str(), (int)r.text.size() + 1);
        EXPECT_EQ(f->GetState(), r.play ? DvbSubtitleFactory::kStartRequested : DvbSubtitleFactory::kIdle) << r.text;
        EXPECT_EQ(f->AssetId(), r.asset) << r.text;
        EXPECT_EQ(f->Timestamp(), r.ts) << r.text;
        EXPECT_EQ(f->Offset(), r.offset) << r.text;
        EXPECT_EQ(f->Duration(), r.dur) << r.text;
        if (f->GetState() == DvbSubtitleFactory::kStartRequested)
            f->StartNewDvbSubtitle(); /* no such files: back to idle */
        ASSERT_EQ(f->GetState(), DvbSubtitleFactory::kIdle);
    }
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "asset_id \"../../etc/passwd\" refused"));
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "asset_id \"a?z\" refused"));
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "Start of Subtitle failed for asst ID"));
    /* a text taken no further than its received length */
    f->ProcessMqMsg("asset_id=E5XYZ", 11);
    EXPECT_EQ(f->AssetId(), "E5");
    delete f;
}

TEST(FactoryTimestamp, ThirtyTwoBitTimestampsUnwrapNearNow)
{
    const int64_t W = 1LL << 32;
    struct Case {
        int64_t ts, now, want;
    } cases[] = {
        {5000, 4000, 5000},                 /* short uptime: as sent */
        {W - 10, 1000, W - 10},             /* never taken below the value sent */
        {1000, W + 500, W + 1000},          /* uptime past 49.7 days */
        {W - 100, W + 50, W - 100},         /* sent just before the wrap */
        {200, 3 * W + 100, 3 * W + 200},
        {W + 5, W + 5, W + 5},              /* a 64-bit value as it is */
    };
    for (const Case &c : cases)
        EXPECT_EQ(dvb_unwrap_timestamp_ms(c.ts, c.now), c.want) << c.ts << " " << c.now;
}

TEST_F(Factory, RendererCommandStartsTheAssetWithinOneTurn)
{
    /* start time 1000: the record at file time 1000 shows at the timestamp */
    const std::vector<Record> sets = Sets({1000, 1040, 2000, 40000});
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "A1", dvbgen::file_bytes(sets)));
    DvbSubtitleFactory *f = Make(1000);
    const int64_t T = now_ms() + 1000;
    Send(Renderer("A1", T, 0, 30000));
    f->Turn();
    EXPECT_EQ(f->GetState(), DvbSubtitleFactory::kReading);
    for (int i = 0; i < 3; i++)
        f->Turn();
    EXPECT_EQ(f->GetState(), DvbSubtitleFactory::kReading);
    f->Turn(); /* 40000 is past the window */
    EXPECT_EQ(f->GetState(), DvbSubtitleFactory::kIdle);
    const auto units = Units(*f);
    ASSERT_EQ(units.size(), 3u);
    const int64_t want[] = {T, T + 40, T + 1000};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(units[i].first, want[i]);
        EXPECT_EQ(units[i].second, sets[i].payload);
    }
    delete f;
}

TEST_F(Factory, NegativeDisplayTimeBecomesZeroWithAWarning)
{
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "N", dvbgen::file_bytes(Sets({1500, 2500}))));
    TvoLogCapture log(DVB_MAIN_CAT);
    DvbSubtitleFactory *f = Make(0, -2000);
    Command(*f, "cmd=play_subtitle, asset_id=N, timestamp_ms=0, offset=0, dur=10000");
    f->StartNewDvbSubtitle();
    ASSERT_EQ(f->ReadNextPes(), 0);
    ASSERT_EQ(f->ReadNextPes(), 0);
    const auto units = Units(*f);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].first, 0);
    EXPECT_EQ(units[1].first, 500);
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_WARN, "DVB_PES: Pts  is -ve Monot PTS:1500 Config Pts:-2000"));
    EXPECT_FALSE(log.Has(LOG4C_PRIORITY_WARN, "Not in incceasing order"));
    delete f;
}

TEST_F(Factory, OversizedRecordIsSkippedAndPlayGoesOn)
{
    std::vector<Record> recs = Sets({1000});
    recs.push_back(Record{dvbgen::ms_to_27mhz(1100), Bytes(71680 - 12, 0x0F)});
    recs.push_back(Sets({1200})[0]);
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "O", dvbgen::file_bytes(recs)));
    DvbSubtitleFactory *f = Make();
    Command(*f, "cmd=play_subtitle, asset_id=O, timestamp_ms=0, offset=0, dur=10000");
    f->Turn();
    for (int i = 0; i < 3; i++) {
        f->Turn();
        EXPECT_EQ(f->GetState(), DvbSubtitleFactory::kReading) << i;
    }
    f->Turn();
    EXPECT_EQ(f->GetState(), DvbSubtitleFactory::kIdle);
    const auto units = Units(*f);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].first, 1000);
    EXPECT_EQ(units[1].first, 1200);
    EXPECT_EQ(units[1].second, recs[2].payload);
    delete f;
}

TEST_F(Factory, FullQueueKeepsKeepalivesAndCommandsGoing)
{
    KeepaliveQueue kq;
    ASSERT_TRUE(kq.Ok());
    const dvb_bypassd_init_params_t states{1, 2};
    ASSERT_EQ(dvb_bypassd_init(&states), 0);
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "F", dvbgen::file_bytes(Sets({0, 40, 80}))));
    DvbSubtitleFactory *f = Make();
    /* fill the language's queue: nobody takes units out */
    int filler = 0;
    for (;;) {
        unsigned char *area;
        int n;
        if (f->EsQueue(0)->TryGetWritableBuffer(DVB_ES_UNIT_ROOM, &area, &n, 0) != 0)
            break;
        EsInfo info = dvb_es_info(-1);
        f->EsQueue(0)->CommitWritableBuffer(area, n, info);
        filler++;
    }
    ASSERT_GT(filler, 10);
    Send(Renderer("F", 100000, 0, 10000));
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, nullptr, DvbSubtitleFactory::ThreadEntryFunc, f), 0);
    /* keepalives go on while the queue stays full: one at the start, then one each turn
     * after more than 500 ms (waited for, not timed: a loaded machine only delays them) */
    size_t keepalives = 0;
    const int64_t give_up = now_ms() + 20000;
    while (keepalives < 3 && now_ms() < give_up) {
        usleep(50 * 1000);
        keepalives += kq.Drain().size();
    }
    EXPECT_GE(keepalives, 3u);
    /* a command while the queue is still full */
    Send("asset_id=G7");
    {
        mqd_t q = mq_open(DVB_CMD_QUEUE, O_RDONLY);
        struct mq_attr a {};
        for (int i = 0; i < 400 && mq_getattr(q, &a) == 0 && a.mq_curmsgs > 0; i++)
            usleep(5 * 1000);
        EXPECT_EQ(a.mq_curmsgs, 0); /* taken */
        mq_close(q);
    }
    /* room again: the stalled unit goes in */
    int drained = 0;
    unsigned char *d;
    int n;
    EsInfo info;
    while (f->EsQueue(0)->GetFilledBuffer(&d, &n, info) == 0 && dvb_es_time(info) == -1) {
        f->EsQueue(0)->ReturnEmptyBuffer(d, n);
        drained++;
    }
    EXPECT_EQ(drained, filler);
    /* the three units of the file follow */
    for (int i = 0; i < 400 && f->GetState() != DvbSubtitleFactory::kIdle; i++)
        usleep(5 * 1000);
    f->Stop();
    ASSERT_EQ(pthread_join(th, nullptr), 0);
    EXPECT_EQ(f->AssetId(), "G7");
    const auto units = Units(*f);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].first, 100000);
    EXPECT_EQ(units[2].first, 100080);
    delete f;
    dvb_bypassd_deinit();
}

using FactoryDeathTest = Factory;

TEST_F(FactoryDeathTest, MisconfiguredListsAbortAtConstruction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *languages, *pids, *resolutions, *message;
    } cases[] = {
        {"eng,deu", "150", "hd,hd", "No of languages and pids are not same"},
        {"eng", "150", "", "No of languages and resolution are not same"},
        {"en", "150", "hd", "Language should be 3 char only.It is en"},
    };
    for (const Case &c : cases)
        EXPECT_DEATH(
            {
                tvo_log_init();
                new DvbSubtitleFactory(c.languages, 0, DVB_SUBTITLE_FOLDER, 2000000, 4096, 4097, c.pids, 1,
                                       c.resolutions, 0);
            },
            c.message)
            << c.languages;
}

} // namespace
