/* TS file input and demultiplexer: units, PTS and positions against ffprobe on ffmpeg clips,
 * the video units against ffmpeg's own decode, the mapping windows against the file's bytes,
 * hand-made streams for the corner cases, and broken files that end the file but not the
 * process. */
#include "mpeg2ts_demux.h"
#include "ts_clips.h"
#include "tvo_log.h"
#include "tvo_log_capture.h"
#include "tvo_shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef __has_feature
#define __has_feature(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
#define TS_TEST_ASAN 1
#else
#define TS_TEST_ASAN 0
#endif

namespace {

using tsclip::Audio;
using tsclip::ClipOptions;
using tsclip::Pes;
using tsclip::VideoMode;

const char kCat[] = "com.telvo.rova.player3.spotd";
constexpr int kV = tsclip::kVideoPid;
constexpr int kA0 = tsclip::kAudioPid0;

/* Unit buffers from new[]: exactly the capacity under AddressSanitizer (which then reports any
 * write beyond it), else with a guard zone behind that is checked when the buffer comes back. */
class Pool {
public:
    explicit Pool(int capacity) : capacity_(capacity) {}
    ~Pool()
    {
        for (auto *b : live_)
            delete[] b;
    }
    static uint8_t *Cb(void *arg, int pid, int *capacity)
    {
        auto *self = static_cast<Pool *>(arg);
        auto *b = new uint8_t[size_t(self->capacity_) + kGuard];
        memset(b + self->capacity_, 0xA5, kGuard);
        self->live_.insert(b);
        self->pids_asked_.insert(pid);
        *capacity = self->capacity_;
        return b;
    }
    void Release(uint8_t *b)
    {
        if (!b)
            return;
        ASSERT_EQ(live_.count(b), 1u) << "a buffer the pool did not hand out";
        for (int i = 0; i < kGuard; i++)
            ASSERT_EQ(b[capacity_ + i], 0xA5) << "written beyond the capacity at +" << i;
        live_.erase(b);
        delete[] b;
    }
    size_t Live() const { return live_.size(); }
    const std::set<int> &PidsAsked() const { return pids_asked_; }

private:
    static constexpr int kGuard = TS_TEST_ASAN ? 0 : 64;
    int capacity_;
    std::set<uint8_t *> live_;
    std::set<int> pids_asked_;
};

struct Got {
    int pid = 0;
    int kind = 0;
    uint32_t pts_ms = 0;
    int64_t pos = 0;
    int length = 0;
    int scrambling = 0;
    std::vector<uint8_t> data;
};

struct Result {
    int start_rc = 0;
    int end_rc = -1;          /* what ended the reading: MPEG2TS_EOF or MPEG2TS_FILE_FAILED */
    std::vector<Got> units;   /* completed, in delivery order */
    std::map<int, Got> last;  /* the unit still in progress per PID (with a buffer) */

