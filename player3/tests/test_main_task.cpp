/* The main task on its real queue and thread, with test doubles in place of the components:
 * the ring and the texts each file start sends, the rescue handshake, the teardown order, the
 * switch times of live on/off and splices, and the as-run records of an island. The outside
 * queues the task writes are created here as their readers would. */
#include "spotd_main_task.h"
#include "component_doubles.h"
#include "main_task_fixture.h"
#include "spotd_island.h"
#include "spotd_config.h"
#include "tvo_log_capture.h"
#include "tvo_time.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class MainTask : public MainTaskFixture {
protected:
    bool ts_texts(size_t n)
    {
        return doubles::WaitFor([n] { return doubles::TsParseTexts().size() >= n; });
    }
    std::string ts_text(size_t i)
    {
        EXPECT_TRUE(ts_texts(i + 1));
        auto t = doubles::TsParseTexts();
        return i < t.size() ? t[i] : std::string();
    }
};

const char kParse[] = "command=ts_parse, filename=%s, cookie=%s, byte_offset=%lld, start_timecode_ms=%d, duration=%d, "
                      "segment_id=%d, timestamp=%s, last_file_in_island=%d, seek_offset=%d";

std::string parse_text(const char *file, const char *cookie, long long off, int tc, int dur, int seg, const char *ts,
                       int seek)
{
    char b[1024];
    snprintf(b, sizeof b, kParse, file, cookie, off, tc, dur, seg, ts, 0, seek);
    return b;
}

/* Files start in ring order, each with its ts_parse and play_started texts; the end of the
 * last one asks for rescue (playout) or resets the local parse (localization). */
class RingOrder : public MainTask, public ::testing::WithParamInterface<int> {};

TEST_P(RingOrder, FilesStartInRingOrderAndTheLastEndGoesIdle)
{
    const int mode = GetParam();
    {
        TvoLogCapture log(kCat);
        start(mode);
        send("command=play_new_file, filename=/m/a.ts, cookie=ca, type=normal, byte_offset=6000000000, "
             "start_timecode_ms=40, segment_id=3, duration=2147483647, timestamp=1700.25, seek_offset=120, "
             "av_offset_in_ms=9");
        send("action=play_new_file, filename=/m/b.ts, cookie=cb, duration=0");
        send("command=play_new_file, filename=/m/c.ts, cookie=cc, duration=5000, seek_offset=7");
        EXPECT_EQ(ts_text(0), parse_text("/m/a.ts", "ca", 6000000000LL, 40, 2147483647, 3, "1700.25", 120));
        unsigned prio = 0;
        EXPECT_EQ(gel_.next(&prio), z("command=play_started, cookie=ca, seek_offset=120"));
        EXPECT_EQ(prio, 1u);
        drain(); /* b and c are queued, not started */
        EXPECT_EQ(doubles::TsParseTexts().size(), 1u);
        EXPECT_EQ(spotd_main_task_get_state(h_), SPOTD_STATE_PLAYING);

        doubles::FireEof();
        EXPECT_EQ(ts_text(1), parse_text("/m/b.ts", "cb", 0, 0, 0, 0, "", 0));
        EXPECT_EQ(gel_.next(), z("command=play_started, cookie=cb, seek_offset=0"));
        doubles::FireEof();
        EXPECT_EQ(ts_text(2), parse_text("/m/c.ts", "cc", 0, 0, 5000, 0, "", 7));
        EXPECT_EQ(gel_.next(), z("command=play_started, cookie=cc, seek_offset=7"));
        doubles::FireEof();
        if (mode == SPOTD_MODE_PLAYOUT) {
            std::string r = policy_.next();
            EXPECT_EQ(r.size(), 21u);
            EXPECT_EQ(r, z("command=rescue_start"));
            EXPECT_TRUE(log.Has(300, "No file queued to PLAY. RESCUE"));
        } else {
            EXPECT_EQ(ts_text(3), "command=ts_reset_local_parse");
            drain();
            EXPECT_EQ(policy_.held(), 0);
        }
        drain();
        EXPECT_EQ(spotd_main_task_get_state(h_), SPOTD_STATE_IDLE);
    }
}
INSTANTIATE_TEST_SUITE_P(Modes, RingOrder, ::testing::Values(SPOTD_MODE_PLAYOUT, SPOTD_MODE_LOCALIZATION),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(i.param == SPOTD_MODE_PLAYOUT ? "Playout" : "Localization");
                         });

