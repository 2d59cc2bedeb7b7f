/* The TS parse on its real queue and thread, driven by the main task: each file's
 * announcements, the units of its segment in the decoders' queues (checked against ffprobe on
 * the same clip), its end markers and its one end-of-file, the stops on whole frames, the
 * deferred stop of a splice, enciphered units and the files that must end early. Decoders and
 * renderers are the doubles; the test plays the decoders, taking the units out of their
 * queues. */
#include "component_doubles.h"
#include "main_task_fixture.h"
#include "spotd_bufq.h"
#include "spotd_components.h"
#include "spotd_tea.h"
#include "ts_clips.h"
#include "tvo_log_capture.h"
#include "tvo_time.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <thread>

namespace {

using tsclip::Packet;
using tsclip::Pes;

/* One unit as a decoder took it. */
struct Unit {
    int len;
    int32_t time_ms;
    int eos;
    int64_t frame_index;
    std::vector<uint8_t> bytes;
};

/* Plays one decoder's input: takes filled buffers (at most `budget` of them so far), records
 * them and gives them back empty. */
class Tap {
public:
    explicit Tap(uintptr_t q, int budget = INT_MAX) : q_(q), budget_(budget), thread_([this] { run(); }) {}
    ~Tap()
    {
        stop_ = true;
        thread_.join();
    }
    void SetBudget(int n) { budget_ = n; }
    std::vector<Unit> Units()
    {
        std::lock_guard<std::mutex> g(lock_);
        return units_;
    }
    /* Waits until an end marker came (true) or 20 s passed. */
    bool WaitEnd(size_t markers = 1)
    {
        return doubles::WaitFor(
            [&] {
                std::lock_guard<std::mutex> g(lock_);
                size_t n = 0;
                for (const Unit &u : units_)
                    n += u.eos;
                return n >= markers;
            },
            20000);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        units_.clear();
    }

private:
    void run()
    {
        while (!stop_) {
            spotd_buf_t b;
            if (taken_ >= budget_.load() || spotd_bufq_get_filled_buf(q_, &b) != 0) {
                usleep(500);
                continue;
            }
            taken_++;
            {
                std::lock_guard<std::mutex> g(lock_);
                units_.push_back(Unit{b.filled_len, b.time_ms, b.eos, b.frame_index,
                                      std::vector<uint8_t>(b.data, b.data + b.filled_len)});
            }
            spotd_bufq_put_empty_buf(q_, &b);
            doubles::Record("tap");
        }
    }
    uintptr_t q_;
    std::atomic<int> budget_;
    int taken_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Unit> units_;
    std::thread thread_;
};

std::vector<Unit> Payload(const std::vector<Unit> &all)
{
    std::vector<Unit> out;
    for (const Unit &u : all)
        if (!u.eos)
            out.push_back(u);
    return out;
}

int Markers(const std::vector<Unit> &all, int64_t *frame_index = nullptr)
{
    int n = 0;
    for (const Unit &u : all)
        if (u.eos) {
            n++;
            if (frame_index)
                *frame_index = u.frame_index;
        }
    return n;
}

/* A field-per-PES stream at 25 frames/s: video PES every 20 ms from PTS 1000 ms (an access
 * unit delimiter and filler), and on both audio PIDs a PES every 24 ms. */
std::vector<Pes> FieldStream(int fields)
{
    std::vector<Pes> out;
    const int64_t base = 90000;
    int next_audio = 0;
    for (int i = 0; i < fields; i++) {
        Pes v;
        v.pid = tsclip::kVideoPid;
        v.pts = base + i * 1800;
        v.payload.assign(600 + i % 7, (uint8_t)i);
        v.payload[0] = 0;
        v.payload[1] = 0;
        v.payload[2] = 1;
        v.payload[3] = 0x09; /* an access unit delimiter: no SPS to probe */
        out.push_back(v);
        for (; next_audio * 24 <= i * 20; next_audio++)
            for (int t = 0; t < 2; t++) {
                Pes a;
                a.pid = tsclip::kAudioPid0 + t;
                a.stream_id = 0xC0;
                a.pts = base + next_audio * 24 * 90;
                a.payload.assign(200, (uint8_t)(next_audio + t));
                out.push_back(a);
            }
    }
    return out;
}

const char kTsQueue[] = "/com.telvo.rova.spotd.tsparse";
const char kAvRender[] = "/com.telvo.rova.spotd.avrenderer";

class TsParse : public MainTaskFixture {
protected:
    static void SetUpTestSuite()
    {
        MainTaskFixture::SetUpTestSuite();
        char tmpl[] = "/tmp/tvo_ts_parse_clips_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        clips_ = tmpl;
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        std::filesystem::remove_all(clips_, ec);
    }
    std::string extra_config() override
    {
        return "vid_pid=480\naud_type=stereo\nnum_output_aud_channels=4\naud_pids=481,482\n";
    }
    void SetUp() override
    {
        MainTaskFixture::SetUp();
        tea_set_key_text("0123456789ABCDEF0123456789ABCDEF");
    }
    void TearDown() override
    {
        /* the taps go before the task that frees their queues; the doubles' lock, which their
         * teardown takes first, carries that order to the task's thread (a queue message, the
         * quit, is no ordering the thread checker sees) */
        video_.reset();
        taps_.clear();
        doubles::Record("taps stopped");
        MainTaskFixture::TearDown();
    }
    /* The main task with the real TS parse, and a tap on every elementary-stream queue. */
    void Start(int mode, unsigned video_bufs = 2, int video_budget = INT_MAX)
    {
        doubles::EsQueues q;
        q.audio_tracks = 2;
        q.audio_bufs = 3;
        q.audio_size = 8192;
        q.video_bufs = video_bufs;
        q.video_size = 512 * 1024;
        doubles::SetEsQueues(q);
        start(mode);
        taps_.clear();
        video_ = std::make_unique<Tap>(doubles::VideoEsQueue(), video_budget);
        for (int i = 0; i < 2; i++)
            taps_.push_back(std::make_unique<Tap>(doubles::AudioEsQueue(i)));
    }
    std::string Clip(const tsclip::ClipOptions &opts) { return tsclip::MakeClip(clips_, opts); }
    void Play(const std::string &file, const std::string &cookie, int start_tc, int duration)
    {
        send("command=play_new_file, filename=" + file + ", cookie=" + cookie +
             ", start_timecode_ms=" + std::to_string(start_tc) + ", duration=" + std::to_string(duration) +
             ", segment_id=7, timestamp=12.5, seek_offset=3");
    }
    /* Sends straight to the TS parse's queue, as the main task does. */
    void ToTsParse(const std::string &text)
    {
        mqd_t q = mq_open(kTsQueue, O_WRONLY);
        ASSERT_NE(q, (mqd_t)-1);
        ASSERT_EQ(mq_send(q, text.c_str(), text.size() + 1, 0), 0);
        mq_close(q);
    }
    /* Waits until `n` units wait in the video queue and the TS parse's thread sleeps in the
     * wait for an empty buffer (every buffer out, the thread in a futex wait: its other sleeps
     * are the queue receives). A message sent then is read only after the next unit. */
    /* Plays a field-per-PES file of `fields` fields with three video buffers none of which the
     * tap takes: the parse holds with two units waiting and the third gathering. */
    void PlayHeld(const std::string &name, int fields)
    {
        const std::string f = clips_ + "/" + name;
        tsclip::WriteTs(f, FieldStream(fields));
        Start(SPOTD_MODE_PLAYOUT, 3, 0);
        Play(f, name, 1000, 100000);
        ASSERT_TRUE(WaitBlocked(2));
    }
    /* Waits until the main task handled the last file's end (it goes idle then). */
    bool WaitIdle()
    {
        return doubles::WaitFor([&] { return spotd_main_task_get_state(h_) == SPOTD_STATE_IDLE; }, 10000);
    }
    bool WaitBlocked(int n)
    {
        const uintptr_t q = doubles::VideoEsQueue();
        return doubles::WaitFor(
            [&] {
                return spotd_bufq_get_num_filled_bufs(q) == n && spotd_bufq_get_num_empty_bufs(q) == 0 &&
                       InFutexWait("spotd-tsparse_t");
            },
            10000);
    }
    static bool InFutexWait(const std::string &thread)
    {
        for (const auto &t : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string comm;
            std::getline(std::ifstream(t.path() / "comm"), comm);
            if (comm != thread)
                continue;
            long nr = -1;
            std::ifstream(t.path() / "syscall") >> nr;
            return nr == SYS_futex;
        }
        return false;
    }
    static std::string clips_;
    std::unique_ptr<Tap> video_;
    std::vector<std::unique_ptr<Tap>> taps_;
};
std::string TsParse::clips_;

/* Expected units of one PID: ffprobe's packets with S <= PTS (< S + D for audio). */
std::vector<Packet> InSegment(const std::vector<Packet> &all, int pid, int64_t s, int64_t d)
{
    std::vector<Packet> out;
    for (const Packet &p : tsclip::PacketsOf(all, pid))
        if ((int64_t)p.pts_ms >= s && (int64_t)p.pts_ms < s + d)
            out.push_back(p);
    return out;
}

void ExpectUnits(const std::vector<Unit> &got, const std::vector<Packet> &want, const char *what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].len, want[i].size) << "unit " << i;
        EXPECT_EQ((uint32_t)got[i].time_ms, want[i].pts_ms) << "unit " << i;
    }
}