    std::vector<Got> Of(int pid, bool with_last = true) const
    {
        std::vector<Got> r;
        for (const auto &u : units)
            if (u.pid == pid)
                r.push_back(u);
        auto it = last.find(pid);
        if (with_last && it != last.end())
            r.push_back(it->second);
        return r;
    }
};

Got Take(const mpeg2ts_pes_t &u, bool keep)
{
    Got g;
    g.pid = u.pid;
    g.kind = u.kind;
    g.pts_ms = u.pts_ms;
    g.pos = u.byte_pos;
    g.length = u.length;
    g.scrambling = u.scrambling;
    if (keep && u.data)
        g.data.assign(u.data, u.data + u.length);
    return g;
}

/* Demultiplexes `path` from `start` for `pids` (kind 1 for kV, else 2) to its end. */
Result Demux(mpeg2ts_demux_t *d, const std::string &path, int64_t start, const std::vector<int> &pids, Pool &pool,
          bool keep = true)
{
    Result run;
    mpeg2ts_demux_newfile_info_t info{};
    snprintf(info.path, sizeof info.path, "%s", path.c_str());
    info.cb = Pool::Cb;
    info.cb_arg = &pool;
    info.start_offset = start;
    info.num_pids = int(pids.size());
    for (size_t i = 0; i < pids.size(); i++) {
        info.pids[i].pid = pids[i];
        info.pids[i].kind = pids[i] == kV ? 1 : 2;
    }
    run.start_rc = mpeg2ts_demux_start_demux_newfile(d, &info);
    if (run.start_rc != 0)
        return run;
    EXPECT_EQ(mpeg2ts_demux_num_pids(d), int(std::set<int>(pids.begin(), pids.end()).size()));
    mpeg2ts_pes_t u;
    int r;
    while ((r = mpeg2ts_get_new_es_unit(d, &u)) == MPEG2TS_UNIT) {
        run.units.push_back(Take(u, keep));
        pool.Release(u.data);
    }
    run.end_rc = r;
    for (int pid : pids) {
        memset(&u, 0, sizeof u);
        EXPECT_EQ(mpeg2ts_get_last_es_buf(d, pid, &u), 0);
        if (u.data) {
            run.last[pid] = Take(u, keep);
            pool.Release(u.data);
        }
    }
    EXPECT_EQ(mpeg2ts_demux_end_demux_currfile(d), 0);
    EXPECT_EQ(mpeg2ts_demux_num_pids(d), 0);
    EXPECT_EQ(pool.Live(), 0u);
    return run;
}

struct DemuxDeleter {
    void operator()(mpeg2ts_demux_t *d) const { mpeg2ts_demux_deinit(d); }
};
using DemuxPtr = std::unique_ptr<mpeg2ts_demux_t, DemuxDeleter>;

std::vector<uint8_t> Bytes(size_t n, int seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(i * 7 + seed * 31 + (i >> 8));
    return v;
}

class TsDemux : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tvo_log_init(), 0); }
    void SetUp() override
    {
        char tmpl[] = "/tmp/tvo_tsdemux_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        d_.reset(mpeg2ts_demux_init());
        ASSERT_NE(d_, nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    /* A short hand-made stream with units on the video PID and one audio PID. */
    std::string GoodFile(std::vector<Pes> *units = nullptr)
    {
        std::vector<Pes> u;
        for (int i = 0; i < 6; i++) {
            Pes v;
            v.pid = kV;
            v.pts = 90000 + i * 3600;
            v.payload = Bytes(size_t(500 + 97 * i), i);
            u.push_back(v);
            Pes a;
            a.pid = kA0;
            a.stream_id = 0xC0;
            a.pts = 90000 + i * 2160;
            a.payload = Bytes(384, 100 + i);
            u.push_back(a);
        }
        const std::string path = dir_ + "/good.ts";
        tsclip::WriteTs(path, u);
        if (units)
            *units = u;
        return path;
    }
    /* The good file demultiplexes completely with this context. */
    void ExpectGoodFileWorks()
    {
        std::vector<Pes> u;
        const std::string path = GoodFile(&u);
        Pool pool(1 << 16);
        Result run = Demux(d_.get(), path, 0, {kV, kA0}, pool);
        ASSERT_EQ(run.start_rc, 0);
        EXPECT_EQ(run.end_rc, MPEG2TS_EOF);
        auto v = run.Of(kV);
        ASSERT_EQ(v.size(), 6u);
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(v[size_t(i)].pts_ms, uint32_t(1000 + i * 40));
            EXPECT_EQ(v[size_t(i)].data, u[size_t(2 * i)].payload);
        }
        EXPECT_EQ(run.Of(kA0).size(), 6u);
    }

    std::string dir_;
    DemuxPtr d_;
};

/* ---- against ffprobe on ffmpeg clips ---- */

ClipOptions BigClip()
{
    ClipOptions s;
    s.seconds = 16;
    s.mode = VideoMode::ProgressiveBFrames;
    s.video_kbps = 4000;
    s.audio = {Audio::Mp2, Audio::Aac, Audio::Ac3};
    return s;
}

