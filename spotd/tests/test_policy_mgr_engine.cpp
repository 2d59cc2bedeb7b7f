/* The policy manager with the engine's own main task in playout mode (its components are the
 * engine tests' doubles; the seek is the table double): the rescue handshake between the two
 * runs for real. Media and rescue clips are transport streams made by ffmpeg. */
#include "policy_mgr_fixture.h"
#include "component_doubles.h"
#include "ts_clips.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class PolicyMgrEngine : public PolicyMgrFixture {
protected:
    void SetUp() override
    {
        PolicyMgrFixture::SetUp();
        tsclip::ClipOptions o;
        o.seconds = 2;
        /* made in the test's own folder: the test runs as a user that may write only there */
        std::filesystem::create_directories(dir_ + "/made");
        std::string made = tsclip::MakeClip(dir_ + "/made", o);
        ASSERT_FALSE(made.empty());
        for (const std::string &to : {media_ + "/a.ts", media_ + "/b.ts", rescue_ + "/r1.ts"})
            std::filesystem::copy_file(made, to);
        std::ofstream(rescue_ + "/r1.cfg") << "duration_in_ms=2000\nstart_timecode_ms=0\n";
        doubles::Reset();
    }
    void TearDown() override
    {
        seekdouble::Release();
        stop(); /* the manager first, as the daemon's teardown does */
        if (main_)
            spotd_main_task_deinit(main_);
        PolicyMgrFixture::TearDown();
    }
    void start_engine()
    {
        load_config(0);
        main_ = spotd_main_task_init(SPOTD_MODE_PLAYOUT, nullptr, nullptr, nullptr);
        ASSERT_NE(main_, 0u);
        start(0, main_);
    }
    bool parse_texts(size_t n)
    {
        return doubles::WaitFor([n] { return doubles::TsParseTexts().size() >= n; });
    }
    static size_t count(const TvoLogCapture &log, const std::string &a, const std::string &b)
    {
        auto lines = log.Lines();
        return (size_t)std::count_if(lines.begin(), lines.end(), [&](const std::pair<int, std::string> &l) {
            return l.second.find(a) != std::string::npos && l.second.find(b) != std::string::npos;
        });
    }
    /* Waits until the main task has received `n` messages holding `text`. */
    bool main_task_got(const TvoLogCapture &log, const std::string &text, size_t n = 1)
    {
        return eventually([&] { return count(log, "RCVD_MSG in ", text) >= n; });
    }

    uintptr_t main_ = 0;
};

/* The last file's end asks for rescue; the main task, still idle, confirms; the manager then
 * plays rescue clips. */
TEST_F(PolicyMgrEngine, RescueFollowsTheLastFile)
{
    TvoLogCapture log(kCat);
    start_engine();
    post("command=play_new_file, assetid=a, cookie=ka, duration=2000");
    ASSERT_TRUE(parse_texts(1));
    EXPECT_NE(doubles::TsParseTexts()[0].find("filename=" + media_ + "/a.ts, cookie=ka,"), std::string::npos);

    doubles::FireEof();
    ASSERT_TRUE(parse_texts(2));
    EXPECT_EQ(doubles::TsParseTexts()[1],
              "command=ts_parse, filename=" + rescue_ +
                  "/r1.ts, cookie=r1, byte_offset=18800, start_timecode_ms=5000, duration=2000, segment_id=0, "
                  "timestamp=0.0, last_file_in_island=0, seek_offset=0");
    EXPECT_TRUE(count(log, "RCVD_MSG in ", "command=rescue_start_check_state_for_handshake") == 1);
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "spotd_pol_mgr_handle_inp_message: Entering Rescue"));
    /* the task marks itself playing just after the file's start */
    EXPECT_TRUE(eventually([this] { return spotd_main_task_get_state(main_) == SPOTD_STATE_PLAYING; }));
}

/* A play that reaches the main task between its rescue request and the handshake question
 * keeps the rescue out. The seek of that play holds the manager until the request waits in
 * its queue. */
TEST_F(PolicyMgrEngine, PlayBetweenRequestAndQuestionKeepsRescueOut)
{
    TvoLogCapture log(kCat);
    start_engine();
    post("command=play_new_file, assetid=a, cookie=ka, duration=2000");
    ASSERT_TRUE(parse_texts(1));

    seekdouble::Hold();
    post("command=play_new_file, assetid=b, cookie=kb, do_seek=1, duration=20000, timestamp=" +
         time_text(now_plus(-3000)));
    ASSERT_TRUE(seekdouble::WaitForCalls(1));
    doubles::FireEof();
    mqd_t q = mq_open(SPOTD_POLICY_MGR_QUEUE_NAME, O_RDONLY);
    ASSERT_NE(q, (mqd_t)-1);
    EXPECT_TRUE(eventually([q] {
        struct mq_attr a;
        mq_getattr(q, &a);
        return a.mq_curmsgs == 1;
    })) << "no rescue request";
    mq_close(q);
    EXPECT_EQ(spotd_main_task_get_state(main_), SPOTD_STATE_IDLE);
    seekdouble::Release();

    ASSERT_TRUE(parse_texts(2));
    EXPECT_NE(doubles::TsParseTexts()[1].find("filename=" + media_ + "/b.ts, cookie=kb,"), std::string::npos);
    ASSERT_TRUE(main_task_got(log, "command=rescue_start_check_state_for_handshake"));
    /* had the main task answered, the manager would have read the answer before either mark */
    post(kMarker);
    ASSERT_TRUE(main_task_got(log, "command=liveon, timestamp=1893456000.0", 1));
    post(kMarker);
    ASSERT_TRUE(main_task_got(log, "command=liveon, timestamp=1893456000.0", 2));
    EXPECT_EQ(count(log, "spotd_policy_mgr: msg: ", "rescue_start_after_handshake"), 0u);
    EXPECT_FALSE(log.Has(LOG4C_PRIORITY_ERROR, "Entering Rescue"));
    EXPECT_EQ(count(log, "RCVD_MSG in ", "type=rescue"), 0u);
    EXPECT_EQ(doubles::TsParseTexts().size(), 2u);
    EXPECT_EQ(spotd_main_task_get_state(main_), SPOTD_STATE_PLAYING);
}

} // namespace