/* The units of each file in turn: the end markers divide them. */
std::vector<std::vector<Unit>> PerFile(const std::vector<Unit> &all)
{
    std::vector<std::vector<Unit>> out(1);
    for (const Unit &u : all) {
        if (u.eos)
            out.emplace_back();
        else
            out.back().push_back(u);
    }
    out.pop_back(); /* what follows the last marker */
    return out;
}

std::vector<int64_t> MarkerIndexes(const std::vector<Unit> &all)
{
    std::vector<int64_t> out;
    for (const Unit &u : all)
        if (u.eos)
            out.push_back(u.frame_index);
    return out;
}

/* Two files queued at once: per file the announcements in order, the segment's units (25
 * counted video units for 1000 ms at 25 frames/s, the audio inside the segment), an end marker
 * on every queue with the frame index, one ts_parse_eof, then the next file. */
TEST_F(TsParse, TwoFilesGiveTheirSegmentsInTurn)
{
    tsclip::ClipOptions opts;
    opts.seconds = 3;
    opts.audio = {tsclip::Audio::Mp2, tsclip::Audio::Aac};
    const std::string a = Clip(opts);
    opts.audio = {tsclip::Audio::Aac, tsclip::Audio::Mp2};
    const std::string b = Clip(opts);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    TvoLogCapture log(kCat);
    Start(SPOTD_MODE_PLAYOUT);

    const std::string files[] = {a, b};
    std::vector<Packet> pkts[2];
    int64_t s[2];
    const int64_t d = 1000;
    for (int f = 0; f < 2; f++) {
        pkts[f] = tsclip::FfprobePackets(files[f]);
        const auto video = tsclip::PacketsOf(pkts[f], tsclip::kVideoPid);
        ASSERT_GT(video.size(), 30u);
        s[f] = video[0].pts_ms;
        Play(files[f], "c" + std::to_string(f), (int)s[f], (int)d);
    }
    ASSERT_TRUE(video_->WaitEnd(2));
    for (auto &t : taps_)
        ASSERT_TRUE(t->WaitEnd(2));
    ASSERT_TRUE(WaitIdle());

    /* announcements, in order, to each component */
    std::vector<std::string> sof, avsof, av;
    for (int f = 0; f < 2; f++) {
        const std::string cookie = "c" + std::to_string(f);
        sof.push_back("ts_start_of_file_event  " + files[f] + " " + std::to_string(s[f]));
        avsof.push_back("av_start_of_file_event  " + files[f] + " " + cookie + " 7 1000 12.5 0 3");
        av.push_back(avsof.back());
        av.push_back("is_interlaced 0 " + files[f] + " " + cookie);
    }
    EXPECT_EQ(doubles::DrainTexts("/com.telvo.rova.spotd.auddec1"), sof);
    EXPECT_EQ(doubles::DrainTexts("/com.telvo.rova.spotd.viddec"), sof);
    EXPECT_EQ(doubles::DrainTexts("/com.telvo.rova.spotd.audrenderer"), avsof);
    EXPECT_EQ(doubles::DrainTexts(kAvRender), av);

    /* each file's segment, then its end markers */
    const auto video_files = PerFile(video_->Units());
    ASSERT_EQ(video_files.size(), 2u);
    EXPECT_EQ(MarkerIndexes(video_->Units()), (std::vector<int64_t>{25, 25}));
    for (int f = 0; f < 2; f++) {
        SCOPED_TRACE(files[f]);
        const auto video = tsclip::PacketsOf(pkts[f], tsclip::kVideoPid);
        ExpectUnits(video_files[f], std::vector<Packet>(video.begin(), video.begin() + 25), "video");
        for (size_t i = 0; i < video_files[f].size(); i++)
            EXPECT_EQ(video_files[f][i].frame_index, (int64_t)i + 1);
        for (int t = 0; t < 2; t++) {
            const auto audio_files = PerFile(taps_[t]->Units());
            ASSERT_EQ(audio_files.size(), 2u);
            ExpectUnits(audio_files[f], InSegment(pkts[f], tsclip::kAudioPid0 + t, s[f], d),
                        t ? "audio 1" : "audio 0");
        }
    }

    /* one end of file each, and the second file only after the first one's end */
    std::vector<std::string> order;
    for (const auto &l : log.Lines()) {
        if (l.second.find("RCVD_MSG in task_main:command=ts_parse_eof") != std::string::npos)
            order.push_back("eof");
        else if (l.second.find("SPOTD_TSPARSE: Recvd msg: command=ts_parse,") != std::string::npos)
            order.push_back("parse");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"parse", "eof", "parse", "eof"}));
    EXPECT_TRUE(log.Has(600, "Progressive Encoded file"));
    EXPECT_TRUE(log.Has(600, "1. BACK to IDLE STATE nvf=25 parsed:"));
}