ClipOptions MbaffClip()
{
    ClipOptions s;
    s.seconds = 3;
    s.width = 720;
    s.height = 576;
    s.mode = VideoMode::Mbaff;
    s.video_kbps = 3000;
    s.audio = {Audio::Mp2};
    return s;
}

ClipOptions SmallClip()
{
    ClipOptions s;
    s.seconds = 3;
    s.fps = 30;
    s.audio = {Audio::Aac, Audio::Ac3};
    return s;
}

struct ProbeCase {
    const char *name;
    ClipOptions (*opts)();
    int64_t start;
    bool crosses_windows;
};

class TsDemuxProbe : public TsDemux, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(TsDemuxProbe, UnitsPtsAndPositionsAgreeWithFfprobe)
{
    const ProbeCase &c = GetParam();
    const ClipOptions opts = c.opts();
    const std::string clip = tsclip::MakeClip(tsclip::CacheDir("tsdemux"), opts);
    ASSERT_FALSE(clip.empty());
    const auto probe = tsclip::FfprobePackets(clip);
    ASSERT_FALSE(probe.empty());

    {
        /* the clip carries what the reader must step over: PCR and stuffing adaptation fields,
         * null packets */
        const auto bytes = tsclip::ReadFile(clip);
        int pcr = 0, stuffing = 0, nulls = 0;
        for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
            const uint8_t *pk = &bytes[at];
            const bool af = (pk[3] & 0x20) && pk[4] > 0;
            pcr += af && (pk[5] & 0x10);
            stuffing += af && (pk[3] & 0x10) && pk[4] > 7;
            nulls += ((pk[1] & 0x1F) << 8 | pk[2]) == 0x1FFF;
        }
        EXPECT_GT(pcr, 0);
        EXPECT_GT(stuffing, 0);
        EXPECT_GT(nulls, 0);
    }
    std::vector<int> pids = {kV};
    for (size_t i = 0; i < opts.audio.size(); i++)
        pids.push_back(kA0 + int(i));
    Pool pool(4 << 20);
    Result run = Demux(d_.get(), clip, c.start, pids, pool, false);
    ASSERT_EQ(run.start_rc, 0);
    ASSERT_EQ(run.end_rc, MPEG2TS_EOF);

    const int64_t page = sysconf(_SC_PAGESIZE);
    const int64_t window = MPEG2TS_WINDOW_PAGES * page;
    const int64_t mapped = c.start / (MPEG2TS_ALIGN_PAGES * page) * (MPEG2TS_ALIGN_PAGES * page);
    const int64_t file_size = int64_t(std::filesystem::file_size(clip));
    int spanning = 0;
    for (int pid : pids) {
        SCOPED_TRACE("PID " + std::to_string(pid));
        std::vector<tsclip::Packet> want;
        for (const auto &p : tsclip::PacketsOf(probe, pid))
            if (p.pos >= c.start)
                want.push_back(p);
        const auto got = run.Of(pid);
        ASSERT_EQ(got.size(), want.size());
        ASSERT_GT(got.size(), 10u);
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE("unit " + std::to_string(i));
            EXPECT_EQ(got[i].pos + c.start, want[i].pos);
            EXPECT_EQ(got[i].pts_ms, want[i].pts_ms);
            EXPECT_EQ(got[i].length, want[i].size);
            EXPECT_EQ(got[i].kind, pid == kV ? 1 : 2);
            EXPECT_EQ(got[i].scrambling, 0);
            if (i + 1 < got.size())
                for (int64_t b = mapped + window; b < file_size; b += window)
                    if (got[i].pos + c.start < b && got[i + 1].pos + c.start > b + 188)
                        spanning++;
        }
    }
    if (c.crosses_windows) {
        EXPECT_GT(file_size - mapped, 2 * window) << "the clip should need three windows or more";
        EXPECT_GT(spanning, 0) << "no unit crosses a window boundary";
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, TsDemuxProbe,
                         ::testing::Values(ProbeCase{"BFramesThreeAudioFromStart", BigClip, 0, true},
                                           ProbeCase{"BFramesThreeAudioFromOffset", BigClip, 1000160, true},
                                           ProbeCase{"MbaffMp2", MbaffClip, 0, false},
                                           ProbeCase{"Progressive30fpsAacAc3", SmallClip, 0, false},
                                           ProbeCase{"Progressive30fpsFromOffset", SmallClip, 188 * 1500, false}),
                         [](const auto &info) { return std::string(info.param.name); });

