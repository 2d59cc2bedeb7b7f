/* The video decoder client over the board's decoder model: clips made by ffmpeg, cut into units
 * by the TS demultiplexer, fed through the client's input queue as the TS parse feeds it; the
 * pictures of the output queue are cropped out of their padded buffers and compared with
 * ffmpeg's own decode of the same units (framemd5 of both, computed by ffmpeg). */
#include "ducati_video_decoder.h"
#include "es_units.h"
#include "mpeg2ts_demux.h"
#include "omx_component.h"
#include "spotd_bufq.h"
#include "ts_clips.h"
#include "tvo_log_capture.h"
#include "tvo_omx_err.h"
#include "vid_dec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using es_units::Unit;

/* Every video unit of the clip, in file order. */
std::vector<Unit> cut_units(const std::string &clip) { return es_units::Cut(clip, tsclip::kVideoPid, 1, 1 << 20); }

std::string run_out(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

/* The md5 column of ffmpeg's framemd5 output. */
std::vector<std::string> md5s(const std::string &framemd5)
{
    std::vector<std::string> r;
    std::istringstream in(framemd5);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        r.push_back(line.substr(line.rfind(',') + 1));
        r.back().erase(0, r.back().find_first_not_of(' '));
    }
    return r;
}

struct Picture {
    std::vector<uint8_t> nv12; /* the picture area, packed */
    uint32_t time_ms;
};

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kPaddedHeight = kHeight + 48; /* as the component task computes it */

class VidDec : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tvo_log_init(), 0); }

    void SetUp() override
    {
        OMX_Init();
        viddec_init_params_t p{};
        p.width = kWidth;
        p.height = kPaddedHeight;
        p.frame_rate = 2500;
        p.num_inp_bufs = 8;
        p.num_out_bufs = 6;
        p.inp_buf_size = 1 << 19;
        p.out_buf_size = 0;
        vd_ = viddec_omx_comp_init(&p);
        ASSERT_NE(vd_, nullptr);
        model_ = dynamic_cast<tvo_omx::VideoDecoder *>(tvo_omx_component_of(viddec_get_component(vd_)));
        ASSERT_NE(model_, nullptr);
    }

    void TearDown() override
    {
        if (vd_) {
            if (executing_)
                viddec_set_idle(vd_);
            if (allocated_)
                viddec_deinit(vd_);
            viddec_free_handle(vd_);
        }
        EXPECT_EQ(tvo_omx_open_handles(), 0);
        OMX_Deinit();
    }

    void Start()
    {
        ASSERT_EQ(viddec_alloc_inp_out_bufs(vd_), 0);
        allocated_ = true;
        viddec_get_inp_out_bufq_hndls(vd_, &in_q_, &out_q_);
        viddec_out_buf_info_t info;
        viddec_get_output_buf_info(vd_, &info, &stride_);
        ASSERT_EQ(stride_, 384);
        ASSERT_EQ(info.num_bufs, 6);
        ASSERT_EQ(info.buf_size, stride_ * (kPaddedHeight + 96) * 3 / 2);
        ASSERT_EQ(viddec_start(vd_), 0);
        executing_ = true;
    }

    /* Feeds every unit and an end marker as the TS parse does, runs the process step as the
     * component task does and empties the output queue as the scaler does, until the decoder's
     * end of stream comes out. */
    std::vector<Picture> Decode(const std::vector<Unit> &units, int *eos_records = nullptr)
    {
        std::vector<Picture> pics;
        size_t next = 0;
        bool marker = false, ended = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            bool moved = es_units::Feed(in_q_, units, &next, &marker);
            spotd_buf_t b;
            int eos_fed = 0;
            viddec_omx_comp_process(vd_, &eos_fed);
            while (spotd_bufq_get_filled_buf(out_q_, &b) == 0) {
                moved = true;
                if (b.filled_len == 0) {
                    EXPECT_EQ(b.eos, 1);
                    if (eos_records)
                        (*eos_records)++;
                    ended = true;
                } else {
                    EXPECT_EQ(b.offset, 48 * stride_ + 32);
                    EXPECT_EQ(b.filled_len, stride_ * (kPaddedHeight + 96) * 3 / 2);
                    Picture p;
                    p.time_ms = (uint32_t)b.time_ms;
                    const uint8_t *y = b.data + b.offset;
                    const uint8_t *uv = b.data + (size_t)stride_ * (kPaddedHeight + 96) + 24 * stride_ + 32;
                    for (int r = 0; r < kHeight; r++)
                        p.nv12.insert(p.nv12.end(), y + r * stride_, y + r * stride_ + kWidth);
                    for (int r = 0; r < kHeight / 2; r++)
                        p.nv12.insert(p.nv12.end(), uv + r * stride_, uv + r * stride_ + kWidth);
                    pics.push_back(std::move(p));
                }
                spotd_bufq_put_empty_buf(out_q_, &b);
            }
            if (!moved)
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); /* the task's poll */
        }
        EXPECT_TRUE(ended) << "no end of stream";
        return pics;
    }

    /* framemd5 of ffmpeg's decode of the units, and of our pictures. */
    void ExpectSameAsFfmpeg(const std::vector<Unit> &units, const std::vector<Picture> &pics, const std::string &name)
    {
        const std::string dir = tsclip::CacheDir("viddec");
        const std::string es = dir + "/" + name + ".h264", ours = dir + "/" + name + ".ours.nv12";
        {
            std::ofstream f(es, std::ios::binary);
            for (const auto &u : units)
                f.write((const char *)u.data.data(), (std::streamsize)u.data.size());
            std::ofstream o(ours, std::ios::binary);
            for (const auto &p : pics)
                o.write((const char *)p.nv12.data(), (std::streamsize)p.nv12.size());
        }
        auto want = md5s(run_out("ffmpeg -v error -i " + es + " -f framemd5 -pix_fmt nv12 -"));
        auto got = md5s(run_out("ffmpeg -v error -f rawvideo -pix_fmt nv12 -s 320x240 -i " + ours +
                                " -f framemd5 -pix_fmt nv12 -"));
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(got, want);
    }

    viddec_omx_comp_t *vd_ = nullptr;
    tvo_omx::VideoDecoder *model_ = nullptr;
    uintptr_t in_q_ = 0, out_q_ = 0;
    int stride_ = 0;
    bool allocated_ = false, executing_ = false;
};