/* A field per PES (20 ms steps) at 25 frames/s: 50 fields make 1000 ms, the 51st, the first
 * field of a frame, ends the video; frame indexes count frames. */
TEST_F(TsParse, FieldEncodedFileCountsFieldsAndEndsOnAFrame)
{
    const std::string f = clips_ + "/fields.ts";
    tsclip::WriteTs(f, FieldStream(150));
    TvoLogCapture log(kCat);
    Start(SPOTD_MODE_PLAYOUT);
    Play(f, "fld", 1000, 1000);
    ASSERT_TRUE(video_->WaitEnd());
    auto got = video_->Units();
    auto units = Payload(got);
    ASSERT_EQ(units.size(), 50u);
    for (size_t i = 0; i < units.size(); i++) {
        EXPECT_EQ(units[i].time_ms, 1000 + 20 * (int)i);
        EXPECT_EQ(units[i].frame_index, (int64_t)(i + 1) / 2) << i;
    }
    int64_t fi = -1;
    Markers(got, &fi);
    EXPECT_EQ(fi, 25);
    EXPECT_TRUE(log.Has(600, "Interlace Field Encoded file"));
    for (auto &t : taps_) {
        ASSERT_TRUE(t->WaitEnd());
        auto au = Payload(t->Units());
        ASSERT_FALSE(au.empty());
        EXPECT_EQ(au.front().time_ms, 1000);
        EXPECT_LT(au.back().time_ms, 2000);
        EXPECT_GE(au.back().time_ms + 24, 2000);
    }
}

