/* TS file seek against ffprobe's key frames: for targets across clips made by ffmpeg (GOPs of
 * 12 and 25 frames and of 8 s, 25 and 29.97 fps, B-frames, audio, a clip larger than the
 * mapped window) and their copies with garbage, enciphered, cut mid-packet or read-only, the
 * result is the last key frame at or before the target: the first packet of its PES unit (where
 * ffprobe puts the key frame), and its time plus whole frames. Crafted units (long SEI, no PTS,
 * slice in a later packet) from the player tests' TS writer; x264's first access unit, whose
 * slice comes packets after the unit start, checked by ffprobe on the file cut there. */
#include "spotd_ts_seek.h"

#include "spotd_tea.h"
#include "ts_clips.h"
#include "tvo_log_capture.h"
#include "tvo_shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kCat[] = "com.telvo.rova.player3.spotd";
const char kKeyText[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr int kPid = tsclip::kVideoPid;

struct Key {
    int32_t ms;
    int64_t pos;
};

/* Key frames of the first video stream as ffprobe reports them, in file order. */
std::vector<Key> FfprobeKeys(const std::string &path)
{
    std::vector<Key> keys;
    int status = 0;
    const std::string cmd = "ffprobe -v error -select_streams v:0 -show_packets -show_entries packet=pts,pos,flags "
                            "-of compact=p=0 '" + path + "'";
    std::istringstream out(tvo_test::shell_output(cmd, &status));
    EXPECT_EQ(status, 0) << cmd;
    for (std::string line; std::getline(out, line);) {
        long long pts = -1, pos = -1;
        char flags[8] = "";
        if (sscanf(line.c_str(), "pts=%lld|pos=%lld|flags=%7[^|]", &pts, &pos, flags) == 3 && strchr(flags, 'K'))
            keys.push_back({int32_t(uint32_t(uint64_t(pts))) / 90, pos});
    }
    EXPECT_FALSE(keys.empty()) << cmd;
    return keys;
}

/* A clip of testsrc2 by libx264 with closed GOPs of `gop` frames and no scene cuts. */
std::string MakeGopClip(const std::string &dir, const char *rate, int gop, int seconds, int bframes,
                        int muxrate_kbps = 0)
{
    std::ostringstream name;
    name << dir << "/seek_" << (strchr(rate, '/') ? "2997" : rate) << "_g" << gop << "_" << seconds << "s_bf"
         << bframes << "_mux" << muxrate_kbps << ".ts";
    const std::string path = name.str();
    if (std::filesystem::exists(path))
        return path;
    std::ostringstream c;
    c << "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=" << rate << " -t " << seconds
      << " -c:v libx264 -threads 1 -preset ultrafast -pix_fmt yuv420p -g " << gop << " -keyint_min " << gop
      << " -sc_threshold 0 -flags +cgop -bf " << bframes << " -b:v 600k -streamid 0:" << kPid;
    if (muxrate_kbps)
        c << " -muxrate " << muxrate_kbps << "k";
    c << " -f mpegts '" << path << ".part.ts'";
    int status = 0;
    std::string out = tvo_test::shell_output(c.str(), &status, true);
    EXPECT_EQ(status, 0) << c.str() << "\n" << out;
    std::filesystem::rename(path + ".part.ts", path);
    return path;
}

int64_t NextPacket(const std::vector<uint8_t> &b, int64_t p)
{
    const int64_t size = int64_t(b.size());
    int64_t q = p + 188;
    while (q + 188 <= size && !(b[q] == 0x47 && (q + 376 > size || b[q + 188] == 0x47)))
        q++;
    return q;
}

int PayloadStart(const uint8_t *k)
{
    if (!(k[3] & 0x10))
        return 188;
    return k[3] & 0x20 ? std::min(188, 5 + k[4]) : 4;
}

/* The packet of the unit at `pos` in which the header byte of its first slice arrives; -1 when
 * the unit ends first. */
int64_t RecognisedAt(const std::vector<uint8_t> &b, int64_t pos)
{
    std::vector<uint8_t> es;
    bool first = true;
    for (int64_t p = pos; p + 188 <= int64_t(b.size()); p = NextPacket(b, p)) {
        const uint8_t *k = &b[p];
        if (((k[1] & 0x1F) << 8 | k[2]) != kPid)
            continue;
        if (!first && (k[1] & 0x40))
            return -1;
        int off = PayloadStart(k);
        if (first)
            off += 9 + k[off + 8];
        first = false;
        es.insert(es.end(), k + off, k + 188);
        for (size_t i = 0; i + 3 < es.size(); i++)
            if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
                const int t = es[i + 3] & 0x1F;
                if (t == 1 || t == 5)
                    return p;
            }
    }
    return -1;
}

