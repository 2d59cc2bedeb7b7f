/* The policy manager on its real queue and thread; a reader of the main task's queue plays the
 * main task and the seek is a double with a table of answers. Covered: the texts each command
 * turns into, late starts and seeks, rescue clips, the wait for a command's time after a stop or
 * in rescue, the rescue handshake, the ring's limit and the refused inputs. */
#include "policy_mgr_fixture.h"
#include "engine_queue_reader.h"
#include "tvo_queue_shape.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <map>

namespace {

class PolicyMgr : public PolicyMgrFixture {
protected:
    void SetUp() override
    {
        PolicyMgrFixture::SetUp();
        main_.open();
        file(media_ + "/a.ts");
        clip(rescue_, "r1", 30000);
        clip(hole_, "h1", 20000);
    }
    void TearDown() override
    {
        /* A case that failed half-way can leave the manager blocked on the main task's full
         * queue, where it would never take its "quit": the queue is read until it has stopped. */
        std::atomic<bool> stopped{false};
        std::thread drain([this, &stopped] {
            std::vector<char> buf(8192);
            while (!stopped) {
                struct timespec dl;
                clock_gettime(CLOCK_REALTIME, &dl);
                tvo_addTime(&dl, 20);
                mq_timedreceive(main_.q, buf.data(), buf.size(), nullptr, &dl);
            }
        });
        PolicyMgrFixture::TearDown();
        stopped = true;
        drain.join();
        main_.close();
    }
    /* Posts the marker and returns every text the main task got before it. */
    std::vector<std::string> until_marker()
    {
        post(kMarker);
        std::vector<std::string> got;
        for (;;) {
            std::string t = main_.text();
            if (t.empty()) {
                ADD_FAILURE() << "the marker never came";
                return got;
            }
            if (t == kMarkerOut)
                return got;
            got.push_back(t);
        }
    }
    /* The next text, taken only if it comes before `deadline` (real time); "" otherwise. The
     * manager's own wait ends at the same instant as this one: a text it sent at the deadline
     * can be taken here just after it, so a text received at or past the deadline is put back
     * (ahead of the others) for the next read. */
    std::string text_before(const struct timespec &deadline)
    {
        std::vector<char> buf(8192);
        ssize_t n = mq_timedreceive(main_.q, buf.data(), buf.size(), nullptr, &deadline);
        if (n < 0)
            return std::string();
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            mq_send(main_.q, buf.data(), (size_t)n, 1);
            return std::string();
        }
        return std::string(buf.data(), strnlen(buf.data(), (size_t)n));
    }
    /* Enters rescue through an asset that exists nowhere (its 25 s are filled with r1). */
    void enter_rescue()
    {
        post("command=play_new_file, assetid=gone, cookie=g, duration=25000");
        EXPECT_EQ(main_.text(), play(rescue_ + "/r1.ts", "r1", "rescue", 18800, 5000, 0, 25000, "0.0", 0));
    }

    Reader main_{SPOTD_MAIN_TASK_Q_PLAYOUT, SPOTD_MAIN_TASK_Q_MSGS, SPOTD_MAIN_TASK_Q_MSG_SIZE};
};

/* ---- what one command turns into ---- */

struct TextCase {
    const char *name;
    std::vector<std::string> in;  /* $M: media folder, $R: rescue folder, $D: the test folder */
    std::vector<std::string> out; /* the main task's texts, in order */
    int log_prio;                 /* a line expected on the category (0: none looked for) */
    const char *log;
};
std::ostream &operator<<(std::ostream &os, const TextCase &c) { return os << c.name; }

const char kT1[] = "2030-01-01T00:00:10.250000";
const char kT1Out[] = "1893456010.250000000";
const std::string k35(35, 'c');