/* The video units, in order, are the elementary stream: ffmpeg decodes them to the very frames
 * it decodes from the clip. */
TEST_F(TsDemux, VideoUnitsDecodeToTheClipsFrames)
{
    for (ClipOptions (*make)() : {BigClip, MbaffClip}) {
        const ClipOptions opts = make();
        SCOPED_TRACE(opts.Name());
        const std::string clip = tsclip::MakeClip(tsclip::CacheDir("tsdemux"), opts);
        ASSERT_FALSE(clip.empty());
        Pool pool(4 << 20);
        Result run = Demux(d_.get(), clip, 0, {kV}, pool);
        ASSERT_EQ(run.end_rc, MPEG2TS_EOF);
        std::vector<uint8_t> es;
        for (const auto &u : run.Of(kV))
            es.insert(es.end(), u.data.begin(), u.data.end());
        const std::string h264 = dir_ + "/video.h264";
        tsclip::WriteFile(h264, es);

        auto md5 = [](const std::string &in, const std::string &fmt) {
            const std::string cmd = "ffmpeg -nostdin -v error " + fmt + " -i '" + in +
                                    "' -map 0:v:0 -fps_mode passthrough -c:v rawvideo -pix_fmt yuv420p -f md5 -";
            int st = 0;
            std::string out = tvo_test::shell_output(cmd, &st, true);
            EXPECT_EQ(st, 0) << cmd << "\n" << out;
            return out;
        };
        const std::string want = md5(clip, "");
        EXPECT_NE(want.find("MD5="), std::string::npos) << want;
        EXPECT_EQ(md5(h264, "-f h264"), want);
    }
}

/* ---- the mapping windows ---- */

/* The windows, read one after the other, give the file's bytes from the start on: the first
 * from the aligned start at the first offset, the last one shorter. */
TEST_F(TsDemux, WindowsGiveTheFileFromTheStartOffset)
{
    const std::string clip = tsclip::MakeClip(tsclip::CacheDir("tsdemux"), BigClip());
    ASSERT_FALSE(clip.empty());
    const auto file = tsclip::ReadFile(clip);
    const int64_t page = sysconf(_SC_PAGESIZE);
    const int64_t align = MPEG2TS_ALIGN_PAGES * page;
    const int64_t window = MPEG2TS_WINDOW_PAGES * page;
    ASSERT_EQ(page, 4096) << "the offsets below are those of 4096-byte pages";
    const int64_t last_window = (int64_t(file.size()) - 1) / window * window;
    for (int64_t start : {int64_t(0), int64_t(1000160), int64_t(align), last_window + 188 * 3}) {
        SCOPED_TRACE("start " + std::to_string(start));
        TvoLogCapture log(kCat);
        mpeg2ts_input_t h;
        ASSERT_EQ(mpeg2ts_input_init(&h, clip.c_str(), start), &h);
        const int64_t mapped = start / align * align;
        EXPECT_EQ(h.window_start, mapped);
        EXPECT_EQ(h.first_offset, int(start - mapped));
        EXPECT_EQ(h.file_size, int64_t(file.size()));
        if (start == 1000160) {
            EXPECT_EQ(mapped, 962560);
            EXPECT_EQ(h.first_offset, 37600);
            EXPECT_TRUE(log.Has(600, "In mpeg2ts_input_init: Seek byteoffset=1000160, mapped_start_pos=962560, "
                                     "offset=37600\n"));
        }
        if (start == 0) {
            EXPECT_TRUE(log.Lines().empty());
        }
        std::vector<uint8_t> read;
        uint8_t *p = nullptr;
        int n, windows = 0;
        uint8_t *first_window = nullptr;
        while ((n = mpeg2ts_input_read(&h, &p)) > 0) {
            if (!first_window)
                first_window = h.window;
            EXPECT_EQ(h.window, first_window) << "the window moves over the same addresses";
            EXPECT_LE(h.window_end - h.window_start, window);
            read.insert(read.end(), p, p + n);
            windows++;
        }
        EXPECT_EQ(n, 0);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(mpeg2ts_input_read(&h, &p), 0) << "the end stays the end";
        ASSERT_EQ(read.size(), file.size() - size_t(start));
        EXPECT_TRUE(std::equal(read.begin(), read.end(), file.begin() + start));
        EXPECT_EQ(windows, int((int64_t(file.size()) - mapped + window - 1) / window));
        mpeg2ts_input_deinit(&h);
        EXPECT_EQ(h.fd, -1);
    }
    /* an allocated handle */
    mpeg2ts_input_t *h = mpeg2ts_input_init(nullptr, clip.c_str(), 0);
    ASSERT_NE(h, nullptr);
    uint8_t *p = nullptr;
    EXPECT_GT(mpeg2ts_input_read(h, &p), 0);
    mpeg2ts_input_destroy(h);
}