/* Every video unit marked enciphered (scrambling control 01) and its payload enciphered as
 * stored media is; packet positions stay. */
std::vector<uint8_t> EncipherCopy(std::vector<uint8_t> b)
{
    std::vector<size_t> where; /* payload bytes of the unit in progress, in order */
    auto flush = [&] {
        std::vector<uint8_t> es;
        for (size_t i : where)
            es.push_back(b[i]);
        tea_encrypt(es.data(), int(es.size()));
        for (size_t i = 0; i < where.size(); i++)
            b[where[i]] = es[i];
        where.clear();
    };
    for (size_t p = 0; p + 188 <= b.size(); p += 188) {
        uint8_t *k = &b[p];
        if (k[0] != 0x47 || ((k[1] & 0x1F) << 8 | k[2]) != kPid)
            continue;
        size_t off = size_t(PayloadStart(k));
        if (k[1] & 0x40) {
            flush();
            k[off + 6] = uint8_t((k[off + 6] & ~0x30) | 0x10);
            off += 9 + k[off + 8];
        }
        for (size_t i = off; i < 188; i++)
            where.push_back(p + i);
    }
    flush();
    return b;
}

struct Want {
    int rc;
    uint64_t offset;
    int32_t time;
};

/* The truth for an absolute target: the last key frame at or before it, its unit's first packet,
 * its time plus whole frames. -1 outside the first and last key frames, and where the key frames
 * around the target lie so far apart that it is 3 s or more from both (no I-frame near it). */
Want Truth(const std::vector<Key> &keys, int64_t target, int frame_rate)
{
    if (target < keys.front().ms || target > keys.back().ms)
        return {-1, 0, 0};
    size_t k = 0;
    while (k + 1 < keys.size() && keys[k + 1].ms <= target)
        k++;
    if (k + 1 < keys.size() && target - keys[k].ms >= 3000 && keys[k + 1].ms - target >= 3000)
        return {-1, 0, 0};
    const double d = 100000.0 / frame_rate;
    const int32_t time = keys[k].ms + int32_t(std::floor(std::floor((target - keys[k].ms) / d) * d));
    return {0, uint64_t(keys[k].pos), time};
}

spotd_ts_seek_params_t Params(const std::string &path, int64_t offset_ms, int frame_rate)
{
    spotd_ts_seek_params_t p{};
    snprintf(p.path, sizeof p.path, "%s", path.c_str());
    p.offset_ms = int32_t(offset_ms);
    p.duration_ms = 30000;
    p.video_pid = kPid;
    p.frame_rate = frame_rate;
    p.segment_flag = 1;
    return p;
}

class TsSeek : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(tvo_log_init(), 0);
        dir_ = tsclip::CacheDir("spotd_ts_seek");
    }
    void SetUp() override { ASSERT_EQ(tea_set_key_text(kKeyText), 0); }
    void TearDown() override { tea_clear_key(); }

    /* Seeks to targets every `step` ms from before the first key frame to past the last (plus
     * each key frame's time, 1 ms before it, and 10 and 100 ms after it), counting from the
     * file's first I-frame, and compares each with the truth. The targets in the last 3 s take
     * the walk backwards from the last I-frame, those in the first 3 s the walk forwards. */
    void AcrossFile(const std::string &file, const std::vector<Key> &keys, int frame_rate, int step)
    {
        std::vector<int64_t> targets;
        for (int64_t t = keys.front().ms - 500; t <= keys.back().ms + 500; t += step)
            targets.push_back(t);
        for (const Key &k : keys)
            for (int d : {-1, 0, 10, 100})
                targets.push_back(k.ms + d);
        int failed = 0, minus_one = 0;
        for (int64_t t : targets) {
            const Want w = Truth(keys, t, frame_rate);
            spotd_ts_seek_params_t p = Params(file, t - keys.front().ms, frame_rate);
            spotd_ts_seek_result r{~0ull, -1};
            const int rc = spotd_ts_seek(&p, &r);
            minus_one += w.rc != 0;
            EXPECT_EQ(rc, w.rc) << file << " target " << t;
            if (rc == 0 && w.rc == 0) {
                EXPECT_EQ(r.byte_offset, w.offset) << file << " target " << t;
                EXPECT_EQ(r.start_time_code_ms, w.time) << file << " target " << t;
            }
            if (::testing::Test::HasFailure() && ++failed > 5)
                return;
        }
        EXPECT_LT(minus_one, int(targets.size()) / 2);
    }

    static std::string dir_;
};
std::string TsSeek::dir_;