const TextCase kTextCases[] = {
    {"LiveonBreak", {std::string("command=liveon_break, timestamp=") + kT1},
     {std::string("command=liveon_break, timestamp=") + kT1Out}, 0, nullptr},
    {"LiveoffAtFileBoundary", {std::string("command=liveoff, type=at_file_bondary, timestamp=") + kT1},
     {std::string("command=liveoff, timestamp=") + kT1Out}, 0, nullptr},
    {"LiveonAbsTimeDropped", {std::string("command=liveon, type=abs_time, timestamp=") + kT1}, {},
     LOG4C_PRIORITY_DEBUG, "In spotd_pol_mgr_handle_inp_message: DOING NOTHING"},
    {"LiveoffBreakAbsTimeForwarded", {std::string("command=liveoff_break, type=abs_time, timestamp=") + kT1},
     {std::string("command=liveoff_break, timestamp=") + kT1Out}, 0, nullptr},
    {"DtmfWithTimeOffset",
     {std::string("command=play_dtmf_tone, cookie=k1, dtmf_sequence=12#*, offset=00:00:01.250, timestamp=") + kT1},
     {std::string("command=play_dtmf_tone, cookie=k1, dtmf_seq=12#*, av_offset_in_ms=1250, timestamp=") + kT1Out}, 0,
     nullptr},
    {"DtmfOtherNameGoesAsPlayDtmfTone",
     {std::string("command=play_dtmf_tone_now, cookie=k, dtmf_sequence=5, av_offset_in_ms=40, timestamp=") + kT1},
     {std::string("command=play_dtmf_tone, cookie=k, dtmf_seq=5, av_offset_in_ms=40, timestamp=") + kT1Out}, 0,
     nullptr},
    {"DtmfAtTimePassed",
     {"command=play_dtmf_tone_at_time, cookie=k, dtmf_sequence=" + std::string(31, '7') +
      ", timestamp=2020-01-01T00:00:00.000001"},
     {"command=play_dtmf_tone_at_time, cookie=k, dtmf_seq=" + std::string(31, '7') +
      ", av_offset_in_ms=0, timestamp=1577836800.1000"},
     0, nullptr},
    {"PlayFromMedia",
     {std::string("command=play_new_file, assetid=a, cookie=c1, duration=20000, byte_offset=6000000000, "
                  "start_timecode_ms=40, timestamp=") + kT1},
     {"command=play_new_file, filename=$M/a.ts,cookie=c1,type=normal,byte_offset=6000000000,start_timecode_ms=40,"
      "segment_id=1,duration=20000,timestamp=" + std::string(kT1Out) + ",seek_offset=0"},
     0, nullptr},
    {"PlayFromRescueFolderIsNormal",
     {std::string("command=play_new_file, assetid=onlyres, cookie=c2, segment_id=7, duration=9000, timestamp=") + kT1},
     {"command=play_new_file, filename=$R/onlyres.ts,cookie=c2,type=normal,byte_offset=0,start_timecode_ms=0,"
      "segment_id=7,duration=9000,timestamp=" + std::string(kT1Out) + ",seek_offset=0"},
     0, nullptr},
    {"CookieCutTo35",
     {"command=play_new_file, assetid=a, cookie=" + k35 + "xyz, timestamp=" + kT1},
     {"command=play_new_file, filename=$M/a.ts,cookie=" + k35 + ",type=normal,byte_offset=0,start_timecode_ms=0,"
      "segment_id=1,duration=0,timestamp=" + std::string(kT1Out) + ",seek_offset=0"},
     0, nullptr},
    {"AssetNowhereFillsItsDurationWithRescue",
     {"command=play_new_file, assetid=gone, cookie=g, duration=25000"},
     {"command=play_new_file, filename=$R/r1.ts,cookie=r1,type=rescue,byte_offset=18800,start_timecode_ms=5000,"
      "segment_id=0,duration=25000,timestamp=0.0,seek_offset=0"},
     LOG4C_PRIORITY_ERROR, "policy_mgr_normal_state_hndle_msg: gone asset NOT found"},
    {"PlayLiveHoleSwitchedOff",
     {std::string("command=play_live_hole, start_timestamp=") + kT1 + ", end_timestamp=" + kT1}, {},
     LOG4C_PRIORITY_ERROR, "Received play_live_hole when rescue_live_hole_onoff_flag is not set in CONFIG"},
    {"UnknownCommand", {"command=bogus, assetid=a"}, {}, LOG4C_PRIORITY_ERROR,
     "policy_mgr_normal_state_hndle_msg: Unexpected Msg Received bogus"},
    {"NoPairIgnored", {"justtext"}, {}, LOG4C_PRIORITY_ERROR, "no name=value pair"},
    /* an id names "<folder>/<id>.ts": one that leaves the folder, or that a cut would turn into
     * another file's, is refused; $D/x.ts exists, so "../x" would play it */
    {"AssetIdUpwardRefused", {"command=play_new_file, assetid=../x, do_seek=1, duration=9000"}, {},
     LOG4C_PRIORITY_ERROR, "Refused play_new_file: asset id with a path"},
    {"AssetIdDotsRefused", {"command=play_new_file, assetid=.., duration=9000"}, {}, LOG4C_PRIORITY_ERROR,
     "Refused play_new_file: asset id with a path"},
    {"AssetIdSlashRefused", {"command=play_new_file, assetid=sub/a, duration=9000"}, {}, LOG4C_PRIORITY_ERROR,
     "Refused play_new_file: asset id with a path"},
    {"AssetIdTooLongRefused", {"command=play_new_file, assetid=" + std::string(128, 'a')}, {}, LOG4C_PRIORITY_ERROR,
     "Refused play_new_file: asset id longer than 127 characters"},
    {"CommandTooLongRefused", {"command=liveon" + std::string(250, 'x') + ", timestamp=" + kT1}, {},
     LOG4C_PRIORITY_ERROR, "command longer than 255 characters"},
    {"DtmfSequenceTooLongRefused", {"command=play_dtmf_tone, cookie=k, dtmf_sequence=" + std::string(32, '1')}, {},
     LOG4C_PRIORITY_ERROR, "Refused play_dtmf_tone: DTMF sequence longer than 31 characters"},
};