/* The ads' sound is brought to the network's level only where it replaces the network's
 * (localization); the level settings reach the decoders in both modes. */
class LevelControl : public MainTask, public ::testing::WithParamInterface<int> {};

TEST_P(LevelControl, ScalesTheSamplesOnlyInLocalization)
{
    start(GetParam());
    const auto calls = doubles::Calls();
    auto has = [&](const std::string &c) { return std::find(calls.begin(), calls.end(), c) != calls.end(); };
    EXPECT_TRUE(has("adp_set_alc_params"));
    EXPECT_TRUE(has(GetParam() == SPOTD_MODE_LOCALIZATION ? "adp_set_alc_scales_pcm 1" : "adp_set_alc_scales_pcm 0"));
}
INSTANTIATE_TEST_SUITE_P(Modes, LevelControl, ::testing::Values(SPOTD_MODE_PLAYOUT, SPOTD_MODE_LOCALIZATION));

/* A full ring refuses the next file (logged) instead of overwriting the oldest waiting one. */
TEST_F(MainTask, FullRingRefusesTheNextFile)
{
    TvoLogCapture log(kCat);
    start(SPOTD_MODE_PLAYOUT);
    send("command=play_new_file, filename=/m/playing.ts");
    for (int i = 0; i <= SPOTD_RING_ENTRIES; i++)
        send("command=play_new_file, filename=/m/f" + std::to_string(i) + ".ts");
    drain();
    EXPECT_TRUE(log.Has(300, "Play queue full (128 files). Dropping /m/f128.ts"));
    for (int i = 0; i < SPOTD_RING_ENTRIES; i++) {
        doubles::FireEof();
        ASSERT_NE(ts_text((size_t)i + 1).find("filename=/m/f" + std::to_string(i) + ".ts,"), std::string::npos) << i;
    }
    doubles::FireEof();
    EXPECT_EQ(policy_.next(), z("command=rescue_start"));
    EXPECT_EQ(doubles::TsParseTexts().size(), (size_t)SPOTD_RING_ENTRIES + 1);
}

/* The handshake question is answered only while idle. */
TEST_F(MainTask, RescueHandshakeAnsweredOnlyWhileIdle)
{
    start(SPOTD_MODE_PLAYOUT);
    send("command=rescue_start_check_state_for_handshake");
    EXPECT_EQ(policy_.next(), z("command=rescue_start_after_handshake"));

    send("command=play_new_file, filename=/m/a.ts");
    send("command=rescue_start_check_state_for_handshake");
    ASSERT_TRUE(ts_texts(1));
    doubles::FireEof(); /* handled after the question: its rescue request must come first */
    EXPECT_EQ(policy_.next(), z("command=rescue_start"));
    drain();
    EXPECT_EQ(policy_.held(), 0);
}

/* quit_play tears the components down in order, each bracketed on standard output. */
TEST_F(MainTask, QuitTearsDownInOrder)
{
    start(SPOTD_MODE_LOCALIZATION);
    testing::internal::CaptureStdout();
    spotd_main_task_deinit(h_);
    h_ = 0;
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> order;
    for (const auto &c : doubles::Calls())
        if (c.find("deinit") != std::string::npos)
            order.push_back(c);
    /* the audio render stops too, after the renderer that drives it and before the decoders it reads */
    EXPECT_EQ(order, (std::vector<std::string>{"spotd_ts_deinit", "av_render_deinit", "aud_render_comp_deinit",
                                               "spotd_auddec_deinit", "spotd_viddec_deinit"}));
    size_t at = out.find("Main task deinit.\n");
    ASSERT_NE(at, std::string::npos) << out;
    for (const char *n : {"spotd_ts_deinit", "av_render_deinit", "aud_render_comp_deinit", "spotd_auddec_deinit",
                          "spotd_viddec_deinit"}) {
        size_t d = out.find(std::string("Do ") + n + "\n", at);
        ASSERT_NE(d, std::string::npos) << n << "\n" << out;
        at = out.find(std::string(n) + " Done.\n", d);
        ASSERT_NE(at, std::string::npos) << n << "\n" << out;
    }
    EXPECT_NE(out.find("Main task deinit DONE\n", at), std::string::npos) << out;
    /* the queue is gone with the task */
    EXPECT_EQ(mq_open(SPOTD_MAIN_TASK_Q_LOCALIZATION, O_RDONLY), (mqd_t)-1);
}