/* At 720p60 every frame is a PES 16.7 ms after the last: frames, not fields. A second of
 * ffmpeg's progressive clip plays as its 60 frames, each counted, and the renderer hears it is
 * not interlaced. */
class TsParse720p : public TsParse {
protected:
    std::string extra_config() override { return TsParse::extra_config() + "vid_out_format=720p60\n"; }
};

TEST_F(TsParse720p, FramesAtFiftyNineNinetyFourAreNotFields)
{
    tsclip::ClipOptions o;
    o.fps = 60;
    o.ntsc_rate = true;
    o.seconds = 2 * 1.001;
    o.width = 320;
    o.height = 180;
    const std::string f = Clip(o);
    ASSERT_FALSE(f.empty());
    std::vector<Packet> video = tsclip::PacketsOf(tsclip::FfprobePackets(f), tsclip::kVideoPid);
    ASSERT_EQ(video.size(), 120u);
    TvoLogCapture log(kCat);
    Start(SPOTD_MODE_PLAYOUT);
    Play(f, "p60", (int)video[0].pts_ms, 1001);
    ASSERT_TRUE(video_->WaitEnd());
    auto got = video_->Units();
    auto units = Payload(got);
    ASSERT_EQ(units.size(), 60u);
    for (size_t i = 0; i < units.size(); i++)
        EXPECT_EQ(units[i].frame_index, (int64_t)i + 1) << i;
    int64_t fi = -1;
    Markers(got, &fi);
    EXPECT_EQ(fi, 60);
    EXPECT_TRUE(log.Has(600, "Progressive Encoded file"));
    EXPECT_FALSE(log.Has(600, "Interlace Field Encoded file"));
}

