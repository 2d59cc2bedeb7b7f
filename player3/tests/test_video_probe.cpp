/* Video probes: MBAFF against ffmpeg's header trace on libx264 streams and on sequence parameter
 * sets built bit by bit, the RBSP conversion, and the first PTS step of TS files made by ffmpeg
 * (checked with ffprobe) or written packet by packet here. */
#include "spotd_video_probe.h"
#include "tvo_log_capture.h"
#include "tvo_shell.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

const char kCat[] = "com.telvo.rova.player3.spotd";
const int kPid = 480;
using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string &p, const Bytes &b)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(b.data()), b.size());
}

/* The first value of a syntax element in ffmpeg's header trace of an H.264 stream, or -1. */
int traced(const std::string &trace, const std::string &element)
{
    /* "... <bit position>  <element>  <bits> = <value>" */
    size_t at = trace.find(" " + element + " ");
    if (at == std::string::npos)
        return -1;
    size_t eq = trace.find(" = ", at);
    size_t eol = trace.find('\n', at);
    if (eq == std::string::npos || eq > eol)
        return -1;
    return atoi(trace.c_str() + eq + 3);
}

/* `pictures`: the stream has pictures (a lone parameter set is traced, then ffmpeg fails). */
std::string trace_headers(const std::string &file, bool pictures = true)
{
    int st = 0;
    std::string out = tvo_test::shell_output(
        "ffmpeg -hide_banner -nostdin -f h264 -i '" + file + "' -c copy -bsf:v trace_headers -f null - ", &st, true);
    if (pictures) {
        EXPECT_EQ(st, 0) << out;
    }
    return out;
}

/* What the trace says of MBAFF: mb_adaptive_frame_field_flag when frames may hold fields. */
int traced_mbaff(const std::string &trace)
{
    int frame_mbs_only = traced(trace, "frame_mbs_only_flag");
    EXPECT_GE(frame_mbs_only, 0) << trace;
    return frame_mbs_only == 0 ? traced(trace, "mb_adaptive_frame_field_flag") : 0;
}

int probe_mbaff(const Bytes &b)
{
    int flag = -7;
    int r = is_mbaff(b.data(), int(b.size()), &flag);
    EXPECT_EQ(r, flag);
    return r;
}

class Probe : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tvo_log_init(), 0); }
    void SetUp() override
    {
        char tmpl[] = "/tmp/tvo_probe_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    /* A second of 25 fps test picture through ffmpeg with `args` into `name`. */
    std::string ffmpeg(const std::string &name, const std::string &args, const std::string &format = "h264")
    {
        std::string out = dir_ + "/" + name;
        int st = 0;
        std::string log = tvo_test::shell_output(
            "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 1 " + args +
                " -f " + format + " '" + out + "'",
            &st, true);
        EXPECT_EQ(st, 0) << log;
        return out;
    }
    std::string dir_;
};

/* ---- H.264: sequence parameter sets ---- */

struct BitWriter {
    Bytes bytes;
    int bits = 0;
    void u(unsigned long long v, int n)
    {
        while (n-- > 0) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= uint8_t(((v >> n) & 1) << (7 - bits % 8));
            bits++;
        }
    }
    void ue(unsigned long long v)
    {
        int n = 0;
        while ((v + 1) >> (n + 1))
            n++;
        u(0, n);
        u(v + 1, n + 1);
    }
    void se(long long v) { ue(v > 0 ? 2 * (unsigned long long)v - 1 : 2 * (unsigned long long)(-v)); }
    void trailing()
    {
        u(1, 1);
        while (bits % 8)
            u(0, 1);
    }
};