/* ---- hand-made streams ---- */

struct Expect {
    int index;        /* unit of the written list whose first packet is the unit's */
    uint32_t pts_ms;
    int scrambling;
    size_t drop_from = 0, drop_len = 0; /* payload bytes lost with a corrupted packet */
};

struct StreamCase {
    const char *name;
    std::vector<Pes> units;
    std::vector<Expect> expect;              /* video PID units, the last one in progress */
    std::function<void(std::vector<uint8_t> &, const std::vector<int64_t> &)> corrupt;
};

Pes V(std::optional<int64_t> pts, size_t len, int seed, std::optional<int64_t> dts = std::nullopt, int scr = 0)
{
    Pes p;
    p.pid = kV;
    p.pts = pts;
    p.dts = dts;
    p.scrambling = scr;
    p.payload = Bytes(len, seed);
    return p;
}

std::vector<StreamCase> StreamCases()
{
    std::vector<StreamCase> cases;
    {
        /* a field per PES, 20 ms apart, with a PCR on every other field */
        StreamCase c{"FieldPerPes20ms", {}, {}, nullptr};
        for (int i = 0; i < 50; i++) {
            Pes p = V(int64_t(126000 + i * 1800), size_t(300 + 11 * i), i);
            if (i % 2 == 0)
                p.pcr = int64_t(126000 + i * 1800 - 9000) * 300;
            c.units.push_back(p);
            c.expect.push_back({i, uint32_t(1400 + i * 20), 0});
        }
        cases.push_back(c);
    }
    {
        /* continuation packets before the PID's first unit start are not collected */
        Pes lead = V(std::nullopt, 600, 1);
        lead.unit_start = false;
        cases.push_back({"PacketsBeforeFirstUnitStart",
                         {lead, V(90000, 400, 2), V(93600, 400, 3)},
                         {{1, 1000, 0}, {2, 1040, 0}},
                         nullptr});
    }
    /* PTS and DTS: the PTS counts */
    cases.push_back({"PtsAndDts",
                     {V(900000, 300, 1, 810000), V(903600, 300, 2, 813600)},
                     {{0, 10000, 0}, {1, 10040, 0}},
                     nullptr});
    /* without a PTS the previous unit's PTS stands (0 for the first unit); the scrambling mark
     * is the unit's own */
    cases.push_back({"WithoutPts",
                     {V(std::nullopt, 200, 1), V(180000, 200, 2, std::nullopt, 1), V(std::nullopt, 200, 3, std::nullopt, 3),
                      V(189000, 200, 4, std::nullopt, 2)},
                     {{0, 0, 0}, {1, 2000, 1}, {2, 2000, 3}, {3, 2100, 2}},
                     nullptr});
    /* only the low 32 bits of the 33-bit PTS are kept */
    cases.push_back({"PtsAbove32Bits", {V((int64_t(1) << 32) + 90 * 7, 100, 1)}, {{0, 7, 0}}, nullptr});
    /* a corrupted sync byte loses exactly that packet: the second packet of unit 1 */
    cases.push_back({"CorruptedSyncByte",
                     {V(90000, 500, 1), V(93600, 500, 2), V(97200, 500, 3)},
                     {{0, 1000, 0}, {1, 1040, 0, 184 - 14, 184}, {2, 1080, 0}},
                     [](std::vector<uint8_t> &f, const std::vector<int64_t> &pos) { f[size_t(pos[1]) + 188] = 0x46; }});
    return cases;
}