struct ClipCase {
    const char *name;
    const char *rate;
    int frame_rate;
    int gop;
    int seconds;
    int bframes;
};

/* Clips of ffmpeg, each as it is, with garbage between packets, enciphered, through the segment
 * of a key frame in the middle. */
TEST_F(TsSeek, MatchesFfprobeAcrossClips)
{
    const ClipCase cases[] = {
        {"25 fps, GOP 12", "25", 2500, 12, 20, 0},
        {"29.97 fps, GOP 25, B-frames", "30000/1001", 2997, 25, 20, 2},
        {"25 fps, I-frames 8 s apart", "25", 2500, 200, 40, 0},
    };
    for (const ClipCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = MakeGopClip(dir_, c.rate, c.gop, c.seconds, c.bframes);
        const auto keys = FfprobeKeys(file);
        ASSERT_GE(keys.size(), 4u);
        AcrossFile(file, keys, c.frame_rate, 97);

        /* garbage of 1 to 40 bytes (0x47 among them) between packets in six places, one of
         * them a single byte before a key frame's packet */
        auto bytes = tsclip::ReadFile(file);
        std::mt19937 rng(7);
        std::vector<int64_t> at;
        for (int i = 1; i <= 5; i++) {
            int64_t p = int64_t(bytes.size() / 188 * i / 6) * 188;
            /* Only the chosen key frame has garbage right before it: behind some garbage (a
             * false sync in it) ffprobe, the truth here, loses the key frame's packet. */
            while (std::any_of(keys.begin(), keys.end(), [p](const Key &k) { return k.pos == p; }))
                p += 188;
            at.push_back(p);
        }
        at.push_back(keys[keys.size() / 2].pos);
        std::sort(at.begin(), at.end());
        for (size_t i = at.size(); i-- > 0;) {
            const size_t n = at[i] == keys[keys.size() / 2].pos ? 1 : 1 + rng() % 40;
            std::vector<uint8_t> g(n);
            for (auto &x : g)
                x = (rng() % 4) ? uint8_t(rng()) : 0x47;
            if (n == 1)
                g[0] = 0xA5;
            bytes.insert(bytes.begin() + at[i], g.begin(), g.end());
        }
        const std::string garbled = dir_ + "/garbled.ts";
        tsclip::WriteFile(garbled, bytes);
        AcrossFile(garbled, FfprobeKeys(garbled), c.frame_rate, 251);

        const std::string enciphered = dir_ + "/enciphered.ts";
        tsclip::WriteFile(enciphered, EncipherCopy(tsclip::ReadFile(file)));
        AcrossFile(enciphered, keys, c.frame_rate, 251);

        /* the segment of a key frame in the middle, given as a previous seek returned it */
        const Key &s = keys[keys.size() / 2];
        for (int64_t off : {0, 40, 1000, 2999, 3000, 4321, 9000}) {
            const int64_t t = s.ms + off;
            const Want w = Truth(keys, t, c.frame_rate);
            spotd_ts_seek_params_t p = Params(file, off, c.frame_rate);
            p.segment_flag = 0;
            p.start_time_code_ms = s.ms;
            p.byte_offset = uint64_t(s.pos);
            spotd_ts_seek_result r{};
            EXPECT_EQ(spotd_ts_seek(&p, &r), w.rc) << "segment target " << t;
            if (w.rc == 0) {
                EXPECT_EQ(r.byte_offset, w.offset) << "segment target " << t;
                EXPECT_EQ(r.start_time_code_ms, w.time) << "segment target " << t;
            }
        }
    }
}