std::string clip_of(tsclip::VideoMode mode)
{
    tsclip::ClipOptions o;
    o.seconds = 2;
    o.width = kWidth;
    o.height = kHeight;
    o.mode = mode;
    return tsclip::MakeClip(tsclip::CacheDir("viddec"), o);
}

TEST_F(VidDec, PicturesEqualFfmpegsDecodeInPresentationOrder)
{
    Start();
    struct Case {
        tsclip::VideoMode mode;
        const char *name;
    } cases[] = {
        {tsclip::VideoMode::Progressive, "progressive"},
        {tsclip::VideoMode::ProgressiveBFrames, "bframes"},
        {tsclip::VideoMode::Mbaff, "mbaff"},
    };
    /* one decoder for the three files, each ended by its marker, as in a playout */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = clip_of(c.mode);
        ASSERT_FALSE(clip.empty());
        auto units = cut_units(clip);
        ASSERT_GT(units.size(), 40u);
        int eos = 0;
        auto pics = Decode(units, &eos);
        EXPECT_EQ(eos, 1);
        ASSERT_EQ(pics.size(), units.size()) << "every frame drained by the end of stream";
        ExpectSameAsFfmpeg(units, pics, c.name);

        /* time stamps: ffprobe's PTS of the clip's video, in presentation order */
        auto probe = tsclip::PacketsOf(tsclip::FfprobePackets(clip), tsclip::kVideoPid);
        std::vector<uint32_t> want;
        for (const auto &p : probe)
            want.push_back(p.pts_ms);
        std::sort(want.begin(), want.end());
        std::vector<uint32_t> got;
        for (const auto &p : pics)
            got.push_back(p.time_ms);
        EXPECT_EQ(got, want);
    }
}