TEST_F(TsDemux, HandMadeStreams)
{
    for (const StreamCase &c : StreamCases()) {
        SCOPED_TRACE(c.name);
        std::vector<Pes> units = c.units;
        /* an audio PID between them that nobody asks for */
        std::vector<Pes> mixed;
        for (const Pes &u : units) {
            mixed.push_back(u);
            Pes other;
            other.pid = 0x1FF;
            other.stream_id = 0xC0;
            other.pts = 1;
            other.payload = Bytes(250, 9);
            mixed.push_back(other);
        }
        const std::string path = dir_ + "/" + c.name + ".ts";
        auto pos = tsclip::WriteTs(path, mixed);
        std::vector<int64_t> vpos;
        for (size_t i = 0; i < mixed.size(); i += 2)
            vpos.push_back(pos[i]);
        if (c.corrupt) {
            auto bytes = tsclip::ReadFile(path);
            c.corrupt(bytes, vpos);
            tsclip::WriteFile(path, bytes);
        }
        Pool pool(1 << 16);
        Result run = Demux(d_.get(), path, 0, {kV}, pool);
        ASSERT_EQ(run.end_rc, MPEG2TS_EOF);
        EXPECT_EQ(pool.PidsAsked(), std::set<int>{kV});
        const auto got = run.Of(kV);
        ASSERT_EQ(got.size(), c.expect.size());
        EXPECT_EQ(run.units.size(), c.expect.size() - 1) << "the last unit stays in progress";
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE("unit " + std::to_string(i));
            const Expect &e = c.expect[i];
            std::vector<uint8_t> payload = units[size_t(e.index)].payload;
            payload.erase(payload.begin() + long(e.drop_from), payload.begin() + long(e.drop_from + e.drop_len));
            EXPECT_EQ(got[i].pos, vpos[size_t(e.index)]);
            EXPECT_EQ(got[i].pts_ms, e.pts_ms);
            EXPECT_EQ(got[i].scrambling, e.scrambling);
            EXPECT_EQ(got[i].data, payload);
        }
    }
}

/* A header longer than the packet's payload is no header: nothing is read past the packet. */
TEST_F(TsDemux, HeaderCutByThePacketEnd)
{
    const std::string path = dir_ + "/short_header.ts";
    auto pos = tsclip::WriteTs(path, {V(90000, 400, 1), V(93600, 400, 2), V(97200, 400, 3)});
    auto bytes = tsclip::ReadFile(path);
    /* unit 1's first packet: an adaptation field that leaves 12 bytes of payload, whose header
     * claims 9 + 10 bytes */
    uint8_t *pkt = &bytes[size_t(pos[1])];
    pkt[3] = uint8_t(0x30 | (pkt[3] & 0xF));
    pkt[4] = 183 - 12;
    pkt[5] = 0;
    memset(pkt + 6, 0xFF, 183 - 12 - 1);
    const uint8_t hdr[12] = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 10, 0x21, 0, 1};
    memcpy(pkt + 188 - 12, hdr, 12);
    tsclip::WriteFile(path, bytes);
    Pool pool(1 << 16);
    Result run = Demux(d_.get(), path, 0, {kV}, pool);
    ASSERT_EQ(run.end_rc, MPEG2TS_EOF);
    const auto got = run.Of(kV);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].pts_ms, 1000u) << "the previous unit's PTS";
    EXPECT_EQ(got[1].pos, pos[1]);
    const auto p1 = V(93600, 400, 2).payload;
    /* only the unit's continuation packets remain: the first packet carried 184 - 14 bytes */
    EXPECT_EQ(got[1].data, std::vector<uint8_t>(p1.begin() + (184 - 14), p1.end()));
    EXPECT_EQ(got[2].pts_ms, 1080u);
}