/* A clip with an audio track, one larger than the mapped window (so the window moves both
 * ways), and one cut in the middle of a packet at a page boundary. */
TEST_F(TsSeek, LargeAudioAndCutClips)
{
    tsclip::ClipOptions o;
    o.seconds = 20;
    o.audio = {tsclip::Audio::Mp2};
    const std::string with_audio = tsclip::MakeClip(dir_, o);
    AcrossFile(with_audio, FfprobeKeys(with_audio), 2500, 149);

    const std::string large = MakeGopClip(dir_, "25", 25, 60, 0, 12000);
    ASSERT_GT(std::filesystem::file_size(large), 2 * 40960000u);
    AcrossFile(large, FfprobeKeys(large), 2500, 773);

    /* cut at a page boundary inside a packet that starts a video unit: a read of that whole
     * packet would touch the page after the file's end */
    auto bytes = tsclip::ReadFile(MakeGopClip(dir_, "25", 12, 20, 0));
    size_t cut = 0;
    for (size_t b = bytes.size() / 4096 * 4096; b > bytes.size() / 2 && !cut; b -= 4096) {
        const size_t p = b / 188 * 188;
        if (p != b && ((bytes[p + 1] & 0x1F) << 8 | bytes[p + 2]) == kPid && (bytes[p + 1] & 0x40))
            cut = b;
    }
    ASSERT_NE(cut, 0u);
    bytes.resize(cut);
    const std::string cut_file = dir_ + "/cut.ts";
    tsclip::WriteFile(cut_file, bytes);
    const auto keys = FfprobeKeys(cut_file);
    AcrossFile(cut_file, keys, 2500, 131);
    /* from the last key frame forward to the file's end: the last whole packet is the last read */
    spotd_ts_seek_params_t p = Params(cut_file, 0, 2500);
    p.segment_flag = 0;
    p.start_time_code_ms = keys.back().ms;
    p.byte_offset = uint64_t(keys.back().pos);
    spotd_ts_seek_result r{};
    ASSERT_EQ(spotd_ts_seek(&p, &r), 0);
    EXPECT_EQ(r.byte_offset, p.byte_offset);
    EXPECT_EQ(r.start_time_code_ms, keys.back().ms);
}

/* Targets out of the file's I-frames, a file that cannot be opened or mapped, and a target far
 * from any I-frame each return -1 with their message, and the process goes on. */
TEST_F(TsSeek, FailuresReturnMinusOne)
{
    const std::string file = MakeGopClip(dir_, "25", 200, 40, 0);
    const auto keys = FfprobeKeys(file);
    ASSERT_EQ(keys.size(), 5u);
    struct Case {
        const char *name;
        std::string path;
        int64_t offset;
        int prio;
        std::string text;
    } cases[] = {
        {"past the last I-frame", file, keys.back().ms - keys.front().ms + 1, 300,
         "does lie within bounds " + std::to_string(keys.front().ms) + " to " + std::to_string(keys.back().ms) + "."},
        {"before the first I-frame", file, -1, 300, "Seek offset ms " + std::to_string(keys.front().ms - 1)},
        {"halfway between I-frames 8 s apart", file, 12000, 300, "Ts not OK. No I frame for +- 6 seconds.. ABORTING"},
        {"no such file", dir_ + "/missing.ts", 0, 0, "Could not open file " + dir_ + "/missing.ts"},
        {"a folder (cannot be mapped)", dir_, 0, 300, "MMAP_FAILED:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TvoLogCapture log(kCat);
        spotd_ts_seek_params_t p = Params(c.path, c.offset, 2500);
        spotd_ts_seek_result r{};
        EXPECT_EQ(spotd_ts_seek(&p, &r), -1);
        EXPECT_TRUE(log.Has(c.prio, c.text));
        for (const auto &l : log.Lines())
            EXPECT_TRUE(l.first > 0 || c.prio == 0) << "a fatal line for a seek that fails: " << l.second;
    }
}

/* Clips are opened for reading only: a file the daemon may not write seeks as well. Run as
 * root, the seek runs in a child under another user, for whom the file is read-only. */
TEST_F(TsSeek, ReadOnlyFile)
{
    const std::string src = MakeGopClip(dir_, "25", 12, 20, 0);
    const auto keys = FfprobeKeys(src);
    char tmpl[] = "/tmp/spotd_ts_seek_ro_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, file = dir + "/ro.ts";
    std::filesystem::copy_file(src, file);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);

    const int64_t target = keys[5].ms + 300;
    const Want w = Truth(keys, target, 2500);
    spotd_ts_seek_params_t p = Params(file, target - keys.front().ms, 2500);
    spotd_ts_seek_result r{};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        if (access(file.c_str(), W_OK) == 0)
            _exit(4); /* the file would not be read-only */
        spotd_ts_seek_result cr{};
        int rc = spotd_ts_seek(&p, &cr);
        if (write(fds[1], &cr, sizeof cr) != ssize_t(sizeof cr))
            _exit(5);
        _exit(rc == 0 ? 0 : 6);
    }
    close(fds[1]);
    ASSERT_EQ(read(fds[0], &r, sizeof r), ssize_t(sizeof r));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(r.byte_offset, w.offset);
    EXPECT_EQ(r.start_time_code_ms, w.time);
    std::filesystem::remove_all(dir);
}