TEST_F(VidDec, PicturesBeforeTheStartTimeAreDroppedAndTheEndOfStreamDrains)
{
    Start();
    auto units = cut_units(clip_of(tsclip::VideoMode::ProgressiveBFrames));
    ASSERT_GT(units.size(), 40u);
    std::vector<uint32_t> pts;
    for (const auto &u : units)
        pts.push_back(u.pts_ms);
    std::sort(pts.begin(), pts.end());
    const uint32_t start = pts[pts.size() / 2];
    viddec_omx_comp_set_start_time_of_newfile(vd_, start);
    auto pics = Decode(units);
    ASSERT_FALSE(pics.empty());
    EXPECT_EQ(pics.front().time_ms, start);
    EXPECT_EQ(pics.size(), size_t(std::count_if(pts.begin(), pts.end(), [&](uint32_t t) { return t >= start; })));
    /* the end-of-stream event came before the empty frame */
    EXPECT_EQ(tvo_omx_wait_for_eos_event(viddec_get_ev_ctxt(vd_)), OMX_ErrorNone);
    EXPECT_EQ(model_->GetStats().units, units.size() + 1);

    /* the next file plays whole: its start record is taken at its first picture */
    viddec_omx_comp_set_start_time_of_newfile(vd_, 0);
    EXPECT_EQ(Decode(units).size(), units.size());
}

/* ---- faults ---- */

TEST_F(VidDec, AStalledCommandTimesOutLogged)
{
    ASSERT_EQ(viddec_alloc_inp_out_bufs(vd_), 0);
    allocated_ = true;
    tvo_omx_ev_set_timeout_ms(viddec_get_ev_ctxt(vd_), 200);
    TvoLogCapture log(TVO_OMX_COMP_LOG_CATEGORY);
    model_->StallNextCommand(1500);
    EXPECT_EQ(viddec_start(vd_), -1);
    EXPECT_TRUE(log.Has(300, "Timed out after 200 ms waiting for the state change event"));
    EXPECT_TRUE(log.Has(300, "Error from SendCommand-Executing State set :OMX_ErrorTimeout"));
    /* the late completion does not answer a later command: wait until it has come */
    OMX_STATETYPE s = OMX_StateInvalid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (OMX_GetState(viddec_get_component(vd_), &s) == OMX_ErrorNone && s != OMX_StateExecuting &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(s, OMX_StateExecuting);
    executing_ = true;
}

TEST_F(VidDec, AnErrorEventDuringACommandIsItsFailure)
{
    ASSERT_EQ(viddec_alloc_inp_out_bufs(vd_), 0);
    allocated_ = true;
    TvoLogCapture log(TVO_OMX_COMP_LOG_CATEGORY);
    model_->FailNextCommand(OMX_ErrorHardware);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(viddec_start(vd_), -1);
    /* answered by the event, long before the wait's bound */
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(TVO_OMX_EV_DEFAULT_TIMEOUT_MS / 2));
    EXPECT_TRUE(log.Has(300, "*** unrecoverable error: OMX_ErrorHardware (0x80001009)"));
    EXPECT_TRUE(log.Has(300, "Error from SendCommand-Executing State set :OMX_ErrorHardware"));
    EXPECT_TRUE(log.Has(300, "Decoded 0 frames for current asset"));
    /* the component stayed in Idle; a later command is not failed by the old event */
    ASSERT_EQ(viddec_start(vd_), 0);
    executing_ = true;
}

TEST_F(VidDec, AStreamErrorIsLoggedAndDecodingGoesOn)
{
    Start();
    auto units = cut_units(clip_of(tsclip::VideoMode::Progressive));
    ASSERT_GT(units.size(), 40u);
    TvoLogCapture log(TVO_OMX_COMP_LOG_CATEGORY);
    /* the first unit (the I picture with the parameter sets) is lost: the decoder skips to the
     * next usable picture */
    model_->InjectStreamError(OMX_ErrorStreamCorrupt, 1);
    auto pics = Decode(units);
    EXPECT_LT(pics.size(), units.size());
    EXPECT_TRUE(log.Has(300, "*** unrecoverable error: OMX_ErrorStreamCorrupt (0x8000100b)"));
    EXPECT_TRUE(log.Has(300, "Decoded 0 frames for current asset"));
    /* no command was outstanding: the next one succeeds (TearDown's set_idle would abort) */
}