/* ---- faults ---- */

/* A unit larger than its buffer is cut at the capacity, once logged per unit; the bytes beyond
 * the buffer stay untouched and the following units are whole. */
TEST_F(TsDemux, UnitLargerThanItsBufferIsCut)
{
    const int cap = 1000;
    std::vector<Pes> units = {V(90000, 5000, 1), V(93600, 900, 2), V(97200, 3000, 3), V(100800, 10, 4)};
    const std::string path = dir_ + "/big.ts";
    tsclip::WriteTs(path, units);
    TvoLogCapture log(kCat);
    Pool pool(cap);
    Result run = Demux(d_.get(), path, 0, {kV}, pool);
    ASSERT_EQ(run.end_rc, MPEG2TS_EOF);
    const auto got = run.Of(kV);
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); i++) {
        const auto &p = units[i].payload;
        const size_t n = std::min(p.size(), size_t(cap));
        EXPECT_EQ(got[i].data, std::vector<uint8_t>(p.begin(), p.begin() + long(n))) << "unit " << i;
    }
    int cut_lines = 0;
    for (const auto &l : log.Lines())
        if (l.second.find("TS unit of PID") != std::string::npos) {
            EXPECT_EQ(l.first, 300);
            cut_lines++;
        }
    EXPECT_EQ(cut_lines, 2);
    /* unit 0: 184 - 14 bytes in the first packet, then 184 a packet: 1000 is passed with the 6th */
    EXPECT_TRUE(log.Has(300, "TS unit of PID 480 cut at 1000 bytes (capacity 1000, unit reached 1090)"));
}

/* A file that nobody may write is read. */
TEST_F(TsDemux, ReadOnlyFileIsRead)
{
    const std::string path = GoodFile();
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    /* root may open anything for writing: the check runs as an unprivileged user when it can */
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        DemuxPtr d(mpeg2ts_demux_init());
        Pool pool(1 << 16);
        mpeg2ts_demux_newfile_info_t info{};
        snprintf(info.path, sizeof info.path, "%s", path.c_str());
        info.cb = Pool::Cb;
        info.cb_arg = &pool;
        info.num_pids = 1;
        info.pids[0].pid = kV;
        info.pids[0].kind = 1;
        if (mpeg2ts_demux_start_demux_newfile(d.get(), &info) != 0)
            _exit(1);
        mpeg2ts_pes_t u;
        int n = 0;
        while (mpeg2ts_get_new_es_unit(d.get(), &u) == MPEG2TS_UNIT) {
            pool.Release(u.data);
            n++;
        }
        _exit(n == 5 ? 0 : 2);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "1: not opened, 2: wrong units, 3: cannot drop privileges";
}

struct FaultCase {
    const char *name;
    /* makes the broken file in `dir`, returns its path and the expected log line */
    std::function<std::string(const std::string &dir, std::string *line, int *prio)> make;
    int64_t start;
    bool start_fails;
    int units_before; /* units delivered before the file ends */
};