struct FirstFrame {
    bool found = false;
    int key = -1;
    long long pts = -1;
    std::string type;
};

/* The first video frame ffprobe decodes from the file `bytes` cut at `offset` (written to
 * `path`). */
FirstFrame FirstFrameFrom(const std::vector<uint8_t> &bytes, int64_t offset, const std::string &path)
{
    tsclip::WriteFile(path, std::vector<uint8_t>(bytes.begin() + offset, bytes.end()));
    const std::string cmd = "ffprobe -v error -select_streams v:0 -show_frames -show_entries "
                            "frame=key_frame,pts,pict_type -of compact=p=0 '" + path + "'";
    int status = 0;
    std::istringstream out(tvo_test::shell_output(cmd, &status));
    EXPECT_EQ(status, 0) << cmd;
    FirstFrame f;
    for (std::string line; std::getline(out, line);) {
        const size_t k = line.find("key_frame="), p = line.find("pts="), t = line.find("pict_type=");
        if (k == std::string::npos || p == std::string::npos || t == std::string::npos)
            continue;
        f.found = true;
        f.key = atoi(line.c_str() + k + 10);
        f.pts = atoll(line.c_str() + p + 4);
        f.type = line.substr(t + 10, line.find('|', t) == std::string::npos ? std::string::npos
                                                                             : line.find('|', t) - t - 10);
        break;
    }
    return f;
}

/* x264 writes its information SEI into the first access unit, so the first I-frame's slice
 * arrives packets after its unit's start: the I-frame a clip sought from 0 (a rescue clip, a
 * segment from its start) is entered with. The seek returns the unit's first packet, which
 * carries the PES header with the PTS, and ffprobe, reading the file cut there, decodes that
 * I-frame first with that PTS. Cut at the packet where the slice is seen, the parameter sets and
 * the PTS are lost and the I-frame is not shown. */