/* An Annex B SPS unit from its RBSP: start code, header 0x67, emulation prevention inserted. */
Bytes sps_unit(const Bytes &rbsp, int *prevented = nullptr)
{
    Bytes out = {0, 0, 0, 1, 0x67};
    int zeros = 0, n = 0;
    for (uint8_t b : rbsp) {
        if (zeros == 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
            n++;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    if (prevented)
        *prevented = n;
    return out;
}

struct SpsFields {
    unsigned profile = 100;
    unsigned chroma_format_idc = 1;
    bool scaling_matrix = false;
    /* per list: empty = not present, else its delta_scale values (read until nextScale is 0) */
    std::vector<std::vector<int>> lists;
    unsigned poc_type = 0;
    long long offset_for_non_ref_pic = 0;
    bool frame_mbs_only = false;
    bool mbaff = true;
};

Bytes sps_rbsp(const SpsFields &s)
{
    BitWriter w;
    w.u(s.profile, 8);
    w.u(0, 8);  /* constraint flags */
    w.u(40, 8); /* level_idc */
    w.ue(0);    /* seq_parameter_set_id */
    if (s.profile == 100 || s.profile == 244) {
        w.ue(s.chroma_format_idc);
        if (s.chroma_format_idc == 3)
            w.u(0, 1);
        w.ue(0);
        w.ue(0);
        w.u(0, 1);
        w.u(s.scaling_matrix, 1);
        if (s.scaling_matrix) {
            size_t count = s.chroma_format_idc != 3 ? 8 : 12;
            for (size_t i = 0; i < count; i++) {
                bool present = i < s.lists.size() && !s.lists[i].empty();
                w.u(present, 1);
                if (present)
                    for (int d : s.lists[i])
                        w.se(d);
            }
        }
    }
    w.ue(0); /* log2_max_frame_num_minus4 */
    w.ue(s.poc_type);
    if (s.poc_type == 0) {
        w.ue(2);
    } else {
        w.u(0, 1);
        w.se(s.offset_for_non_ref_pic);
        w.se(-1);
        w.ue(2); /* num_ref_frames_in_pic_order_cnt_cycle */
        w.se(4);
        w.se(-3);
    }
    w.ue(1);  /* max_num_ref_frames */
    w.u(0, 1);
    w.ue(19); /* 320 pixels */
    w.ue(s.frame_mbs_only ? 14 : 7);
    w.u(s.frame_mbs_only, 1);
    if (!s.frame_mbs_only)
        w.u(s.mbaff, 1);
    w.u(1, 1); /* direct_8x8_inference_flag */
    w.u(0, 1); /* frame_cropping_flag */
    w.u(0, 1); /* vui_parameters_present_flag */
    w.trailing();
    return w.bytes;
}

TEST_F(Probe, MbaffAgreesWithTheHeaderTraceOfLibx264Streams)
{
    struct Case {
        const char *name, *args;
        int want; /* what the trace must show, so that the stream is the case it claims */
    };
    const Case cases[] = {
        {"progressive", "-pix_fmt yuv420p -c:v libx264", 0},
        {"mbaff", "-pix_fmt yuv420p -c:v libx264 -flags +ildct+ilme", 1},
        {"b_frames", "-pix_fmt yuv420p -c:v libx264 -bf 2", 0},
        {"mbaff_b_frames", "-pix_fmt yuv420p -c:v libx264 -bf 2 -flags +ildct+ilme", 1},
        /* x264 puts these matrices in the picture parameter set: the SPS walk must not mind */
        {"cqm_jvt", "-pix_fmt yuv420p -c:v libx264 -profile:v high -x264-params cqm=jvt", 0},
        {"access_unit_delimiter", "-pix_fmt yuv420p -c:v libx264 -flags +ildct+ilme -x264-params aud=1", 1},
        /* profiles with chroma information beyond 100, 110, 122 */
        {"high444_mbaff", "-pix_fmt yuv444p -c:v libx264 -flags +ildct+ilme", 1},
        {"high444", "-pix_fmt yuv444p -c:v libx264", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string f = ffmpeg(std::string(c.name) + ".h264", c.args);
        std::string trace = trace_headers(f);
        ASSERT_EQ(traced_mbaff(trace), c.want) << trace;
        Bytes b = read_file(f);
        ASSERT_GT(b.size(), 100u);
        EXPECT_EQ(probe_mbaff(b), c.want);
        /* only the first SPS counts, with the pictures after it */
        EXPECT_EQ(probe_mbaff(Bytes(b.begin(), b.begin() + std::min<size_t>(b.size(), 4000))), c.want);
    }
    Bytes aud = read_file(dir_ + "/access_unit_delimiter.h264");
    int s, e;
    ASSERT_GT(find_nal_unit(aud.data(), int(aud.size()), &s, &e), 0);
    EXPECT_EQ(aud[s] & 0x1F, 9) << "the stream starts with a delimiter";
    EXPECT_EQ(traced(trace_headers(dir_ + "/high444.h264"), "profile_idc"), 244);
}

TEST_F(Probe, MbaffOfHandBuiltSequenceParameterSets)
{
    /* 16 deltas of 0 (16 one-bits) in the first list: a reader that skipped only 8 flag bits
     * would take the rest of them as small exp-Golomb codes and end on frame_mbs_only_flag 1 */
    std::vector<int> flat(16, 0);
    /* a delta that brings nextScale to 0 ends the list's reading (8 + -8) */
    std::vector<int> stops = {3, -3, -8};
    std::vector<int> full64(64, 1);
    struct Case {
        const char *name;
        SpsFields sps;
        int want;
    };
    auto fields = [](auto f) {
        SpsFields s;
        f(s);
        return s;
    };
    const Case cases[] = {
        {"progressive", fields([](SpsFields &s) { s.frame_mbs_only = true; }), 0},
        {"mbaff", fields([](SpsFields &) {}), 1},
        {"field pictures only", fields([](SpsFields &s) { s.mbaff = false; }), 0},
        {"main profile mbaff", fields([](SpsFields &s) { s.profile = 77; }), 1},
        {"matrix flag, no lists", fields([](SpsFields &s) { s.scaling_matrix = true; }), 1},
        {"matrix flag, no lists, progressive",
         fields([](SpsFields &s) { s.scaling_matrix = true, s.frame_mbs_only = true; }), 0},
        {"flat first list", fields([&](SpsFields &s) { s.scaling_matrix = true, s.lists = {flat}; }), 1},
        {"lists 0, 1, 6, 7",
         fields([&](SpsFields &s) { s.scaling_matrix = true, s.lists = {flat, stops, {}, {}, {}, {}, full64, stops}; }), 1},
        {"4:4:4 with 12 lists",
         fields([&](SpsFields &s) {
             s.profile = 244, s.chroma_format_idc = 3, s.scaling_matrix = true;
             s.lists = {flat, {}, {}, {}, {}, {}, full64, {}, {}, {}, stops, full64};
         }), 1},
        {"picture order type 1", fields([](SpsFields &s) { s.poc_type = 1, s.offset_for_non_ref_pic = -5; }), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes unit = sps_unit(sps_rbsp(c.sps));
        std::string f = dir_ + "/sps.h264";
        write_file(f, unit);
        ASSERT_EQ(traced_mbaff(trace_headers(f, false)), c.want);
        EXPECT_EQ(probe_mbaff(unit), c.want);
        /* the same set after a delimiter and with a picture's start behind it */
        Bytes framed = {0, 0, 0, 1, 0x09, 0x10};
        framed.insert(framed.end(), unit.begin(), unit.end());
        framed.insert(framed.end(), {0, 0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0});
        EXPECT_EQ(probe_mbaff(framed), c.want);
    }
}

TEST_F(Probe, MbaffThroughEmulationPreventionBytes)
{
    /* an offset of 2^23 is 24 zero bits on either side of its one-bit: the unit needs 03 bytes */
    SpsFields s;
    s.poc_type = 1;
    s.offset_for_non_ref_pic = 1LL << 23;
    int prevented = 0;
    Bytes unit = sps_unit(sps_rbsp(s), &prevented);
    ASSERT_GT(prevented, 0);
    std::string f = dir_ + "/ep.h264";
    write_file(f, unit);
    ASSERT_EQ(traced_mbaff(trace_headers(f, false)), 1);
    EXPECT_EQ(probe_mbaff(unit), 1);
    s.frame_mbs_only = true;
    EXPECT_EQ(probe_mbaff(sps_unit(sps_rbsp(s))), 0);
}

TEST(ProbeMbaff, CutOrRandomInputIsReadWithinItsBuffer)
{
    SpsFields s;
    s.profile = 244, s.chroma_format_idc = 3, s.scaling_matrix = true, s.poc_type = 1;
    s.lists = {std::vector<int>(16, 5), {}, {}, {}, {}, {}, std::vector<int>(64, -1)};
    const Bytes unit = sps_unit(sps_rbsp(s));
    /* each cut in a buffer of its own size, so that the sanitizers see a read past it */
    for (size_t n = 0; n <= unit.size(); n++) {
        Bytes cut(unit.begin(), unit.begin() + long(n));
        int flag = 0;
        is_mbaff(cut.data(), int(cut.size()), &flag);
        EXPECT_TRUE(flag == 0 || flag == 1);
    }
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; i++) {
        Bytes b(size_t(rng() % 64));
        for (auto &x : b)
            x = uint8_t(rng() % 4 == 0 ? 0 : rng());
        if (b.size() > 4)
            b[0] = 0, b[1] = 0, b[2] = 1, b[3] = 0x67; /* an SPS header, random after it */
        int flag = 0;
        testing::internal::CaptureStdout();
        is_mbaff(b.data(), int(b.size()), &flag);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(flag == 0 || flag == 1);
    }
}

TEST(ProbeMbaff, WithoutAReadableSetTheFlagStays)
{
    const std::vector<Bytes> cases = {
        {},
        {0, 0, 1, 0x67},                            /* too short to walk */
        {0x67, 0x64, 0, 0x28, 0xAC, 0xD9},          /* no start code */
        {0, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80}, /* no SPS */
        {0, 0, 1, 0x67, 0x64, 0, 0, 2, 0x28, 0x80}, /* 00 00 02 inside the set */
    };
    for (size_t i = 0; i < cases.size(); i++) {
        for (int before : {0, 1}) {
            int flag = before;
            EXPECT_EQ(is_mbaff(cases[i].data(), int(cases[i].size()), &flag), before) << i;
            EXPECT_EQ(flag, before) << i;
        }
    }
}

TEST(ProbeNal, FindNalUnit)
{
    struct Case {
        const char *name;
        Bytes data;
        int len, start, end;
    };
    const Case cases[] = {
        {"3-byte start, ends at next start", {0, 0, 1, 0x67, 1, 2, 3, 0, 0, 1, 0x68, 9}, 4, 3, 7},
        {"4-byte start", {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x68}, 4, 4, 8},
        {"leading bytes", {5, 6, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x67}, 2, 5, 7},
        {"runs to the buffer's end", {0, 0, 1, 0x67, 1, 2, 3, 4, 5}, 6, 3, 9},
        {"no start code", {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 0},
        {"too short", {0, 0, 1}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        int s = -1, e = -1;
        EXPECT_EQ(find_nal_unit(c.data.data(), int(c.data.size()), &s, &e), c.len) << c.name;
        EXPECT_EQ(s, c.start) << c.name;
        EXPECT_EQ(e, c.end) << c.name;
    }
}

TEST(ProbeNal, NalToRbsp)
{
    struct Case {
        const char *name;
        Bytes nal;
        int room;
        int result;
        Bytes rbsp;
        int consumed;
        const char *printed; /* on stdout */
    };
    const Case cases[] = {
        {"plain", {0x67, 1, 2, 3}, 16, 3, {1, 2, 3}, 4, ""},
        {"prevention byte dropped", {0x67, 1, 0, 0, 3, 1, 2}, 16, 5, {1, 0, 0, 1, 2}, 7, ""},
        {"zeros after the prevention byte", {0x67, 0, 0, 3, 0, 0, 3, 2}, 16, 5, {0, 0, 0, 0, 2}, 8, ""},
        {"trailing 03 ends the copy", {0x67, 5, 0, 0, 3}, 16, 3, {5, 0, 0}, 5, ""},
        {"00 00 00", {0x67, 1, 0, 0, 0}, 16, -1, {}, 0, "##### 75 nal_to_rbsp ERROR nal_buf[i]=0x0 i=4\n"},
        {"00 00 02", {0x67, 0, 0, 2}, 16, -1, {}, 0, "##### 75 nal_to_rbsp ERROR nal_buf[i]=0x2 i=3\n"},
        {"03 then above 3", {0x67, 0, 0, 3, 4}, 16, -1, {}, 0, "##### ERROR 85 nal_to_rbsp\n"},
        {"no room", {0x67, 1, 2, 3}, 2, -1, {}, 0, "##### ERROR 102 nal_to_rbsp\n"},
        {"header only", {0x67}, 16, 0, {}, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(size_t(c.room) + 4, 0xEE);
        int nal_len = int(c.nal.size()), room = c.room;
        testing::internal::CaptureStdout();
        int r = nal_to_rbsp(c.nal.data(), &nal_len, out.data(), &room);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(out[size_t(c.room)], 0xEE) << "wrote past its room";
        if (r >= 0) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + r), c.rbsp);
            EXPECT_EQ(room, r);
            EXPECT_EQ(nal_len, c.consumed);
        }
    }
}

/* ---- PTS steps ---- */

/* A TS written packet by packet. */
struct TsWriter {
    Bytes data;
    int cc = 0;
    /* One packet of `pid`; `af` > 0: an adaptation field of that length (1 + stuffing). */
    void packet(int pid, bool unit_start, const Bytes &payload, int af = 0)
    {
        Bytes p(188, 0xFF);
        p[0] = 0x47;
        p[1] = uint8_t((unit_start ? 0x40 : 0) | (pid >> 8));
        p[2] = uint8_t(pid);
        p[3] = uint8_t((af > 0 ? 0x30 : 0x10) | (cc++ & 15));
        size_t at = 4;
        if (af > 0) {
            p[4] = uint8_t(af);
            p[5] = 0;
            at = 5 + size_t(af);
        }
        std::copy(payload.begin(), payload.begin() + std::min(payload.size(), 188 - at), p.begin() + long(at));
        data.insert(data.end(), p.begin(), p.end());
    }
    static Bytes pes(long long pts)
    {
        Bytes h = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};
        h.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
        h.push_back(uint8_t(pts >> 22));
        h.push_back(uint8_t(0x01 | ((pts >> 14) & 0xFE)));
        h.push_back(uint8_t(pts >> 7));
        h.push_back(uint8_t(0x01 | ((pts << 1) & 0xFE)));
        h.insert(h.end(), {0, 0, 0, 1, 0x09, 0x10});
        return h;
    }
    /* A PES of `pid` with PTS `ms` milliseconds: its start and `more` packets after it. */
    void unit(int pid, long long pts90k, int af = 0, int more = 2)
    {
        packet(pid, true, pes(pts90k), af);
        for (int i = 0; i < more; i++)
            packet(pid, false, pes(pts90k + 90000), i == 0 ? 7 : 0); /* looks like a header: not one */
    }
};

TEST_F(Probe, PtsStepOfHandWrittenStreams)
{
    struct Case {
        const char *name;
        void (*write)(TsWriter &);
        int diff, field;
    };
    const Case cases[] = {
        {"field per PES",
         [](TsWriter &w) {
             w.packet(0, true, {0, 0, 0xB0});         /* a table first */
             w.unit(481, 90 * 5000);                  /* audio of another PID */
             w.unit(kPid, 90 * 1400, 20);
             w.unit(481, 90 * 6000);
             w.unit(kPid, 90 * 1420, 100);
             w.unit(kPid, 90 * 1440);
         },
         20, 1},
        {"frame per PES", [](TsWriter &w) { w.unit(kPid, 90 * 1400), w.unit(kPid, 90 * 1440, 3); }, 40, 0},
        {"B-frame shown earlier", [](TsWriter &w) { w.unit(kPid, 90 * 120), w.unit(kPid, 90 * 80); }, -40, 0},
        {"B-frame field", [](TsWriter &w) { w.unit(kPid, 90 * 120), w.unit(kPid, 90 * 100); }, -20, 1},
        {"single PTS", [](TsWriter &w) { w.unit(kPid, 90 * 1400); }, 0, 1},
        {"across the 33-bit wrap",
         [](TsWriter &w) { w.unit(kPid, (1LL << 33) - 910), w.unit(kPid, 890); }, 20, 1},
        {"PES start behind a full adaptation field",
         [](TsWriter &w) {
             w.unit(kPid, 90 * 1000);
             w.packet(kPid, true, TsWriter::pes(90 * 1001), 183); /* no room for a header */
             w.packet(kPid, true, TsWriter::pes(90 * 1002), 176); /* header cut off */
             w.unit(kPid, 90 * 1040, 168);                        /* 14 bytes left: the PTS fits */
         },
         40, 0},
        {"second PTS beyond the first read",
         [](TsWriter &w) {
             w.unit(kPid, 90 * 2000);
             for (int i = 0; i < 5000; i++)
                 w.packet(481, false, {});
             w.unit(kPid, 90 * 2020);
         },
         20, 1},
        {"second PTS in a part packet at the end",
         [](TsWriter &w) {
             w.unit(kPid, 90 * 2000);
             w.unit(kPid, 90 * 2100);
             Bytes first = {w.data.begin(), w.data.begin() + 188 * 3};
             w.data = first;
             w.unit(kPid, 90 * 2100, 0, 0);
             w.data.resize(w.data.size() - 100);
         },
         0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TsWriter w;
        c.write(w);
        std::string f = dir_ + "/hand.ts";
        write_file(f, w.data);
        EXPECT_EQ(get_video_pts_diff(f.c_str(), kPid), c.diff);
        EXPECT_EQ(is_field_encoded(f.c_str(), kPid), c.field);
    }
}

TEST_F(Probe, PtsStepLogLine)
{
    TsWriter w;
    w.unit(kPid, 90 * 1400);
    w.unit(kPid, 90 * 1420);
    std::string f = dir_ + "/log.ts";
    write_file(f, w.data);
    TvoLogCapture log(kCat);
    EXPECT_EQ(get_video_pts_diff(f.c_str(), kPid), 20);
    EXPECT_TRUE(log.Has(600, "480:VIDEO_PTS :: 1400 1420"));
}

TEST_F(Probe, MissingFileCountsAsFieldEncoded)
{
    std::string f = dir_ + "/none.ts";
    TvoLogCapture log(kCat);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_video_pts_diff(f.c_str(), kPid), -1);
    EXPECT_EQ(is_field_encoded(f.c_str(), kPid), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.Has(300, "Unable to open input file " + f + " for reading\n"));
    EXPECT_NE(err.find("Error:  No such file or directory"), std::string::npos) << err;
}

TEST_F(Probe, PtsStepOfFfmpegStreamsAgreesWithFfprobe)
{
    struct Case {
        const char *name, *args;
        int field;
    };
    const Case cases[] = {
        {"progressive 25", "-pix_fmt yuv420p -c:v libx264 -bf 0", 0},
        {"b_frames", "-pix_fmt yuv420p -c:v libx264 -bf 2", 0},
        {"mpeg2 b_frames", "-c:v mpeg2video -bf 2", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string f = ffmpeg("clip.ts", std::string(c.args) + " -streamid 0:480", "mpegts");
        int st = 0;
        std::string id = tvo_test::shell_output(
            "ffprobe -v error -select_streams v -show_entries stream=id -of csv=p=0 '" + f + "'", &st);
        ASSERT_EQ(id.substr(0, 5), "0x1e0") << id;
        std::string pts = tvo_test::shell_output(
            "ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" + f + "' | grep -v '^$' | head -2",
            &st);
        long long p0 = 0, p1 = 0;
        ASSERT_EQ(sscanf(pts.c_str(), "%lld,\n%lld", &p0, &p1), 2) << pts;
        int want = int((p1 - p0) / 90);
        EXPECT_EQ(get_video_pts_diff(f.c_str(), kPid), want) << pts;
        if (std::string(c.name) == "progressive 25") {
            EXPECT_EQ(want, 40);
        }
        EXPECT_EQ(is_field_encoded(f.c_str(), kPid), want >= -20 && want <= 20);
        EXPECT_EQ(is_field_encoded(f.c_str(), kPid), c.field);
    }
}

} // namespace