class Texts : public PolicyMgr, public ::testing::WithParamInterface<TextCase> {};

std::string expand(std::string s, const std::map<std::string, std::string> &vars)
{
    for (const auto &v : vars)
        for (size_t at; (at = s.find(v.first)) != std::string::npos;)
            s.replace(at, v.first.size(), v.second);
    return s;
}

TEST_P(Texts, CommandTurnsIntoMainTaskTexts)
{
    const TextCase &c = GetParam();
    file(dir_ + "/x.ts");
    file(rescue_ + "/onlyres.ts");
    std::map<std::string, std::string> vars{{"$M", media_}, {"$R", rescue_}, {"$D", dir_}};
    TvoLogCapture log(kCat);
    start();
    for (const auto &m : c.in)
        post(expand(m, vars));
    std::vector<std::string> want;
    for (const auto &m : c.out)
        want.push_back(expand(m, vars));
    EXPECT_EQ(until_marker(), want);
    if (c.log) {
        EXPECT_TRUE(log.Has(c.log_prio, c.log)) << c.log;
    }
    /* none of these starts late: only rescue clips are sought (from their start) */
    for (const auto &call : seekdouble::Calls())
        EXPECT_EQ(std::string(call.path), rescue_ + "/r1.ts");
}
INSTANTIATE_TEST_SUITE_P(Cases, Texts, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase> &i) { return std::string(i.param.name); });

/* ---- late starts ---- */

enum class Outcome { Whole, Sought, Skipped };

struct LateCase {
    const char *name;
    int late_ms; /* negative: ahead */
    int duration;
    int do_seek;
    int segment_seek;
    int offset_ms;
    int seek_rc;
    Outcome outcome;
};
std::ostream &operator<<(std::ostream &os, const LateCase &c) { return os << c.name; }

const LateCase kLateCases[] = {
    {"ThreeSecondsLateIsSought", 3000, 20000, 1, 0, 0, 0, Outcome::Sought},
    {"OneSecondLatePlaysWhole", 1000, 20000, 1, 0, 0, 0, Outcome::Whole},
    {"FiveSecondsLateOfFiveAndAHalfPlaysWhole", 5000, 5500, 1, 0, 0, 0, Outcome::Whole},
    {"LateWithoutDoSeekPlaysWhole", 3000, 20000, 0, 0, 0, 0, Outcome::Whole},
    {"LateWithUnknownDurationPlaysWhole", 3000, 0, 1, 0, 0, 0, Outcome::Whole},
    /* the file's whole slot has passed: playing it would run over what follows */
    {"SlotPassedIsSkipped", 25000, 20000, 1, 0, 0, 0, Outcome::Skipped},
    {"LateByItsDurationIsSkipped", 20000, 20000, 1, 0, 0, 0, Outcome::Skipped},
    {"FailedSeekIsSkipped", 3000, 20000, 1, 0, 0, -1, Outcome::Skipped},
    {"SegmentSeekFromItsOffset", -60000, 20000, 0, 1, 4000, 0, Outcome::Sought},
};