TEST_F(TsSeek, FirstUnitEnteredAtItsStart)
{
    const std::string file = MakeGopClip(dir_, "25", 25, 8, 0);
    const auto bytes = tsclip::ReadFile(file);
    const auto keys = FfprobeKeys(file);
    ASSERT_GE(keys.size(), 4u);
    const int64_t unit = keys.front().pos;
    const int64_t slice = RecognisedAt(bytes, unit);
    ASSERT_GE(slice, unit + 2 * 188) << "the first I-frame's slice is not packets after its unit's start";

    /* the unit's first packet: video PID, unit start, a PES header with a PTS */
    ASSERT_EQ(unit % 188, 0);
    const uint8_t *k = &bytes[size_t(unit)];
    ASSERT_EQ(k[0], 0x47);
    ASSERT_EQ((k[1] & 0x1F) << 8 | k[2], kPid);
    ASSERT_TRUE(k[1] & 0x40) << "no payload_unit_start_indicator";
    const uint8_t *pes = k + PayloadStart(k);
    ASSERT_TRUE(pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && (pes[3] & 0xF0) == 0xE0) << "no video PES header";
    ASSERT_TRUE(pes[7] & 0x80) << "no PTS";
    const long long pts = (long long)(pes[9] >> 1 & 7) << 30 | (long long)pes[10] << 22 |
                          (long long)(pes[11] >> 1) << 15 | (long long)pes[12] << 7 | pes[13] >> 1;
    ASSERT_EQ(int32_t(uint32_t(uint64_t(pts))) / 90, keys.front().ms);

    /* from the file's first I-frame (the forward walk keeps it), and from its segment as a
     * previous seek gave it */
    struct Case {
        const char *name;
        uint8_t segment_flag;
        int32_t offset_ms;
        int32_t time; /* after the I-frame's */
    } cases[] = {
        {"from 0", 1, 0, 0},
        {"40 ms in", 1, 40, 40},
        {"990 ms in", 1, 990, 960},
        {"its segment, 500 ms in", 0, 500, 480},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        spotd_ts_seek_params_t p = Params(file, c.offset_ms, 2500);
        p.segment_flag = c.segment_flag;
        p.start_time_code_ms = keys.front().ms;
        p.byte_offset = uint64_t(unit);
        spotd_ts_seek_result r{};
        ASSERT_EQ(spotd_ts_seek(&p, &r), 0);
        EXPECT_EQ(int64_t(r.byte_offset), unit);
        EXPECT_EQ(r.start_time_code_ms, keys.front().ms + c.time);
    }

    const FirstFrame at_unit = FirstFrameFrom(bytes, unit, dir_ + "/from_unit.ts");
    ASSERT_TRUE(at_unit.found) << "ffprobe decodes no frame from the unit's start";
    EXPECT_EQ(at_unit.type, "I");
    EXPECT_EQ(at_unit.key, 1);
    EXPECT_EQ(at_unit.pts, pts);
    /* the packet where the slice is seen is no place to enter the file */
    const FirstFrame at_slice = FirstFrameFrom(bytes, slice, dir_ + "/from_slice.ts");
    EXPECT_NE(at_slice.pts, pts);
}