/* ts_stop_parse after an odd number of fields sets the flag; the video ends with the frame's
 * second field, and the audio follows at the lowered duration. */
TEST_F(TsParse, StopAfterAnOddFieldEndsAtTheNextFrame)
{
    TvoLogCapture log(kCat);
    PlayHeld("fields_stop.ts", 150);
    ToTsParse("command=ts_stop_parse");
    video_->SetBudget(1); /* one buffer back: the third field goes out, then the stop is read */
    ASSERT_TRUE(doubles::WaitFor([&] { return log.Has(600, "ts_stop_parse, num_video_frames = 3, Set flag."); }));
    video_->SetBudget(INT_MAX);
    ASSERT_TRUE(video_->WaitEnd());
    auto got = video_->Units();
    EXPECT_EQ(Payload(got).size(), 4u);
    int64_t fi = -1;
    Markers(got, &fi);
    EXPECT_EQ(fi, 2);
    for (auto &t : taps_) {
        ASSERT_TRUE(t->WaitEnd());
        for (const Unit &u : Payload(t->Units()))
            EXPECT_LT(u.time_ms, 1080); /* D lowered to the 80 ms of two frames */
    }
}

/* The deferred stop of a splice: with the stop time past, the frames queued downstream exceed
 * those left, so the renderer gets "abort_local_pb" and the newest waiting units but two come
 * back from the video queue. */
TEST_F(TsParse, DeferredStopTakesBackTheNewestWaitingUnits)
{
    tsclip::ClipOptions opts;
    opts.seconds = 3;
    opts.audio = {tsclip::Audio::Mp2, tsclip::Audio::Mp2};
    const std::string a = Clip(opts);
    const auto video = tsclip::PacketsOf(tsclip::FfprobePackets(a), tsclip::kVideoPid);
    ASSERT_GT(video.size(), 20u);
    TvoLogCapture log(kCat);
    doubles::SetScalerBufs(2);
    doubles::SetFramesQedAtDriver(3);
    Start(SPOTD_MODE_LOCALIZATION, 9, 1);
    Play(a, "splice", (int)video[0].pts_ms, 100000);
    /* nine buffers, the first unit taken: eight units wait and the ninth gathers, N = 9 */
    ASSERT_TRUE(WaitBlocked(8));
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    ToTsParse("command=ts_stop_local_parse, timestamp=" + std::to_string(now.tv_sec - 1) + ".0");
    /* one more unit taken lets the parse go on and read the stop: N = 10, 8 waiting */
    video_->SetBudget(2);
    ASSERT_TRUE(doubles::WaitFor([] {
        auto t = doubles::DrainTexts(kAvRender);
        for (const auto &s : t)
            if (s == "abort_local_pb")
                return true;
        return false;
    }));
    video_->SetBudget(INT_MAX);
    ASSERT_TRUE(video_->WaitEnd());
    /* queued = 8 + 2 + 3 = 13 > 0 frames left: 8 - 2 = 6 units back, N = 10 - 6 = 4 */
    auto got = video_->Units();
    auto units = Payload(got);
    ASSERT_EQ(units.size(), 4u); /* two taken before, the two oldest waiting ones */
    for (size_t i = 0; i < units.size(); i++)
        EXPECT_EQ((uint32_t)units[i].time_ms, video[i].pts_ms);
    int64_t fi = -1;
    Markers(got, &fi);
    EXPECT_EQ(fi, 4);
    EXPECT_TRUE(doubles::WaitFor([&] { return log.Has(600, "*********** Stopping to Parse at frames = 4 "); }));
}