class LateStart : public PolicyMgr, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateStart, SeeksOnlyWhenEnoughIsLeft)
{
    const LateCase &c = GetParam();
    const std::string path = media_ + "/a.ts";
    seekdouble::SetAnswer(path, {c.seek_rc, 3760000, 4040});
    TvoLogCapture log(kCat);
    start();
    struct timespec when = now_plus(-c.late_ms);
    post("command=play_new_file, assetid=a, cookie=k, byte_offset=188000, start_timecode_ms=1000, duration=" +
         std::to_string(c.duration) + ", do_seek=" + std::to_string(c.do_seek) +
         ", segment_seek=" + std::to_string(c.segment_seek) + ", offset_ms=" + std::to_string(c.offset_ms) +
         ", timestamp=" + time_text(when));
    std::vector<std::string> got = until_marker();
    auto calls = seekdouble::Calls();
    switch (c.outcome) {
    case Outcome::Whole:
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(got, std::vector<std::string>{play(path, "k", "normal", 188000, 1000, 1, c.duration, stamp(when), 0)});
        break;
    case Outcome::Sought: {
        ASSERT_EQ(calls.size(), 1u);
        const spotd_ts_seek_params_t &p = calls[0];
        EXPECT_EQ(std::string(p.path), path);
        EXPECT_EQ(p.start_time_code_ms, 1000);
        EXPECT_EQ(p.byte_offset, 188000u);
        EXPECT_EQ(p.duration_ms, c.duration);
        EXPECT_EQ(p.video_pid, 480);
        EXPECT_EQ(p.frame_rate, 2500);
        EXPECT_EQ(p.segment_flag, c.segment_seek);
        int base = 0;
        if (c.do_seek) {
            /* about the lateness: measured by the manager just after the post */
            base = p.offset_ms;
            EXPECT_GE(base, c.late_ms);
            EXPECT_LT(base, c.late_ms + 250);
        } else {
            EXPECT_EQ(p.offset_ms, c.offset_ms);
        }
        EXPECT_EQ(got, std::vector<std::string>{play(path, "k", "normal", 3760000, 4040, 1, c.duration - base,
                                                     stamp(when), base)});
        EXPECT_TRUE(log.Has(LOG4C_PRIORITY_INFO, "Seek output: start_timecode=4040 byte_offset=3760000 time_taken="));
        break;
    }
    case Outcome::Skipped:
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(calls.size(), c.seek_rc ? 1u : 0u);
        EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "policy_mgr_normal_state_hndle_msg: SEEK_FAILED for a"));
        break;
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, LateStart, ::testing::ValuesIn(kLateCases),
                         [](const ::testing::TestParamInfo<LateCase> &i) { return std::string(i.param.name); });

/* ---- rescue clips ---- */

/* A clip below 700 ms plays whole; from 700 ms on it is sought from its start. */
TEST_F(PolicyMgr, ShortRescueClipsPlayWholeLongerOnesAreSoughtFromTheirStart)
{
    std::filesystem::remove(rescue_ + "/r1.cfg");
    clip(rescue_, "c600", 600);
    clip(rescue_, "c700", 700);
    start();
    post("command=play_new_file, assetid=gone, cookie=g, duration=1300");
    EXPECT_EQ(until_marker(), (std::vector<std::string>{
                                  play(rescue_ + "/c700.ts", "c700", "rescue", 18800, 5000, 0, 700, "0.0", 0),
                                  play(rescue_ + "/c600.ts", "c600", "rescue", 0, 0, 0, 600, "0.0", 0),
                              }));
    auto calls = seekdouble::Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::string(calls[0].path), rescue_ + "/c700.ts");
    EXPECT_EQ(calls[0].offset_ms, 0);
    EXPECT_EQ(calls[0].segment_flag, 1);
}

/* play_rescue fills its span and leaves the state: a play after it goes out at once. */
TEST_F(PolicyMgr, PlayRescueFillsTheSpanAndKeepsTheState)
{
    start();
    struct timespec from = now_plus(3000), to = from;
    to.tv_sec += 5;
    post("command=play_rescue, start_timestamp=" + time_text(from) + ", end_timestamp=" + time_text(to));
    post(std::string("command=play_new_file, assetid=a, cookie=k, timestamp=") + kT1);
    EXPECT_EQ(until_marker(), (std::vector<std::string>{
                                  play(rescue_ + "/r1.ts", "r1", "rescue", 18800, 5000, 0, 6000, "0.0", 0),
                                  play(media_ + "/a.ts", "k", "normal", 0, 0, 1, 0, kT1Out, 0),
                              }));
}