std::vector<FaultCase> FaultCases()
{
    return {
        {"LengthNotWholePackets",
         [](const std::string &dir, std::string *line, int *prio) {
             const std::string p = dir + "/tail.ts";
             tsclip::WriteTs(p, {V(90000, 400, 1), V(93600, 400, 2), V(97200, 400, 3)});
             auto b = tsclip::ReadFile(p);
             b.insert(b.end(), 100, 0x47);
             tsclip::WriteFile(p, b);
             *line = "Remaining bytes 100 is not a multiple of 188. Ideally this should never happen.";
             *prio = 0;
             return p;
         },
         0, false, 2},
        {"StartNotOnAPacket",
         [](const std::string &dir, std::string *line, int *prio) {
             const std::string p = dir + "/offstart.ts";
             tsclip::WriteTs(p, {V(90000, 400, 1), V(93600, 400, 2), V(97200, 400, 3)});
             *line = "Remaining bytes 178 is not a multiple of 188. Ideally this should never happen.";
             *prio = 0;
             return p;
         },
         10, false, 0},
        {"FileGone",
         [](const std::string &dir, std::string *line, int *prio) {
             const std::string p = dir + "/gone.ts";
             tsclip::WriteTs(p, {V(90000, 400, 1)});
             std::filesystem::remove(p);
             *line = "In mpeg2ts_input_init:51: Could not open file " + p + " 2: No such file or directory\n";
             *prio = 0;
             return p;
         },
         0, true, 0},
        {"NoUnitFor53192Packets",
         [](const std::string &dir, std::string *line, int *prio) {
             const std::string p = dir + "/long.ts";
             Pes cont = V(std::nullopt, size_t(MPEG2TS_MAX_PKTS_PER_UNIT) * 184, 5);
             cont.unit_start = false;
             tsclip::WriteTs(p, {V(90000, 400, 1), V(93600, 400, 2), cont, V(97200, 400, 3)});
             *line = "ERROR_FROM_TSPARSER: Total bytes parsed without reaching complete pes exceeds 10000000\n";
             *prio = 300;
             return p;
         },
         0, false, 1},
    };
}

TEST_F(TsDemux, BrokenFileEndsTheFileNotTheProcess)
{
    for (const FaultCase &c : FaultCases()) {
        SCOPED_TRACE(c.name);
        std::string line;
        int prio = -1;
        const std::string path = c.make(dir_, &line, &prio);
        {
            TvoLogCapture log(kCat);
            Pool pool(1 << 16);
            mpeg2ts_demux_newfile_info_t info{};
            snprintf(info.path, sizeof info.path, "%s", path.c_str());
            info.cb = Pool::Cb;
            info.cb_arg = &pool;
            info.start_offset = c.start;
            info.num_pids = 2;
            info.pids[0] = {kV, 1};
            info.pids[1] = {kA0, 2};
            const int rc = mpeg2ts_demux_start_demux_newfile(d_.get(), &info);
            if (c.start_fails) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(mpeg2ts_demux_num_pids(d_.get()), 0);
                EXPECT_TRUE(log.Has(0, "ts read handle init failed\n"));
                mpeg2ts_pes_t u;
                EXPECT_EQ(mpeg2ts_get_new_es_unit(d_.get(), &u), MPEG2TS_FILE_FAILED);
            } else {
                ASSERT_EQ(rc, 0);
                mpeg2ts_pes_t u;
                int r, n = 0;
                while ((r = mpeg2ts_get_new_es_unit(d_.get(), &u)) == MPEG2TS_UNIT) {
                    pool.Release(u.data);
                    n++;
                }
                EXPECT_EQ(r, MPEG2TS_FILE_FAILED);
                EXPECT_EQ(n, c.units_before);
                EXPECT_EQ(mpeg2ts_get_new_es_unit(d_.get(), &u), MPEG2TS_FILE_FAILED) << "and stays so";
                /* the caller takes back the units in progress and closes the file */
                for (int pid : {kV, kA0})
                    if (mpeg2ts_get_last_es_buf(d_.get(), pid, &u) == 0)
                        pool.Release(u.data);
                EXPECT_EQ(mpeg2ts_get_last_es_buf(d_.get(), 0x100, &u), -1) << "a PID outside the table";
                mpeg2ts_demux_end_demux_currfile(d_.get());
            }
            EXPECT_TRUE(log.Has(prio, line)) << "missing at " << prio << ": " << line;
            EXPECT_EQ(pool.Live(), 0u);
        }
        ExpectGoodFileWorks();
    }
}

} // namespace