/* A start whose queue cannot be made (here: the user's queue memory is too small for 32 x 8192)
 * gives no handle and leaves no component running: their threads would go on using the display
 * and the audio loop that the caller then tears down. */
TEST_F(MainTask, FailedStartStopsTheComponents)
{
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_MSGQUEUE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 150000;
    ASSERT_EQ(setrlimit(RLIMIT_MSGQUEUE, &low), 0);
    uintptr_t h = spotd_main_task_init(SPOTD_MODE_PLAYOUT, nullptr, nullptr, nullptr);
    ASSERT_EQ(setrlimit(RLIMIT_MSGQUEUE, &old), 0);
    EXPECT_EQ(h, 0u);
    std::vector<std::string> order;
    for (const auto &c : doubles::Calls())
        if (c.find("deinit") != std::string::npos)
            order.push_back(c);
    EXPECT_EQ(order, (std::vector<std::string>{"spotd_ts_deinit", "av_render_deinit", "aud_render_comp_deinit",
                                               "spotd_auddec_deinit", "spotd_viddec_deinit"}));
    EXPECT_EQ(mq_open(SPOTD_MAIN_TASK_Q_PLAYOUT, O_RDONLY), (mqd_t)-1);
    EXPECT_EQ(mq_open("/com.telvo.rova.spotd.avrenderer", O_RDONLY), (mqd_t)-1);
    /* and a start after it works */
    start(SPOTD_MODE_PLAYOUT);
}

/* The task's queue is readable and writable by owner and group only. */
TEST_F(MainTask, QueueIsOwnerAndGroupOnly)
{
    start(SPOTD_MODE_PLAYOUT);
    ExpectQueue(SPOTD_MAIN_TASK_Q_PLAYOUT, 0660, 32, 8192);
}

/* A TS parse that cannot be created stops the start-up like the other components. */
TEST_F(MainTask, TsParseThatCannotBeCreatedFailsInit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    doubles::SetFailTsInit(true);
    auto init = [] {
        /* the category to standard error, where the death test looks */
        log4c_category_set_appender(log4c_category_get(kCat), log4c_appender_get("stderr"));
        spotd_main_task_init(SPOTD_MODE_PLAYOUT, nullptr, nullptr, nullptr);
    };
    EXPECT_EXIT(init(), testing::KilledBySignal(SIGABRT), "ts_hndl init FAILED");
    doubles::SetFailTsInit(false);
}

uint64_t number_after(const std::string &text, const std::string &prefix)
{
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    return strtoull(text.c_str() + prefix.size(), nullptr, 10);
}

/* liveoff: (units at the TS parse + scaler buffers + frames at the driver + 25) frame periods;
 * liveon: the frames at the driver only. 25 frames/s: 40 ms a frame. */
TEST_F(MainTask, LiveSwitchTimesCountTheFramesInFlight)
{
    start(SPOTD_MODE_PLAYOUT);
    doubles::SetTsVidFramesQed(3);
    doubles::SetScalerBufs(2);
    doubles::SetFramesQedAtDriver(4);
    struct Case {
        const char *cmd, *vcap, *aloop;
        uint64_t added;
    } cases[] = {{"command=liveoff", "liveoff ", "switch_to_primary ", 1360},
                 {"command=liveon", "liveon ", "switch_to_secondary ", 160}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        uint64_t before = tvo_monotonic_ms();
        send(c.cmd);
        std::string v = vcapture_.next();
        uint64_t after = tvo_monotonic_ms();
        ASSERT_EQ(v.back(), '\0');
        uint64_t t = number_after(v, c.vcap);
        EXPECT_GE(t, before + c.added);
        EXPECT_LE(t, after + c.added);
        EXPECT_EQ(number_after(aloop_.next(), c.aloop), t);
    }
}