/* ---- waiting for a command's time ---- */

/* After play_stopi nothing goes out until the next command's time; then the stop and it. */
TEST_F(PolicyMgr, StopWaitsForTheNextCommandsTime)
{
    start();
    post("command=play_stopi");
    struct timespec when = now_plus(10000);
    post("command=play_new_file, assetid=a, cookie=k, duration=5000, timestamp=" + time_text(when));
    EXPECT_EQ(text_before(when), "") << "sent before its time";
    EXPECT_EQ(main_.text(), "command=play_stopi");
    struct timespec got;
    clock_gettime(CLOCK_REALTIME, &got);
    EXPECT_LT(tvo_diffTime(&got, &when), 100u) << "sent late";
    EXPECT_EQ(main_.text(), play(media_ + "/a.ts", "k", "normal", 0, 0, 1, 5000, stamp(when), 0));
}

/* In rescue, breaks, live on/off and DTMF go out at once; a play waits for its time and
 * comes after a stop. */
TEST_F(PolicyMgr, RescueLetsBreaksThroughAndHoldsPlays)
{
    start();
    enter_rescue();
    post(std::string("command=liveon_break, timestamp=") + kT1);
    post(std::string("command=play_dtmf_tone, cookie=k, dtmf_sequence=1, timestamp=") + kT1);
    EXPECT_EQ(main_.text(), std::string("command=liveon_break, timestamp=") + kT1Out);
    EXPECT_EQ(main_.text(), std::string("command=play_dtmf_tone, cookie=k, dtmf_seq=1, av_offset_in_ms=0, timestamp=") +
                                kT1Out);
    struct timespec when = now_plus(1500);
    post("command=play_new_file, assetid=a, cookie=k, duration=5000, timestamp=" + time_text(when));
    EXPECT_EQ(text_before(when), "") << "sent before its time";
    EXPECT_EQ(main_.text(), "command=play_stopi");
    EXPECT_EQ(main_.text(), play(media_ + "/a.ts", "k", "normal", 0, 0, 1, 5000, stamp(when), 0));
    EXPECT_EQ(until_marker(), std::vector<std::string>{});
}

/* A command unknown in rescue is removed and logged; the ring goes on draining. */
TEST_F(PolicyMgr, RescueRemovesAnUnknownCommand)
{
    TvoLogCapture log(kCat);
    start();
    enter_rescue();
    post("command=bogus");
    post(std::string("command=liveoff, timestamp=") + kT1);
    EXPECT_EQ(until_marker(), std::vector<std::string>{std::string("command=liveoff, timestamp=") + kT1Out});
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "spotd_pol_mgr_handle_inp_message: Unexpected Msg Received bogus"));
}

/* ---- rescue handshake ---- */

/* rescue_start asks the main task back at once; its answer goes before the waiting entries. */
TEST_F(PolicyMgr, HandshakeAnswerGoesBeforeWaitingEntries)
{
    TvoLogCapture log(kCat);
    start();
    enter_rescue();
    struct timespec when = now_plus(2500);
    post("command=play_new_file, assetid=a, cookie=k, duration=5000, timestamp=" + time_text(when));
    post("command=rescue_start");
    EXPECT_EQ(text_before(when), "command=rescue_start_check_state_for_handshake");
    post("command=rescue_start_after_handshake");
    /* a hole of unknown length: 26 clips, all r1 (the only clip) */
    for (int i = 0; i < SPOTD_RESCUE_MGR_MAX_CLIPS; i++)
        ASSERT_EQ(text_before(when), play(rescue_ + "/r1.ts", "r1", "rescue", 18800, 5000, 0, 30000, "0.0", 0)) << i;
    EXPECT_EQ(text_before(when), "") << "sent before its time";
    EXPECT_EQ(main_.text(), "command=play_stopi");
    EXPECT_EQ(main_.text(), play(media_ + "/a.ts", "k", "normal", 0, 0, 1, 5000, stamp(when), 0));
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "spotd_pol_mgr_handle_inp_message: Entering Rescue"));
}

