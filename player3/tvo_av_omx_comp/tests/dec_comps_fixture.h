/* The decoder component tasks between the real TS parse and doubles of the renderers: the main
 * task plays clips made by ffmpeg, the test empties the output queues as the renderers would. */
#ifndef DEC_COMPS_FIXTURE_H
#define DEC_COMPS_FIXTURE_H

#include "component_doubles.h"
#include "main_task_fixture.h"
#include "spotd_bufq.h"
#include "spotd_components.h"
#include "ts_clips.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kW = 720, kH = 576; /* "576i50" */

std::string g_dir;

/* One record of an output queue as a renderer took it. */
struct Out {
    std::vector<uint8_t> data; /* empty where the drain was told not to keep it */
    int32_t time_ms;
    int32_t len;                 /* filled length; 0: the end marker */
    spotd_squeeze_rec_t squeeze; /* the scaler's geometry record of the frame */
};

/* Plays a renderer: takes every filled buffer of `q`, keeps a copy and gives it back. With
 * `keep`, only the data of the records whose place in their file (from 0) it accepts is kept. */
class Drain {
public:
    explicit Drain(uintptr_t q, std::function<bool(size_t)> keep = nullptr)
        : q_(q), keep_(std::move(keep)), thread_([this] { run(); })
    {
    }
    ~Drain()
    {
        stop_ = true;
        thread_.join();
    }
    /* The records of each file, divided by the end markers (length 0). */
    std::vector<std::vector<Out>> Files()
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::vector<Out>> out(1);
        for (const Out &o : got_) {
            if (o.len == 0)
                out.emplace_back();
            else
                out.back().push_back(o);
        }
        out.pop_back();
        return out;
    }
    bool WaitMarkers(size_t n)
    {
        return doubles::WaitFor(
            [&] {
                std::lock_guard<std::mutex> g(lock_);
                size_t m = 0;
                for (const Out &o : got_)
                    m += o.len == 0;
                return m >= n;
            },
            30000);
    }

private:
    void run()
    {
        while (!stop_) {
            spotd_buf_t b;
            if (spotd_bufq_get_filled_buf(q_, &b) != 0) {
                usleep(500);
                continue;
            }
            {
                std::lock_guard<std::mutex> g(lock_);
                Out o{{}, b.time_ms, b.filled_len, b.squeeze};
                if (!keep_ || keep_(in_file_))
                    o.data.assign(b.data + b.offset, b.data + b.offset + b.filled_len);
                in_file_ = b.filled_len == 0 ? 0 : in_file_ + 1;
                got_.push_back(std::move(o));
            }
            spotd_bufq_put_empty_buf(q_, &b);
            doubles::Record("drained");
        }
    }
    uintptr_t q_;
    std::function<bool(size_t)> keep_;
    size_t in_file_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Out> got_;
    std::thread thread_;
};

std::vector<uint8_t> ReadAll(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool Run(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

double Psnr(const uint8_t *a, const uint8_t *b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; i++)
        se += (double)(a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * (double)n / se);
}

/* A clip of the output's size with one MPEG audio track (ffmpeg); its video packets (ffprobe) in
 * `video`. "" when ffmpeg failed. */
std::string OutputSizeClip(double seconds, std::vector<tsclip::Packet> *video)
{
    tsclip::ClipOptions o;
    o.seconds = seconds;
    o.width = kW;
    o.height = kH;
    o.audio = {tsclip::Audio::Mp2};
    const std::string clip = tsclip::MakeClip(g_dir, o);
    if (!clip.empty())
        *video = tsclip::PacketsOf(tsclip::FfprobePackets(clip), tsclip::kVideoPid);
    return clip;
}

class DecComps : public MainTaskFixture {
protected:
    static void SetUpTestSuite()
    {
        MainTaskFixture::SetUpTestSuite();
        char tmpl[] = "/tmp/tvo_dec_comps_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_dir = tmpl;
        setenv("TVO_PHYSMEM_MB", "160", 1);
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    }
    std::string extra_config() override
    {
        return "vid_pid=480\naud_type=stereo\nnum_output_aud_channels=2\naud_pids=481\n"
               "vid_in_format=576i50\nvid_out_width=720\nvid_out_height=576\n"
               "num_vid_tsout_bufs=8\nvid_tsout_bufsize=524288\nnum_viddec_out_sc_inp_buf=6\n"
               "num_aud_tsout_bufs=8\naud_tsout_bufsize=8192\npreload_size_in_ms=480\ndec_type=2\n" +
               /* one AC-3 burst (1536 stereo samples) fills one output buffer */
               std::string(ac3_ ? "auddec_frame_size=1536\nac3_enabled=1\n" : "auddec_frame_size=1152\nac3_enabled=0\n");
    }
    void TearDown() override
    {
        /* the renderers stop before the task tears the queues down */
        video_.reset();
        audio_.reset();
        doubles::Record("drains stopped");
        MainTaskFixture::TearDown();
    }
    void Start()
    {
        start(SPOTD_MODE_PLAYOUT);
        ASSERT_TRUE(doubles::WaitFor([] { return doubles::AvRenderInput() != 0 && !doubles::AudRenderInputs().empty(); }));
        video_ = std::make_unique<Drain>(doubles::AvRenderInput());
        audio_ = std::make_unique<Drain>(doubles::AudRenderInputs()[0]);
    }
    void Play(const std::string &file, int start_tc, int duration)
    {
        send("command=play_new_file, filename=" + file + ", cookie=c, start_timecode_ms=" + std::to_string(start_tc) +
             ", duration=" + std::to_string(duration) + ", segment_id=7, timestamp=12.5, seek_offset=3");
    }
    std::unique_ptr<Drain> video_, audio_;
    bool ac3_ = false;
};

} // namespace

#endif