/* A clip enciphered as stored media is (scrambling control 1, TEA over each unit) gives the
 * units of the plain clip. */
TEST_F(TsParse, EncipheredUnitsComeOutPlain)
{
    const std::string plain = clips_ + "/plain.ts", enc = clips_ + "/enciphered.ts";
    auto units = FieldStream(80);
    tsclip::WriteTs(plain, units);
    for (Pes &p : units) {
        p.scrambling = 1;
        tea_encrypt(p.payload.data(), (int)p.payload.size());
    }
    tsclip::WriteTs(enc, units);
    Start(SPOTD_MODE_PLAYOUT);
    std::vector<std::vector<Unit>> out;
    for (const std::string &f : {plain, enc}) {
        Play(f, "k", 1000, 100000);
        ASSERT_TRUE(video_->WaitEnd(out.size() + 1));
        out.push_back(Payload(video_->Units()));
    }
    ASSERT_EQ(out[1].size(), 2 * out[0].size());
    for (size_t i = 0; i < out[0].size(); i++)
        EXPECT_EQ(out[1][out[0].size() + i].bytes, out[0][i].bytes) << i;
}

/* Files that cannot be played end early and cleanly: each gets its end markers and its
 * ts_parse_eof, the process lives, and the next file plays whole. */
TEST_F(TsParse, BrokenFilesEndAndTheNextPlays)
{
    const std::string good = clips_ + "/good.ts", ragged = clips_ + "/ragged.ts";
    tsclip::WriteTs(good, FieldStream(40));
    auto bytes = tsclip::ReadFile(good);
    bytes.resize(bytes.size() - 100);
    tsclip::WriteFile(ragged, bytes);
    struct Case {
        const char *name;
        std::string file;
        bool stale_table;
        int prio;
        const char *log;
    } cases[] = {
        {"file gone", clips_ + "/gone.ts", false, 0, "Could not open file"},
        {"length not whole packets", ragged, false, 0, "Remaining bytes 88 is not a multiple of 188."},
        {"PID table left over", good, true, 300, "ERROR: Pid hash should have been NULL"},
    };
    Start(SPOTD_MODE_PLAYOUT);
    size_t ends = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TvoLogCapture log(kCat);
        if (c.stale_table)
            spotd_ts_test_stale_pid_table_next_file();
        Play(c.file, "bad", 1000, 100000);
        Play(good, "good", 1000, 100000);
        ends += 2;
        ASSERT_TRUE(video_->WaitEnd(ends));
        for (auto &t : taps_)
            ASSERT_TRUE(t->WaitEnd(ends));
        EXPECT_TRUE(log.Has(c.prio, c.log));
        EXPECT_TRUE(WaitIdle());
        auto files = PerFile(video_->Units());
        ASSERT_EQ(files.size(), ends);
        EXPECT_EQ(files[ends - 1].size(), 40u);
        if (c.file != ragged) {
            EXPECT_EQ(files[ends - 2].size(), 0u);
        }
    }
}

/* A second ts_parse while a file is parsed is refused and changes nothing. */
TEST_F(TsParse, ParseWhileParsingIsRefused)
{
    TvoLogCapture log(kCat);
    PlayHeld("busy.ts", 60);
    ToTsParse("command=ts_parse, filename=" + clips_ + "/busy.ts, cookie=x, start_timecode_ms=0, duration=10");
    video_->SetBudget(INT_MAX);
    ASSERT_TRUE(video_->WaitEnd());
    EXPECT_TRUE(log.Has(300, "ts_parse message recvd when curr_state not SPOTD_TS_PARSE_IDLE"));
    EXPECT_EQ(Payload(video_->Units()).size(), 60u);
}

/* The TS parse's queue is owner and group only, non-blocking, 16 x 512. */
TEST_F(TsParse, QueueIsOwnerAndGroupOnly)
{
    Start(SPOTD_MODE_PLAYOUT);
    ExpectQueue(kTsQueue, 0660, 16, 512);
}

} // namespace