/* Crafted units. */
std::vector<uint8_t> Nal(uint8_t header, size_t body, uint8_t fill = 0x5A)
{
    std::vector<uint8_t> n = {0, 0, 0, 1, header};
    n.insert(n.end(), body, fill);
    return n;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> r;
    for (const auto &p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

/* Units at 0..7 s (an I-frame a second from 1 s, P-frames between) where some are odd: a slice
 * behind an SEI too long for the unit buffer (twice: first and last in the file), an I-frame
 * without PTS, a slice behind an SEI that pushes it into the unit's fourth packet. The buffer
 * never overflows (the sanitizer build sees it), the odd units are passed over or found, walking
 * either way, and the late-slice unit is returned at its first packet. */
TEST_F(TsSeek, CraftedUnits)
{
    const auto aud = Nal(0x09, 1, 0xF0);
    const auto idr = Join({aud, Nal(0x67, 20), Nal(0x68, 4), Nal(0x65, 300)});
    const auto p_frame = Join({aud, Nal(0x41, 200)});
    const auto long_sei = Join({aud, Nal(0x06, 20000), Nal(0x65, 300)});
    const auto late_slice = Join({aud, Nal(0x06, 700), Nal(0x65, 300)});
    std::vector<tsclip::Pes> units;
    auto add = [&](int64_t ms, std::vector<uint8_t> payload, bool pts = true) {
        tsclip::Pes u;
        if (pts)
            u.pts = ms * 90 + 90000;
        u.payload = std::move(payload);
        units.push_back(u);
    };
    add(0, long_sei);
    for (int s = 0; s <= 6; s++) {
        if (s >= 1)
            add(s * 1000, s == 6 ? late_slice : idr, s != 3);
        for (int f = 1; f < 25; f++)
            add(s * 1000 + f * 40, p_frame);
    }
    add(7000, long_sei);
    add(7040, p_frame);
    const std::string file = dir_ + "/crafted.ts";
    const auto pos = tsclip::WriteTs(file, units);
    /* second s's I-frame: after the first unit and 25 units a second (second 0 has 24) */
    auto idr_pos = [&](int s) { return pos[size_t(s) * 25]; };
    /* 14 bytes of PES header, then the slice header byte after 6 + 705 + 4: the fourth packet */
    ASSERT_EQ(RecognisedAt(tsclip::ReadFile(file), idr_pos(6)), idr_pos(6) + 188 * ((14 + 6 + 705 + 4) / 184));
    const int32_t base = 1000; /* PTS 90000 */

    struct Case {
        int64_t offset; /* from the first I-frame found, at 1 s */
        int rc;
        int64_t at;
        int32_t time;
    } cases[] = {
        {0, 0, idr_pos(1), base + 1000},       /* the long-SEI unit at 0 s is passed over */
        {1500, 0, idr_pos(2), base + 2480},    /* forward walk */
        {2500, 0, idr_pos(2), base + 3480},    /* the I-frame at 3 s has no PTS: passed over */
        {4000, 0, idr_pos(5), base + 5000},
        {4990, 0, idr_pos(5), base + 5960},
        {5000, 0, idr_pos(6), base + 6000},    /* found walking back from the end: read forward */
        {5500, -1, 0, 0},                      /* the long-SEI unit at 7 s is no I-frame */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        spotd_ts_seek_params_t p = Params(file, c.offset, 2500);
        spotd_ts_seek_result r{};
        ASSERT_EQ(spotd_ts_seek(&p, &r), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(int64_t(r.byte_offset), c.at);
            EXPECT_EQ(r.start_time_code_ms, c.time);
        }
    }
    /* walking forward onto the late slice */
    spotd_ts_seek_params_t p = Params(file, 1000, 2500);
    p.segment_flag = 0;
    p.start_time_code_ms = base + 5000;
    p.byte_offset = uint64_t(idr_pos(5));
    spotd_ts_seek_result r{};
    ASSERT_EQ(spotd_ts_seek(&p, &r), 0);
    EXPECT_EQ(int64_t(r.byte_offset), idr_pos(6));
    EXPECT_EQ(r.start_time_code_ms, base + 6000);
}

/* An enciphered unit is an I-frame only once deciphered with the media key: with another key
 * the file's I-frames are not found. */
TEST_F(TsSeek, EncipheredNeedsTheKey)
{
    const std::string file = MakeGopClip(dir_, "25", 12, 20, 0);
    const std::string enciphered = dir_ + "/enciphered_key.ts";
    tsclip::WriteFile(enciphered, EncipherCopy(tsclip::ReadFile(file)));
    spotd_ts_seek_params_t p = Params(enciphered, 1000, 2500);
    spotd_ts_seek_result r{};
    ASSERT_EQ(spotd_ts_seek(&p, &r), 0);
    ASSERT_EQ(tea_set_key_text("FEDCBA9876543210FEDCBA9876543210"), 0);
    EXPECT_EQ(spotd_ts_seek(&p, &r), -1);
}

/* The frame type of the first slice, the NAL units before it passed over. */
TEST(FrameType, FirstSliceDecides)
{
    struct Case {
        std::vector<uint8_t> data;
        int type;
    } cases[] = {
        {{0, 0, 1, 0x65}, 1}, {{0, 0, 1, 0x25}, 1}, {{0, 0, 1, 0x45}, 1},
        {{0, 0, 1, 0x41}, 2}, {{0, 0, 1, 0x21}, 2}, {{0, 0, 1, 0x61}, 2}, {{0, 0, 1, 0x01}, 3},
        {{0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x06, 5, 0, 0, 1, 0x65, 0x88}, 1},
        {{0, 0, 1, 0x67, 1, 2, 0, 0, 1}, -1},   /* the data ends at a start code */
        {{0, 0, 1, 0x06, 0x65, 0x41}, -1},      /* slice bytes without a start code */
        {{}, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mpeg2ts_h264_get_frame_type(reinterpret_cast<const char *>(c.data.data()), int(c.data.size())),
                  c.type);
}

} // namespace
