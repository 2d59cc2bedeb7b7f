/* The audio render on its own queue and thread: decoded tracks go in through real component
 * buffer queues, the output is read back from a real player pipe, the texts it sends are read
 * from the audio loop's and the A/V renderer's queues. */
#include "spotd_components.h"

#include "audio_pipe.h"
#include "engine_queue_reader.h"
#include "engine_test_folder.h"
#include "spotd_bufq.h"
#include "spotd_config.h"
#include "tvo_log.h"
#include "tvo_log_capture.h"
#include "tvo_msgq.h"
#include "tvo_queue_shape.h"
#include "tvo_time.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kCat[] = "com.telvo.rova.player3.spotd";
const char kRenderQ[] = "/com.telvo.rova.spotd.audrenderer";
const int kBufBytes = 1024; /* 256 stereo frames */
const int kFrames = kBufBytes / 4;
const int kSilent = 0xFFFF;

/* Sample of input track t, channel ch (0 left, 1 right), frame k: never 0. */
int16_t sample(int t, int ch, int k) { return (int16_t)(1000 * (t + 1) + 100 * ch + k % 97 + 1); }

template <class F> bool wait_for(F cond, int ms = 5000)
{
    for (int i = 0; i < ms; i++) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

class AudRender : public EngineTestFolder {
protected:
    void TearDown() override
    {
        stop();
        EngineTestFolder::TearDown();
    }
    void stop()
    {
        if (h_)
            aud_render_comp_deinit(h_);
        h_ = 0;
        for (uintptr_t q : q_)
            spotd_bufq_deinit_with_buf_malloc(q);
        q_.clear();
        aloop_.close();
        avr_.close();
    }
    /* Starts the render for the PIDs (0: a silent output track); the map it reads follows. */
    void start(const std::string &pids, int num_inp_tracks)
    {
        const int outs = (int)std::count(pids.begin(), pids.end(), ',') + 1;
        std::string cfg = dir_ + "/player.cfg";
        std::ofstream(cfg) << "aud_type=stereo\nnum_output_aud_channels=" << 2 * outs << "\naud_pids=" << pids
                           << "\n";
        ASSERT_EQ(spotd_load_config_file(&cfg[0]), 0);
        aloop_.open();
        avr_.open();
        out_tracks_ = outs;
        pipe_ = std::make_unique<AudioAes3ToAes3Pipe>(2 * outs, 4000);
        __aud_render_init_params_t p = {2, outs, 0, 0};
        h_ = audio_render_init(&p);
        ASSERT_NE(h_, 0u);
        for (int t = 0; t < num_inp_tracks; t++) {
            q_.push_back(spotd_bufq_init_with_buf_malloc(16, kBufBytes, "pcm"));
            ASSERT_NE(q_.back(), 0u);
        }
        aud_render_set_pb_hndl(h_, pipe_.get());
        spotd_aud_render_set_inpbufq_hndls(h_, (int)q_.size(), q_.data());
    }
    void send(const std::string &text)
    {
        ASSERT_EQ(tvo_mq_post(kRenderQ, O_WRONLY, text.c_str(), (int)text.size() + 1, 0), 0);
    }
    /* Waits until the task has handled everything sent before, the buffers fed too. A text is
     * logged before the turn that reads the buffers: the second mark's log shows that the turn
     * after the first mark, which saw every buffer fed before it, has ended. */
    void sync(TvoLogCapture &log)
    {
        send("sync " + std::to_string(++syncs_));
        const std::string mark = "sync " + std::to_string(++syncs_);
        send(mark);
        ASSERT_TRUE(wait_for([&] { return log.Has(600, "msg:" + mark); }));
    }
    /* One buffer of every track, time `time_ms`; bytes 0: the end-of-file marker. */
    void feed(int32_t time_ms, int bytes = kBufBytes)
    {
        for (size_t t = 0; t < q_.size(); t++) {
            spotd_buf_t b;
            ASSERT_EQ(spotd_bufq_get_empty_buf(q_[t], &b), 0);
            auto *s = reinterpret_cast<int16_t *>(b.data);
            for (int k = 0; k < bytes / 4; k++) {
                s[2 * k] = sample((int)t, 0, k);
                s[2 * k + 1] = sample((int)t, 1, k);
            }
            b.filled_len = bytes;
            b.time_ms = time_ms;
            ASSERT_EQ(spotd_bufq_put_filled_buf(q_[t], &b), 0);
        }
    }
    void feed_eof() { feed(0, 0); }
    /* Waits for `bytes` in the pipe. */
    bool pipe_holds(int bytes)
    {
        return wait_for([&] { return pipe_->NumBytesAvailToRead() >= bytes; });
    }
    std::string announce(const std::string &name, const std::string &cookie)
    {
        return "av_start_of_file_event  " + name + " " + cookie + " 1 10000 1700000000.500 0 0";
    }

    uintptr_t h_ = 0;
    std::vector<uintptr_t> q_;
    std::unique_ptr<AudioAes3ToAes3Pipe> pipe_;
    int out_tracks_ = 0;
    int syncs_ = 0;
    Reader aloop_{"/com.telvo.rova.splicer.aloop", 16, 256};
    Reader avr_{"/com.telvo.rova.spotd.avrenderer", 16, 512};
};

/* Output channel layout: left channels of all output tracks first, then the right ones. Each
 * output track carries its mapped input track, a silent entry carries zeros; the pipe's time is
 * that of track 0's buffer. */
struct MapCase {
    const char *pids;
    int inputs;
    std::vector<int> map;
};

TEST_F(AudRender, OutputTracksFollowTheMapWithSilence)
{
    const MapCase cases[] = {
        {"100,0", 1, {0, kSilent}},
        {"100,200", 2, {0, 1}},
        {"100,100", 1, {0, 0}},
        {"200,100,0", 2, {0, 1, kSilent}},
        {"100,0,200,100", 2, {0, kSilent, 1, 0}},
    };
    for (const MapCase &mc : cases) {
        SCOPED_TRACE(mc.pids);
        start(mc.pids, mc.inputs);
        feed(123456);
        const int outs = (int)mc.map.size();
        const int bytes = outs * kBufBytes;
        ASSERT_TRUE(pipe_holds(bytes));
        AudioBuffer rd = {};
        ASSERT_EQ(pipe_->ReadBuffer(&rd, bytes), 0);
        EXPECT_EQ(rd.timestamp_ms, 123456);
        const auto *s = reinterpret_cast<const int16_t *>(rd.data);
        int bad = 0;
        for (int k = 0; k < kFrames; k++)
            for (int g = 0; g < 2 * outs; g++) {
                const int j = g % outs, ch = g / outs;
                const int16_t want = mc.map[j] == kSilent ? 0 : sample(mc.map[j], ch, k);
                bad += s[k * 2 * outs + g] != want;
            }
        EXPECT_EQ(bad, 0);
        pipe_->ReadBufferDone(&rd);
        /* the buffers went home empty */
        for (uintptr_t q : q_)
            EXPECT_EQ(spotd_bufq_get_num_empty_bufs(q), 16);
        EXPECT_EQ(aud_render_get_num_aud_frames_sent(), kFrames);
        stop();
    }
}

/* A full pipe postpones writing: nothing is lost or written twice once room comes. */
TEST_F(AudRender, FullPipeWaitsForRoom)
{
    start("100,200", 2);
    const int per_buf = 2 * kBufBytes;
    const int room = pipe_->NumBytesAvailToWrite();
    const int fit = room / per_buf;
    /* fill all but less than one buffer's room */
    std::vector<uint8_t> junk((size_t)(room - fit * per_buf + per_buf / 2), 0);
    AudioBuffer w = {};
    w.data = junk.data();
    w.size = (int)junk.size();
    ASSERT_EQ(pipe_->WriteBuffer(&w), 0);
    for (int i = 0; i < fit; i++) {
        feed(i);
        while (spotd_bufq_get_num_filled_bufs(q_[0]) > 8)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    /* all but the last written; the last is held by the render (it may take it after counting) */
    ASSERT_TRUE(wait_for([&] {
        return aud_render_get_num_aud_frames_sent() == (int64_t)(fit - 1) * kFrames &&
               spotd_bufq_get_num_filled_bufs(q_[0]) == 0;
    }));
    AudioBuffer rd = {};
    ASSERT_EQ(pipe_->ReadBuffer(&rd, per_buf), 0);
    pipe_->ReadBufferDone(&rd);
    ASSERT_TRUE(wait_for([&] { return aud_render_get_num_aud_frames_sent() == (int64_t)fit * kFrames; }));
}

/* More than ten track buffers written since the last reset make the render ready, once. */
TEST_F(AudRender, ReadyAfterMoreThanTenTrackWritesAndAgainAfterReset)
{
    TvoLogCapture log(kCat);
    start("100,200", 2); /* two track writes a step */
    for (int i = 0; i < 5; i++)
        feed(i);
    ASSERT_TRUE(pipe_holds(5 * 2 * kBufBytes));
    sync(log);
    EXPECT_EQ(avr_.held(), 0); /* ten */
    feed(5);
    EXPECT_EQ(avr_.text(), "audio_ready_to_play");
    for (int i = 0; i < 6; i++)
        feed(i);
    sync(log);
    EXPECT_EQ(avr_.held(), 0);
    EXPECT_EQ(aud_render_get_num_aud_frames_sent(), 12 * kFrames);
    send("audrender_reset");
    sync(log);
    EXPECT_EQ(aud_render_get_num_aud_frames_sent(), 0);
    for (int i = 0; i < 6; i++)
        feed(i);
    EXPECT_EQ(avr_.text(), "audio_ready_to_play");
    EXPECT_TRUE(log.Has(600, "Audio Render Ready to play"));
}

/* An end-of-file marker on track 0 while another track still has data ends the process. */
TEST_F(AudRender, MisalignedEndOfFileEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [this] {
        log4c_category_set_appender(log4c_category_get(kCat), log4c_appender_get("stderr"));
        start("100,200", 2);
        spotd_buf_t b;
        spotd_bufq_get_empty_buf(q_[0], &b);
        b.filled_len = 0;
        spotd_bufq_put_filled_buf(q_[0], &b);
        spotd_bufq_get_empty_buf(q_[1], &b);
        b.filled_len = kBufBytes;
        spotd_bufq_put_filled_buf(q_[1], &b);
        std::this_thread::sleep_for(std::chrono::seconds(5));
    };
    EXPECT_EXIT(run(), testing::KilledBySignal(SIGABRT), "Decoded BUFFER size for all tracks are not EXACTLY SAME");
}

uint64_t tone_time(const std::string &text, const std::string &seq)
{
    const std::string prefix = "play_dtmf_tone " + seq + " ";
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    return text.rfind(prefix, 0) == 0 ? std::stoull(text.substr(prefix.size())) : 0;
}

/* Files play in turn: the first announced becomes current at once, the next at the end of the
 * first. Each file's tones go out when it becomes current, timed after the audio still ahead of
 * the output, and only its own records leave the DTMF queue: a record of a file not yet
 * announced waits for it. */
TEST_F(AudRender, FilesInTurnWithTheirTones)
{
    TvoLogCapture log(kCat);
    start("100,0", 1);
    send("play_dtmf_tone 12 200 cookie_b");
    send("play_dtmf_tone 7 0 cookie_x");
    send("play_dtmf_tone 3 100 cookie_a");
    send("play_dtmf_tone 4 0 cookie_b");
    /* a second of audio already ahead of the output */
    std::vector<uint8_t> ahead(48000 * 4 * 2, 0);
    AudioBuffer w = {};
    w.data = ahead.data();
    w.size = (int)ahead.size();
    ASSERT_EQ(pipe_->WriteBuffer(&w), 0);

    uint64_t before = tvo_monotonic_ms();
    send(announce("a.ts", "cookie_a"));
    send(announce("b.ts", "cookie_b"));
    uint64_t t = tone_time(aloop_.text(), "3");
    uint64_t after = tvo_monotonic_ms();
    EXPECT_GE(t, before + 100 + 1000);
    EXPECT_LE(t, after + 100 + 1000);
    sync(log);
    EXPECT_EQ(aloop_.held(), 0);

    /* file a: three buffers, then its end; b's tones follow a's audio */
    for (int i = 0; i < 3; i++)
        feed(i);
    ASSERT_TRUE(pipe_holds((int)ahead.size() + 3 * 2 * kBufBytes));
    const uint64_t ahead_ms = (48000 + 3 * kFrames) / 48;
    before = tvo_monotonic_ms();
    feed_eof();
    t = tone_time(aloop_.text(), "12");
    uint64_t t2 = tone_time(aloop_.text(), "4");
    after = tvo_monotonic_ms();
    EXPECT_GE(t, before + 200 + ahead_ms);
    EXPECT_LE(t, after + 200 + ahead_ms);
    EXPECT_GE(t2, before + ahead_ms);
    EXPECT_LE(t2, after + ahead_ms);
    ASSERT_TRUE(wait_for([&] { return log.Has(600, "Audio play complete: a.ts, tot_aud_milliseconds=16, "
                                                   "tot_aud_inms_withsamples=768"); }));
    EXPECT_EQ(aud_render_get_num_aud_frames_sent_for_last_file(), 3 * kFrames);
    EXPECT_EQ(aud_render_get_num_aud_frames_sent_for_last_file(), 0);

    /* file b: one buffer and its end: playback completes */
    feed(10);
    feed_eof();
    ASSERT_TRUE(wait_for([&] { return log.Has(600, "In aud_render_process : No files queued to play. Playback "
                                                   "Completed."); }));
    EXPECT_TRUE(log.Has(600, "Audio play complete: b.ts, tot_aud_milliseconds=5, tot_aud_inms_withsamples=256"));
    EXPECT_EQ(aud_render_get_num_aud_frames_sent_for_last_file(), kFrames);
    EXPECT_EQ(aud_render_get_num_aud_frames_sent(), 4 * kFrames);
    EXPECT_EQ(aloop_.held(), 0);

    /* the record of x stayed queued: x, announced after the end, is current at once */
    send(announce("x.ts", "cookie_x"));
    tone_time(aloop_.text(), "7");
    send(announce("y.ts", "cookie_x"));
    sync(log);
    EXPECT_EQ(aloop_.held(), 0); /* sent once */
}

/* Sequence and cookie of 32 characters are kept whole; longer ones are refused, not cut. */
TEST_F(AudRender, DtmfTextsOfThirtyTwoCharacters)
{
    TvoLogCapture log(kCat);
    start("100,0", 1);
    const std::string seq32 = "0123456789ABCD*#0123456789ABCD*#";
    const std::string cookie32(32, 'c');
    ASSERT_EQ(seq32.size(), 32u);
    send("play_dtmf_tone " + seq32 + "9 0 " + cookie32); /* 33: refused */
    send("play_dtmf_tone 1 0 " + cookie32 + "c");        /* cookie of 33: refused */
    send("play_dtmf_tone " + seq32 + " 0 " + cookie32);
    send(announce("a.ts", cookie32));
    tone_time(aloop_.text(), seq32);
    sync(log);
    EXPECT_EQ(aloop_.held(), 0);
    EXPECT_TRUE(log.Has(300, "DTMF record refused"));
}

TEST_F(AudRender, QueueAndStartPlay)
{
    start("100,0", 1);
    EXPECT_EQ(tvo_test::queue_shape(kRenderQ), (tvo_test::QueueShape{0660, 16, 512}));

    EXPECT_EQ(spotd_aud_render_start_play(h_, 12345678901ULL), 0);
    EXPECT_EQ(aloop_.text(), "aplay_start 12345678901");
    unsigned ms = 7;
    EXPECT_EQ(spotd_aud_render_get_played_dur(h_, &ms), 0);
    EXPECT_EQ(ms, 0u);
}

} // namespace