/* After a live hole, the handshake's rescue comes from the live-hole folder too. */
TEST_F(PolicyMgr, HandshakeAfterLiveHoleRescuesFromLiveHoles)
{
    start(1);
    struct timespec from = now_plus(3000), to = from;
    to.tv_sec += 5;
    post("command=play_live_hole, start_timestamp=" + time_text(from) + ", end_timestamp=" + time_text(to));
    EXPECT_EQ(main_.text(), play(hole_ + "/h1.ts", "h1", "rescue", 18800, 5000, 0, 6000, "0.0", 0));
    post("command=rescue_start_after_handshake");
    for (int i = 0; i < SPOTD_RESCUE_MGR_MAX_CLIPS; i++)
        ASSERT_EQ(main_.text(), play(hole_ + "/h1.ts", "h1", "rescue", 18800, 5000, 0, 20000, "0.0", 0)) << i;
    EXPECT_EQ(until_marker(), std::vector<std::string>{});
}

/* ---- limits ---- */

/* The ring keeps 127 waiting commands; a 128th is refused (it would make the ring read empty
 * and lose the others). */
TEST_F(PolicyMgr, RingRefusesThe128thWaitingCommand)
{
    TvoLogCapture log(kCat);
    start();
    post("command=play_stopi");
    struct timespec when = now_plus(5000);
    for (int i = 0; i <= SPOTD_POLICY_MGR_MAX_WAITING; i++)
        post("command=play_new_file, assetid=a, cookie=k" + std::to_string(i) + ", timestamp=" + time_text(when));
    EXPECT_TRUE(eventually([&] {
        return log.Has(LOG4C_PRIORITY_ERROR, "Input ring full (127 waiting). Dropping play_new_file");
    }));
    /* Nothing goes out before the waiting commands' time; on a machine so loaded that posting
     * them took longer than their lead, that time has passed and they rightly went. */
    struct timespec posted;
    clock_gettime(CLOCK_REALTIME, &posted);
    if (posted.tv_sec < when.tv_sec || (posted.tv_sec == when.tv_sec && posted.tv_nsec < when.tv_nsec)) {
        EXPECT_EQ(text_before(when), "");
    }
    EXPECT_EQ(main_.text(), "command=play_stopi");
    for (int i = 0; i < SPOTD_POLICY_MGR_MAX_WAITING; i++)
        ASSERT_EQ(main_.text(), play(media_ + "/a.ts", "k" + std::to_string(i), "normal", 0, 0, 1, 0, stamp(when), 0));
    EXPECT_EQ(until_marker(), std::vector<std::string>{});
}

/* The queue: owner and group only, its size; gone after deinit. */
TEST_F(PolicyMgr, QueueIsOwnerAndGroupOnlyAndGoesWithTheManager)
{
    start();
    EXPECT_EQ(tvo_test::queue_shape(SPOTD_POLICY_MGR_QUEUE_NAME), (tvo_test::QueueShape{0660, 16, 8192}));
    stop();
    EXPECT_EQ(mq_open(SPOTD_POLICY_MGR_QUEUE_NAME, O_RDONLY), (mqd_t)-1);
    EXPECT_EQ(errno, ENOENT);
}

/* A rescue folder without clips ends the process at start. */
struct NoClipsCase {
    const char *name;
    int live_hole;
    const char *empty; /* "rescue" or "livehole" */
    const char *message;
};
class NoClips : public PolicyMgr, public ::testing::WithParamInterface<NoClipsCase> {};

TEST_P(NoClips, EndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const NoClipsCase &c = GetParam();
    for (const auto &e : std::filesystem::directory_iterator(dir_ + "/" + c.empty))
        std::filesystem::remove(e.path());
    auto run = [&] {
        log4c_category_set_appender(log4c_category_get(kCat), log4c_appender_get("stderr"));
        start(c.live_hole);
    };
    EXPECT_EXIT(run(), testing::KilledBySignal(SIGABRT), c.message);
}
INSTANTIATE_TEST_SUITE_P(Folders, NoClips,
                         ::testing::Values(NoClipsCase{"Rescue", 0, "rescue", "Rescue Folder does not have any clips"},
                                           NoClipsCase{"LiveHole", 1, "livehole",
                                                       "Live Rescue Folder does not have any clips. ABORTING"}),
                         [](const ::testing::TestParamInfo<NoClipsCase> &i) { return std::string(i.param.name); });

} // namespace