/* The splice time: ahead of now it is the splice clock itself, in the past it is now; the
 * clock's full 64 bits count. The renderer gets it with the next playi. */
TEST_F(MainTask, SpliceTimesAheadAndPast)
{
    start(SPOTD_MODE_LOCALIZATION);
    std::string playi = "command=playi, playlistFile=" + dir_ + "/none.txt, playlistId=1, numAds=1";
    {
        TvoLogCapture log(kCat);
        uint64_t sc = tvo_monotonic_ms() + 500;
        send("action=set_afp_detect_offset, splice_clock_ts=" + std::to_string(sc) + ", offset=3, duration=4");
        send(playi);
        ASSERT_TRUE(doubles::WaitFor([] { return doubles::PlayOffsetTime().set; }));
        struct timespec t = doubles::PlayOffsetTime().t;
        EXPECT_EQ((uint64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000, sc);
        bool seen = false;
        for (const auto &l : log.Lines())
            if (l.first == 600 && l.second.rfind("Splice after ", 0) == 0) {
                int d = atoi(l.second.c_str() + 13);
                EXPECT_GE(d, 450);
                EXPECT_LE(d, 500);
                EXPECT_NE(l.second.find("Got time " + std::to_string(sc) + ", curr_time "), std::string::npos);
                seen = true;
            }
        EXPECT_TRUE(seen);
    }
    doubles::Reset();
    {
        TvoLogCapture log(kCat);
        uint64_t before = tvo_monotonic_ms();
        send("command=set_afp_detect_offset, splice_clock_ts=" + std::to_string(before - 1000));
        send(playi);
        ASSERT_TRUE(doubles::WaitFor([] { return doubles::PlayOffsetTime().set; }));
        uint64_t after = tvo_monotonic_ms();
        struct timespec t = doubles::PlayOffsetTime().t;
        uint64_t ms = (uint64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
        EXPECT_GE(ms, before);
        EXPECT_LE(ms, after);
        EXPECT_TRUE(log.Has(600, "Splice after 0 ms. Got time " + std::to_string(before - 1000)));
    }
    doubles::Reset();
    {
        /* 2^32 ms plus 500 ahead: cut to 32 bits it would read as 500 ms */
        TvoLogCapture log(kCat);
        uint64_t sc = tvo_monotonic_ms() + (1ULL << 32) + 500;
        send("command=set_afp_detect_offset, splice_clock_ts=" + std::to_string(sc));
        send(playi);
        ASSERT_TRUE(doubles::WaitFor([] { return doubles::PlayOffsetTime().set; }));
        EXPECT_TRUE(log.Has(600, "Splice after 2147483647 ms. Got time " + std::to_string(sc)));
    }
    /* playi clears the splice time: the next one hands 0 */
    doubles::Reset();
    send(playi);
    ASSERT_TRUE(doubles::WaitFor([] { return doubles::PlayOffsetTime().set; }));
    EXPECT_EQ(doubles::PlayOffsetTime().t.tv_sec, 0);
}

/* An island's ads reach the TS parse and each shown ad's record reaches asrund byte for byte. */
TEST_F(MainTask, IslandAdsPlayedReachAsrund)
{
    for (const char *n : {"a1", "a2"})
        std::ofstream(dir_ + "/media/" + n + ".ts", std::ios::binary) << std::string(188, 'G');
    std::ofstream(dir_ + "/playlist.txt") << "f=a1,d=30040\nf=a2,d=1000\n";
    start(SPOTD_MODE_LOCALIZATION);
    send("command=playi, playlistFile=" + dir_ + "/playlist.txt, playlistId=12, position=0, numAds=2, "
         "island_duration=60000, cookie=ck1##ck2");
    EXPECT_EQ(fpdetect_.next(), z("set_idle_duration 60000"));
    ASSERT_NE(ts_text(0).find("filename=" + dir_ + "/media/a1.ts,"), std::string::npos) << ts_text(0);
    const long t = 1700000000L - 1700000000L % 86400 + 3600;
    const std::string startt = std::to_string(t) + ".520000";
    send("command=vid_disp_completed, filename=a1.ts, vid_disp_start_time=" + startt +
         ", tot_vid_milliseconds=30040, cookie=ck1");
    unsigned prio = 9;
    EXPECT_EQ(asrund_.next(&prio), z("adplayed 0012 01 01:00:00.13 00:00:30.01 0001 ck1"));
    EXPECT_EQ(prio, 0u);
    doubles::FireEof();
    ASSERT_NE(ts_text(1).find("filename=" + dir_ + "/media/a2.ts, cookie=ck2,"), std::string::npos) << ts_text(1);
    EXPECT_NE(ts_text(1).find("last_file_in_island=1"), std::string::npos) << ts_text(1);
    send("command=vid_disp_completed, filename=a2.ts, vid_disp_start_time=" + startt +
         ", tot_vid_milliseconds=1000, cookie=ck2");
    EXPECT_EQ(asrund_.next(), z("adplayed 0012 02 01:00:00.13 00:00:01.00 0001 ck2"));
}

/* A component's own queue (created by its double), read by the test. */
std::string read_own(const char *name)
{
    mqd_t q = mq_open(name, O_RDONLY);
    EXPECT_NE(q, (mqd_t)-1) << name;
    char buf[512];
    struct timespec dl;
    clock_gettime(CLOCK_REALTIME, &dl);
    dl.tv_sec += 5;
    ssize_t n = mq_timedreceive(q, buf, sizeof buf, nullptr, &dl);
    mq_close(q);
    return n < 0 ? std::string() : std::string(buf, (size_t)n);
}

/* stopi with a splice time ahead: the TS parse, the video decoder and the audio loop get the
 * stop time; the island is aborting, so a playi is ignored until the next vid_disp_completed. */
TEST_F(MainTask, StopiAtTheSpliceTime)
{
    start(SPOTD_MODE_LOCALIZATION);
    send("command=play_new_file, filename=/m/a.ts");
    send("command=set_afp_detect_offset, splice_clock_ts=" + std::to_string(tvo_monotonic_ms() + 2000));
    send("command=stopi, offset_from_promo_end=5");
    ASSERT_TRUE(ts_texts(2));
    ASSERT_TRUE(doubles::WaitFor([] { return doubles::AbortOffsetTime().set; }));
    struct timespec t = doubles::AbortOffsetTime().t;
    char when[64];
    snprintf(when, sizeof when, "%d.%ld", (int)t.tv_sec, t.tv_nsec);
    EXPECT_EQ(ts_text(1), std::string("command=ts_stop_local_parse, timestamp=") + when);
    EXPECT_EQ(read_own(SPOTD_VIDDEC_QUEUE), z(std::string("viddec_stop_local_pb ") + when));
    EXPECT_EQ(aloop_.next(), z("aloop_abort_play"));
    EXPECT_EQ(spotd_main_task_get_state(h_), SPOTD_STATE_PLAYING);

    TvoLogCapture log(kCat);
    send("command=playi, playlistFile=" + dir_ + "/none.txt, playlistId=1, numAds=1");
    drain();
    EXPECT_TRUE(log.Has(600, "Ignoring PLAYI in ABORTING state"));
    EXPECT_FALSE(doubles::PlayOffsetTime().set);
    send("command=vid_disp_completed, filename=a.ts, vid_disp_start_time=1.0, tot_vid_milliseconds=1");
    send("command=playi, playlistFile=" + dir_ + "/none.txt, playlistId=1, numAds=1");
    EXPECT_TRUE(doubles::WaitFor([] { return doubles::PlayOffsetTime().set; }));
}

/* Immediate stops: stopi without a splice time (localization) and play_stopi stop the parse at
 * once and clear the ring; stopi in playout mode only clears the ring. */
TEST_F(MainTask, ImmediateStopsClearTheRing)
{
    struct Case {
        int mode;
        const char *cmd;
        bool stops;
    } cases[] = {{SPOTD_MODE_LOCALIZATION, "command=stopi", true},
                 {SPOTD_MODE_PLAYOUT, "command=play_stopi", true},
                 {SPOTD_MODE_PLAYOUT, "command=stopi", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd + std::string(c.mode ? " localization" : " playout"));
        doubles::Reset();
        TvoLogCapture log(kCat);
        start(c.mode);
        send("command=play_new_file, filename=/m/a.ts");
        send("command=play_new_file, filename=/m/b.ts");
        send(c.cmd);
        drain();
        auto texts = doubles::TsParseTexts();
        ASSERT_EQ(texts.size(), c.stops ? 2u : 1u);
        if (c.stops) {
            EXPECT_EQ(texts[1], "command=ts_stop_parse");
            EXPECT_EQ(spotd_main_task_get_state(h_), SPOTD_STATE_STOPPING);
        } else {
            EXPECT_TRUE(log.Has(300, "STOPI receved when spotd mode is NOT localization"));
            EXPECT_EQ(spotd_main_task_get_state(h_), SPOTD_STATE_PLAYING);
        }
        doubles::FireEof(); /* b was dropped with the ring */
        if (c.mode == SPOTD_MODE_PLAYOUT)
            EXPECT_EQ(policy_.next(), z("command=rescue_start"));
        else
            EXPECT_EQ(ts_text(2), "command=ts_reset_local_parse");
        drain();
        EXPECT_EQ(spotd_main_task_get_state(h_), SPOTD_STATE_IDLE);
        spotd_main_task_deinit(h_);
        h_ = 0;
    }
}

/* DTMF tones go to the audio render, or at a time to the audio loop. */
TEST_F(MainTask, DtmfTonesReachTheAudioPaths)
{
    start(SPOTD_MODE_PLAYOUT);
    send("command=play_dtmf_tone, dtmf_seq=123, av_offset_in_ms=40, cookie=x");
    EXPECT_EQ(read_own(SPOTD_AUDRENDER_QUEUE), z("play_dtmf_tone 123 40 x"));
    send("command=play_dtmf_tone_at_time, dtmf_seq=123, av_offset_in_ms=40, cookie=x");
    EXPECT_EQ(aloop_.next(), z("play_dtmf_tone 123 40 x"));
}

} // namespace

/* A pending liveon_break switches when a file that reaches its time (timestamp + seek offset +
 * duration - 20 ms) starts; a liveoff_break when a file starts at or after its time. Files
 * short of the time leave it pending. */
TEST_F(MainTask, PendingBreaksSwitchWhenAFileReachesTheirTime)
{
    start(SPOTD_MODE_PLAYOUT);
    send("command=liveon_break, timestamp=1000.0");
    send("command=play_new_file, filename=/m/a.ts, timestamp=100.0, duration=1000");
    ASSERT_TRUE(ts_texts(1));
    EXPECT_EQ(vcapture_.held(), 0) << "switched for a file short of the break";
    send("command=play_new_file, filename=/m/b.ts, timestamp=999.0, seek_offset=20, duration=1000");
    doubles::FireEof();
    ASSERT_TRUE(ts_texts(2));
    EXPECT_EQ(vcapture_.next().rfind("liveon ", 0), 0u);

    send("command=liveoff_break, timestamp=2000.0");
    send("command=play_new_file, filename=/m/c.ts, timestamp=1999.9, duration=1000");
    doubles::FireEof();
    ASSERT_TRUE(ts_texts(3));
    EXPECT_EQ(vcapture_.held(), 0) << "switched for a file before the break";
    send("command=play_new_file, filename=/m/d.ts, timestamp=2000.0, duration=1000");
    doubles::FireEof();
    ASSERT_TRUE(ts_texts(4));
    EXPECT_EQ(vcapture_.next().rfind("liveoff ", 0), 0u);
}