TEST(OmxEvHandler, EventsPostTheirSemaphoresAndWaitsAreBounded)
{
    ASSERT_EQ(tvo_log_init(), 0);
    tvo_omx_ev_ctxt_t *ev = tvo_omx_ev_handler_init();
    ASSERT_NE(ev, nullptr);
    tvo_omx_ev_set_timeout_ms(ev, 50);
    struct {
        OMX_EVENTTYPE event;
        OMX_U32 d1, d2;
        OMX_ERRORTYPE (*wait)(tvo_omx_ev_ctxt_t *);
    } cases[] = {
        {OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle, tvo_omx_wait_state_change},
        {OMX_EventCmdComplete, OMX_CommandFlush, 0, tvo_omx_wait_for_flush_event},
        {OMX_EventCmdComplete, OMX_CommandPortEnable, 1, tvo_omx_wait_for_port_state},
        {OMX_EventCmdComplete, OMX_CommandPortDisable, 1, tvo_omx_wait_for_port_state},
        {OMX_EventBufferFlag, 1, OMX_BUFFERFLAG_EOS, tvo_omx_wait_for_eos_event},
    };
    TvoLogCapture log(TVO_OMX_COMP_LOG_CATEGORY);
    for (auto &c : cases) {
        tvo_omx_ev_handler(ev, c.event, c.d1, c.d2);
        EXPECT_EQ(c.wait(ev), OMX_ErrorNone) << c.event << " " << c.d1;
        EXPECT_EQ(c.wait(ev), OMX_ErrorTimeout) << "one post per event";
    }
    EXPECT_TRUE(log.Has(300, "Timed out after 50 ms waiting for the end-of-stream event"));
    /* an error fails the outstanding command's wait, not the end-of-stream wait */
    tvo_omx_ev_begin_command(ev);
    tvo_omx_ev_handler(ev, OMX_EventError, (OMX_U32)OMX_ErrorBadParameter, 0);
    EXPECT_EQ(tvo_omx_wait_state_change(ev), OMX_ErrorBadParameter);
    EXPECT_EQ(tvo_omx_wait_for_eos_event(ev), OMX_ErrorTimeout);
    tvo_omx_ev_begin_command(ev);
    tvo_omx_ev_handler(ev, OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle);
    EXPECT_EQ(tvo_omx_wait_state_change(ev), OMX_ErrorNone) << "a new command forgets the old error";
    /* a waiter blocked in the wait is woken by the error */
    tvo_omx_ev_set_timeout_ms(ev, 10000);
    tvo_omx_ev_begin_command(ev);
    std::thread t([&] { EXPECT_EQ(tvo_omx_wait_for_port_state(ev), OMX_ErrorHardware); });
    while (true) {
        pthread_mutex_lock(&ev->lock);
        bool waiting = ev->waiting != nullptr;
        pthread_mutex_unlock(&ev->lock);
        if (waiting)
            break;
        std::this_thread::yield();
    }
    tvo_omx_ev_handler(ev, OMX_EventError, (OMX_U32)OMX_ErrorHardware, 0);
    t.join();
    tvo_omx_ev_handler(ev, OMX_EventMark, 7, 8);
    EXPECT_TRUE(log.Has(300, "unhandled event, param1 = 7, param2 = 8"));
    tvo_omx_ev_handler_deinit(ev);
}

TEST(OmxErrorToStr, NamesTheIlCodes)
{
    EXPECT_STREQ(tvo_omx_ErrorToStr((OMX_ERRORTYPE)0x80001005u), "OMX_ErrorBadParameter");
    EXPECT_STREQ(tvo_omx_ErrorToStr((OMX_ERRORTYPE)0x12345), "<unknown>");
    EXPECT_STREQ(tvo_omx_ErrorToStr(OMX_ErrorNone), "OMX_ErrorNone");
    EXPECT_STREQ(tvo_omx_ErrorToStr((OMX_ERRORTYPE)0x80001011u), "OMX_ErrorTimeout");
    EXPECT_STREQ(tvo_omx_ErrorToStr((OMX_ERRORTYPE)0x80001012u), "<unknown>");
}

} // namespace
