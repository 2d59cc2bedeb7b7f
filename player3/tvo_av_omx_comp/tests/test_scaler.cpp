/* The scaler's IL client and the dynamic squeeze, on the board's scaler model: frames decoded by
 * ffmpeg from libx264 clips go in as the video decoder lays them out (padded NV12 at its stride),
 * and what comes out is compared with ffmpeg's own scaling of the same pictures to YUYV. */
#include "es_units.h"
#include "main_task_fixture.h"
#include "omx_component.h"
#include "scalar_omx_comp.h"
#include "scalar_squeeze.h"
#include "spotd_bufq.h"
#include "spotd_frame_layout.h"
#include "ts_clips.h"
#include "tvo_log.h"
#include "vid_dec.h"
#include "tvo_log_capture.h"
#include "tvo_time.h"
#include "vid_dec.h"
#include "vpss_scaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool run(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

/* The whole pictures of `fs` bytes in a raw file. */
std::vector<std::vector<uint8_t>> split_frames(const std::string &path, size_t fs)
{
    std::vector<uint8_t> all = read_file(path);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t off = 0; off + fs <= all.size(); off += fs)
        frames.emplace_back(all.begin() + off, all.begin() + off + fs);
    return frames;
}

/* NV12 pictures of a clip as ffmpeg decodes them. */
std::vector<std::vector<uint8_t>> decode_nv12(const tsclip::ClipOptions &o)
{
    std::string clip = tsclip::MakeClip(g_dir, o);
    std::string raw = g_dir + "/" + o.Name() + ".nv12";
    EXPECT_TRUE(run("ffmpeg -v error -y -i '" + clip + "' -pix_fmt nv12 -f rawvideo '" + raw + "'"));
    return split_frames(raw, (size_t)o.width * o.height * 3 / 2);
}

/* ffmpeg's scale (bicubic) of NV12 pictures of w x h to YUYV of ow x oh, picture by picture. */
std::vector<std::vector<uint8_t>> ffmpeg_scale(const std::vector<std::vector<uint8_t>> &in, int w, int h, int ow,
                                               int oh, const std::string &tag)
{
    std::string src = g_dir + "/" + tag + ".in.nv12", dst = g_dir + "/" + tag + ".out.yuyv";
    {
        std::ofstream f(src, std::ios::binary);
        for (const auto &p : in)
            f.write((const char *)p.data(), (std::streamsize)p.size());
    }
    EXPECT_TRUE(run("ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s " + std::to_string(w) + "x" + std::to_string(h) +
                    " -i '" + src + "' -vf scale=" + std::to_string(ow) + ":" + std::to_string(oh) +
                    ":flags=bicubic -pix_fmt yuyv422 -f rawvideo '" + dst + "'"));
    return split_frames(dst, (size_t)ow * oh * 2);
}

/* One field (0: even lines, 1: odd lines) of an NV12 picture, as an NV12 picture of h / 2 lines. */
std::vector<uint8_t> field_of(const std::vector<uint8_t> &p, int w, int h, int f)
{
    std::vector<uint8_t> out;
    for (int y = f; y < h; y += 2)
        out.insert(out.end(), p.begin() + (size_t)y * w, p.begin() + (size_t)(y + 1) * w);
    const uint8_t *uv = p.data() + (size_t)w * h;
    for (int y = f; y < h / 2; y += 2)
        out.insert(out.end(), uv + (size_t)y * w, uv + (size_t)(y + 1) * w);
    return out;
}

/* ffmpeg's scale of each field of interlaced NV12 pictures of w x h to fields of ow x oh / 2. */
void ffmpeg_scale_fields(const std::vector<std::vector<uint8_t>> &in, int w, int h, int ow, int oh,
                         const std::string &tag, std::vector<std::vector<uint8_t>> *want0,
                         std::vector<std::vector<uint8_t>> *want1)
{
    std::vector<std::vector<uint8_t>> f0, f1;
    for (auto &p : in) {
        f0.push_back(field_of(p, w, h, 0));
        f1.push_back(field_of(p, w, h, 1));
    }
    *want0 = ffmpeg_scale(f0, w, h / 2, ow, oh / 2, tag + "0");
    *want1 = ffmpeg_scale(f1, w, h / 2, ow, oh / 2, tag + "1");
}

/* Peak signal-to-noise ratio of two byte runs, in dB. */
double psnr(const uint8_t *a, const uint8_t *b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; i++)
        se += (double)(a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * (double)n / se);
}

/* The 720 x 576 to 1920 x 1080 conversions are compared by PSNR against ffmpeg's scale of the
 * same picture (or field); the smaller ones byte for byte. */
constexpr double kMinPsnr = 45.0;

/* lines above the picture in the decoder's padded frame */
int top_padding(int h) { return spotd_viddec_padded_height(h) - h; }

struct OutFrame {
    std::vector<uint8_t> data;
    int time_ms;
    spotd_squeeze_rec_t sq;
};

/* The scaler between a stand-in of the decoder's output (its buffers, headers and queue, as the
 * decoder lays them out) and a reader of its output queue (as the renderer). */
class Pipe {
public:
    int w, h, ow, oh, tp, stride, dec_size;
    scalar_omx_comp_t *sc = nullptr;
    spotd_squeeze_q_t queue;
    std::vector<std::vector<uint8_t>> mem;
    std::vector<OMX_BUFFERHEADERTYPE> hdr;
    std::vector<OMX_BUFFERHEADERTYPE *> hdr_ptrs;
    uintptr_t decq = 0, outq = 0;

    /* with squeeze enabled the scaler never runs in bypass, whatever the formats' texts */
    Pipe(int w_, int h_, int ow_, int oh_, int squeeze = 1) : w(w_), h(h_), ow(ow_), oh(oh_)
    {
        tp = top_padding(h);
        stride = (w + 191) & ~127;
        dec_size = (h + top_padding(h) + 96) * stride * 3 / 2; /* the decoder's, set up for the padded height */
        const int n = 4;
        mem.assign(n, std::vector<uint8_t>((size_t)dec_size, 0));
        hdr.assign(n, OMX_BUFFERHEADERTYPE{});
        std::vector<spotd_buf_t> recs(n);
        for (int i = 0; i < n; i++) {
            hdr[i].nSize = sizeof(OMX_BUFFERHEADERTYPE);
            hdr[i].pBuffer = mem[i].data();
            hdr[i].nAllocLen = (OMX_U32)dec_size;
            hdr_ptrs.push_back(&hdr[i]);
            recs[i] = spotd_buf_t{};
            recs[i].data = mem[i].data();
            recs[i].capacity = dec_size;
        }
        decq = spotd_bufq_init_no_buf_malloc(n, dec_size, recs.data(), "VIDDEC_OUTPUT");
        scalar_init_params_t p{};
        p.in_width = w;
        p.in_frame_height = h + top_padding(h);
        p.top_padding = top_padding(oh);
        p.in_stride = stride;
        p.out_width = ow;
        p.out_height = oh;
        p.out_stride = 2 * w;                          /* as the component task fills them: */
        p.out_buf_size = w * (h + top_padding(h)) * 2; /* from the input */
        p.num_in_bufs = n;
        p.num_out_bufs = 4;
        p.in_buf_size = dec_size;
        p.frame_rate = 2500;
        p.squeeze_enabled = squeeze;
        p.squeeze_q = &queue;
        sc = scalar_omx_comp_init(&p);
        tp = top_padding(oh);
    }
    ~Pipe()
    {
        if (started)
            scalar_set_idle(sc);
        if (allocated)
            scalar_deinit(sc);
        scalar_free_handle(sc);
        spotd_bufq_deinit_no_buf_malloc(decq);
    }
    bool started = false, allocated = false;
    /* The board's scaler model behind the client. */
    tvo_omx::VpssScaler *Model() const
    {
        return dynamic_cast<tvo_omx::VpssScaler *>(tvo_omx_component_of(scalar_omx_get_handle(sc)));
    }
    /* The scaler's buffers, its input on the decoder's buffers. */
    void Allocate()
    {
        ASSERT_NE(sc, nullptr);
        scalar_dec_buf_info_t info{(int)hdr.size(), dec_size, hdr_ptrs.data()};
        ASSERT_EQ(scalar_alloc_inp_out_bufs(sc, &info, decq), 0);
        allocated = true;
    }
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(Allocate());
        uintptr_t in;
        scalar_get_inp_out_bufq_hndls(sc, &in, &outq);
        ASSERT_EQ(in, decq);
        ASSERT_EQ(scalar_start(sc), 0);
        started = true;
    }
    /* Puts one decoded picture (or the decoder's empty end-of-stream frame) into the decoder's
     * queue, waiting for a free buffer while scaling on. */
    void Feed(const std::vector<uint8_t> *nv12, int time_ms, bool interlaced, std::vector<OutFrame> &out)
    {
        spotd_buf_t b;
        while (spotd_bufq_get_empty_buf(decq, &b) != 0)
            Step(out);
        OMX_BUFFERHEADERTYPE *d = nullptr;
        for (auto &x : hdr)
            if (x.pBuffer == b.data)
                d = &x;
        /* the decoder's layout: 48 lines and 32 columns of border above and left of the
         * picture; the chroma plane after the padded frame's lines and 96 border lines, its
         * picture at line 24 */
        const size_t off = (size_t)48 * stride + 32;
        if (nv12) {
            for (int y = 0; y < h; y++)
                memcpy(b.data + off + (size_t)y * stride, nv12->data() + (size_t)y * w, w);
            uint8_t *uv = b.data + (size_t)stride * (h + top_padding(h) + 96) + (size_t)24 * stride + 32;
            for (int y = 0; y < h / 2; y++)
                memcpy(uv + (size_t)y * stride, nv12->data() + (size_t)w * h + (size_t)y * w, w);
        }
        d->nOffset = (OMX_U32)off;
        d->nFilledLen = nv12 ? (OMX_U32)dec_size : 0;
        d->nTimeStamp = time_ms;
        d->nFlags = (interlaced ? TVO_OMX_BUFFERFLAG_INTERLACED : 0) | (nv12 ? 0 : OMX_BUFFERFLAG_EOS);
        b.filled_len = (int32_t)d->nFilledLen;
        b.offset = (int32_t)off;
        b.time_ms = time_ms;
        spotd_bufq_put_filled_buf(decq, &b);
        Step(out);
    }
    void Step(std::vector<OutFrame> &out)
    {
        scalar_omx_comp_process(sc);
        spotd_buf_t b;
        while (spotd_bufq_get_filled_buf(outq, &b) == 0) {
            OutFrame f;
            f.data.assign(b.data, b.data + b.filled_len);
            f.time_ms = b.time_ms;
            f.sq = b.squeeze;
            out.push_back(f);
            spotd_bufq_put_empty_buf(outq, &b);
        }
    }
    /* Everything fed comes out, up to the end-of-stream marker. */
    void Drain(std::vector<OutFrame> &out)
    {
        for (int i = 0; i < 2000 && (out.empty() || !out.back().data.empty()); i++) {
            Step(out);
            usleep(2000);
        }
    }
    /* The pictures 40 ms apart, the end-of-stream frame, and all that comes out. */
    std::vector<OutFrame> Run(const std::vector<std::vector<uint8_t>> &src, bool interlaced)
    {
        std::vector<OutFrame> out;
        for (size_t i = 0; i < src.size(); i++)
            Feed(&src[i], (int)i * 40, interlaced, out);
        Feed(nullptr, 0, false, out);
        Drain(out);
        return out;
    }
};

class Scaler : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(tvo_log_init(), 0);
        char t[] = "/tmp/tvo_scaler_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        g_dir = t;
        setenv("TVO_ROOT", g_dir.c_str(), 1);
        setenv("TVO_PHYSMEM_MB", "160", 1);
    }
    static void TearDownTestSuite() { (void)system(("rm -rf '" + g_dir + "'").c_str()); }
    void SetUp() override { OMX_Init(); }
    void TearDown() override { OMX_Deinit(); }
};

/* ---- pictures against ffmpeg ---- */

/* Progressive pictures at the output size and, over a DVE, at the squeeze size: each frame equals
 * ffmpeg's scale of its own source picture, found by its time stamp. */
TEST_F(Scaler, ProgressiveFramesEqualFfmpegAtOutputAndSqueezeSize)
{
    tsclip::ClipOptions o;
    o.seconds = 1;
    o.width = 320;
    o.height = 240;
    auto src = decode_nv12(o);
    ASSERT_EQ(src.size(), 25u);
    const int ow = 720, oh = 576, sw = 540, sh = 450;
    auto full = ffmpeg_scale(src, o.width, o.height, ow, oh, "full");
    auto small = ffmpeg_scale(src, o.width, o.height, sw, sh, "small");
    ASSERT_EQ(full.size(), src.size());
    ASSERT_EQ(small.size(), src.size());

    Pipe pipe(o.width, o.height, ow, oh);
    ASSERT_NO_FATAL_FAILURE(pipe.Start());
    DynamicSqueezeMsgParams sof;
    sof.kind = SQUEEZE_MSG_START_OF_FILE;
    sof.cookie = "ad1";
    pipe.queue.PutMsg(sof);
    DynamicSqueezeMsgParams dve; /* frames 10 to 14 squeezed */
    dve.kind = SQUEEZE_MSG_DVE;
    dve.offset = 10;
    dve.duration = 5;
    dve.crop.target_width = sw;
    dve.crop.target_height = sh;
    dve.crop.x = 100;
    dve.crop.y = 60;
    dve.primary_cookie = "ad1";
    dve.cookie = "dve1";
    pipe.queue.PutMsg(dve);

    std::vector<OutFrame> out = pipe.Run(src, false);
    ASSERT_EQ(out.size(), src.size() + 1);
    EXPECT_TRUE(out.back().data.empty()) << "end-of-stream marker last";

    const size_t line = 2 * ow;
    for (size_t k = 0; k < src.size(); k++) {
        const OutFrame &f = out[k];
        size_t i = (size_t)f.time_ms / 40;
        ASSERT_LT(i, src.size());
        bool squeezed = i + 1 >= 10 && i + 1 <= 14;
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        int pw = squeezed ? sw : ow, ph = squeezed ? sh : oh;
        int frame_h = squeezed ? sh + 38 : oh + pipe.tp;
        ASSERT_EQ(f.data.size(), line * frame_h);
        EXPECT_EQ(f.sq.active, squeezed || i + 1 == 15 ? 1 : 0) << "geometry record of its own frame";
        if (f.sq.active) {
            EXPECT_EQ(f.sq.width, pw);
            EXPECT_EQ(f.sq.height, ph);
            EXPECT_EQ(f.sq.frame_height, frame_h);
        }
        const auto &want = squeezed ? small[i] : full[i];
        /* the picture at the top, lines of the output's stride */
        bool same = true;
        for (int y = 0; y < ph && same; y++)
            same = memcmp(f.data.data() + y * line, want.data() + (size_t)y * pw * 2, (size_t)pw * 2) == 0;
        EXPECT_TRUE(same) << "not ffmpeg's scale of the frame";
    }
}

/* A picture the decoder found interlaced: two fields, each ffmpeg's scale of that field, the
 * first from line 0 and the second below the middle padding (52 lines at 1080). */
TEST_F(Scaler, InterlacedPictureAsTwoFieldsWithMiddlePadding)
{
    tsclip::ClipOptions o;
    o.seconds = 0.4;
    o.width = 720;
    o.height = 576;
    o.mode = tsclip::VideoMode::Mbaff;
    auto src = decode_nv12(o);
    ASSERT_GE(src.size(), 8u);
    src.resize(8);
    const int ow = 1920, oh = 1080, mp = 52;
    std::vector<std::vector<uint8_t>> want0, want1;
    ffmpeg_scale_fields(src, o.width, o.height, ow, oh, "f", &want0, &want1);
    ASSERT_EQ(want0.size(), src.size());

    Pipe pipe(o.width, o.height, ow, oh);
    ASSERT_NO_FATAL_FAILURE(pipe.Start());
    std::vector<OutFrame> out = pipe.Run(src, true);
    ASSERT_EQ(out.size(), src.size() + 1);
    const size_t line = 2 * ow, fl = (size_t)oh / 2;
    for (size_t k = 0; k < src.size(); k++) {
        const OutFrame &f = out[k];
        size_t i = (size_t)f.time_ms / 40;
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(f.data.size(), line * (oh + mp));
        EXPECT_GE(psnr(f.data.data(), want0[i].data(), fl * line), kMinPsnr) << "first field from line 0";
        EXPECT_GE(psnr(f.data.data() + (fl + mp) * line, want1[i].data(), fl * line), kMinPsnr)
            << "second field after the padding";
        bool black = true;
        for (size_t b = fl * line; b < (fl + mp) * line && black; b += 2)
            black = f.data[b] == 0x10 && f.data[b + 1] == 0x80;
        EXPECT_TRUE(black) << "middle padding";
    }
}

/* A 576-line ad on a 1080-line output: the component task sizes the output buffers from the
 * input (720 x 624 x 2 bytes), the frames are 3840 x 1132 bytes. They must not overrun. */
TEST_F(Scaler, SmallAdOnLargeOutputGetsBuffersOfTheOutputSize)
{
    tsclip::ClipOptions o;
    o.seconds = 0.2;
    o.width = 720;
    o.height = 576;
    auto src = decode_nv12(o);
    ASSERT_GE(src.size(), 3u);
    src.resize(3);
    auto want = ffmpeg_scale(src, o.width, o.height, 1920, 1080, "big");
    TvoLogCapture log(SCALAR_LOG_CATEGORY);
    Pipe pipe(o.width, o.height, 1920, 1080);
    ASSERT_NO_FATAL_FAILURE(pipe.Start());
    std::vector<OutFrame> out = pipe.Run(src, false);
    ASSERT_EQ(out.size(), src.size() + 1);
    for (size_t i = 0; i < src.size(); i++) {
        ASSERT_EQ(out[i].data.size(), 3840u * 1132u);
        EXPECT_GE(psnr(out[i].data.data(), want[i].data(), want[i].size()), kMinPsnr) << i;
    }
    EXPECT_FALSE(log.Has(LOG4C_PRIORITY_ERROR, "unrecoverable error"));
}

/* A file that gives no picture still ends with an end marker (in both programs), on which the
 * renderer drops the file's announcement. */
TEST_F(Scaler, FileWithoutPictureEndsWithMarker)
{
    Pipe pipe(64, 48, 64, 48);
    ASSERT_NO_FATAL_FAILURE(pipe.Start());
    std::vector<OutFrame> out = pipe.Run({}, false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].data.empty());
}

/* ---- waits on the component ---- */

/* An error event while the move to Executing is awaited fails it, though the move completes. */
TEST_F(Scaler, ErrorEventDuringCommandIsItsFailure)
{
    Pipe pipe(320, 240, 720, 576);
    ASSERT_NE(pipe.sc, nullptr);
    auto *m = pipe.Model();
    ASSERT_NE(m, nullptr);
    m->FailStartWith(OMX_ErrorHardware);
    ASSERT_NO_FATAL_FAILURE(pipe.Allocate());
    EXPECT_EQ(scalar_start(pipe.sc), (int)OMX_ErrorHardware);
    pipe.started = true; /* it did reach Executing */
}

/* A component that never completes a command: the wait ends at its bound, logged, as a failure. */
TEST_F(Scaler, StalledCommandTimesOut)
{
    Pipe pipe(320, 240, 720, 576);
    ASSERT_NE(pipe.sc, nullptr);
    auto *m = pipe.Model();
    ASSERT_NE(m, nullptr);
    ASSERT_NO_FATAL_FAILURE(pipe.Allocate());
    m->StallStart(true);
    tvo_omx_ev_set_timeout_ms(scalar_get_ev_ctxt(pipe.sc), 300);
    TvoLogCapture log(SCALAR_LOG_CATEGORY);
    EXPECT_EQ(scalar_start(pipe.sc), (int)OMX_ErrorTimeout);
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "Timed out after 300 ms waiting for the state change event"));
    tvo_omx_ev_set_timeout_ms(scalar_get_ev_ctxt(pipe.sc), 0); /* back to the default bound */
    m->StallStart(false);
    /* the late completion is not taken for the next command's */
    pipe.started = true;
}

/* ---- the video decoder into the scaler ---- */

/* The units of a progressive and of an MBAFF clip through the decoder's client and model into the
 * scaler's, set up as the decoder component task sets them up (the decoder laid out for the
 * padded height, the scaler reading its buffers in place): each frame equals ffmpeg's decode of
 * the clip scaled by ffmpeg, the MBAFF pictures field by field around the middle padding. */
TEST_F(Scaler, DecoderFramesScaledAsFfmpegDecodesAndScales)
{
    const int w = 320, h = 240, ow = 720, oh = 576, mp = 48;
    const int ph = h + top_padding(h); /* the component task's padded height */
    for (tsclip::VideoMode mode : {tsclip::VideoMode::Progressive, tsclip::VideoMode::Mbaff}) {
        const bool mbaff = mode == tsclip::VideoMode::Mbaff;
        SCOPED_TRACE(mbaff ? "mbaff" : "progressive");
        tsclip::ClipOptions o;
        o.seconds = 0.4;
        o.width = w;
        o.height = h;
        o.mode = mode;
        auto src = decode_nv12(o);
        ASSERT_GE(src.size(), 8u);
        const std::string tag = mbaff ? "chain_mbaff" : "chain_prog";
        std::vector<std::vector<uint8_t>> want, want1;
        if (!mbaff) {
            want = ffmpeg_scale(src, w, h, ow, oh, tag);
        } else {
            ffmpeg_scale_fields(src, w, h, ow, oh, tag, &want, &want1);
        }
        ASSERT_EQ(want.size(), src.size());
        auto units = es_units::Cut(tsclip::MakeClip(g_dir, o), tsclip::kVideoPid, 1, 1 << 20);
        ASSERT_FALSE(units.empty());

        viddec_init_params_t vp{};
        vp.width = w;
        vp.height = ph;
        vp.frame_rate = 2500;
        vp.num_inp_bufs = 8;
        vp.num_out_bufs = 6;
        vp.inp_buf_size = 1 << 19;
        viddec_omx_comp_t *vd = viddec_omx_comp_init(&vp);
        ASSERT_NE(vd, nullptr);
        ASSERT_EQ(viddec_alloc_inp_out_bufs(vd), 0);
        uintptr_t vin = 0, vout = 0;
        viddec_get_inp_out_bufq_hndls(vd, &vin, &vout);
        viddec_out_buf_info_t info;
        int stride = 0;
        viddec_get_output_buf_info(vd, &info, &stride);

        spotd_squeeze_q_t queue;
        scalar_init_params_t sp{};
        sp.in_width = w;
        sp.in_frame_height = ph;
        sp.top_padding = top_padding(h);
        sp.in_stride = stride;
        sp.out_width = ow;
        sp.out_height = oh;
        sp.out_stride = 2 * w;
        sp.num_in_bufs = info.num_bufs;
        sp.num_out_bufs = 4;
        sp.in_buf_size = info.buf_size;
        sp.out_buf_size = w * ph * 2;
        sp.frame_rate = 2500;
        sp.squeeze_enabled = 1;
        sp.squeeze_q = &queue;
        scalar_omx_comp_t *sc = scalar_omx_comp_init(&sp);
        ASSERT_NE(sc, nullptr);
        scalar_dec_buf_info_t sinfo{info.num_bufs, info.buf_size, info.hdrs};
        ASSERT_EQ(scalar_alloc_inp_out_bufs(sc, &sinfo, vout), 0);
        uintptr_t sin = 0, sout = 0;
        scalar_get_inp_out_bufq_hndls(sc, &sin, &sout);
        ASSERT_EQ(viddec_start(vd), 0);
        ASSERT_EQ(scalar_start(sc), 0);

        /* the TS parse's feeding and the component task's steps; the renderer empties the output */
        std::vector<OutFrame> out;
        size_t next = 0;
        bool marker = false;
        const uint64_t deadline = tvo_monotonic_ms() + 120000;
        while ((out.empty() || !out.back().data.empty()) && tvo_monotonic_ms() < deadline) {
            es_units::Feed(vin, units, &next, &marker);
            spotd_buf_t b;
            int eos_fed = 0;
            viddec_omx_comp_process(vd, &eos_fed);
            scalar_omx_comp_process(sc);
            while (spotd_bufq_get_filled_buf(sout, &b) == 0) {
                OutFrame f;
                f.data.assign(b.data, b.data + b.filled_len);
                f.time_ms = b.time_ms;
                out.push_back(f);
                spotd_bufq_put_empty_buf(sout, &b);
            }
            usleep(1000); /* the task's poll */
        }
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(out.back().data.empty()) << "the end-of-stream marker";
        ASSERT_EQ(out.size(), src.size() + 1);
        const size_t line = 2 * ow;
        const uint32_t t0 = units.front().pts_ms;
        for (size_t k = 0; k + 1 < out.size(); k++) {
            const OutFrame &f = out[k];
            ASSERT_EQ(f.data.size(), line * (oh + mp));
            const size_t i = (size_t)((uint32_t)f.time_ms - t0 + 20) / 40; /* the picture's place in display order */
            ASSERT_LT(i, src.size());
            SCOPED_TRACE("frame " + std::to_string(i));
            if (!mbaff) {
                EXPECT_GE(psnr(f.data.data(), want[i].data(), want[i].size()), kMinPsnr);
            } else {
                const size_t fl = (size_t)oh / 2;
                EXPECT_GE(psnr(f.data.data(), want[i].data(), fl * line), kMinPsnr) << "first field from line 0";
                EXPECT_GE(psnr(f.data.data() + (fl + mp) * line, want1[i].data(), fl * line), kMinPsnr)
                    << "second field after the middle padding";
            }
        }
        scalar_set_idle(sc);
        viddec_set_idle(vd);
        scalar_deinit(sc);
        viddec_deinit(vd);
        scalar_free_handle(sc);
        viddec_free_handle(vd);
    }
}

/* ---- the squeeze sequence ---- */

struct SqueezeRig {
    spotd_squeeze_q_t q;
    std::vector<std::pair<int, int>> applied;
    int ahead = 0;
    ScalarSqueeze sq;
    static ScalarSqueeze::Settings settings(spotd_squeeze_q_t *q)
    {
        ScalarSqueeze::Settings s;
        s.out_width = 1920;
        s.out_height = 1080;
        s.top_padding = 52;
        s.frame_rate = 2500;
        s.enabled = 1;
        s.queue = q;
        return s;
    }
    SqueezeRig()
        : sq(settings(&q), [this](int w, int h) { applied.emplace_back(w, h); return 0; }, [this] { return ahead; })
    {
    }
    /* "play_dve" as the main task puts it, from milliseconds at 25 frames/s */
    void Dve(int offset_ms, int duration_ms, int height, const char *primary = "ad1")
    {
        DynamicSqueezeMsgParams p;
        p.kind = SQUEEZE_MSG_DVE;
        p.offset = 2500 * offset_ms / 100000;
        p.duration = duration_ms * 2500 / 100000;
        p.crop.target_height = height;
        p.crop.target_width = 1600;
        p.crop.x = 160;
        p.crop.y = 90;
        p.cookie = "dve7";
        p.primary_cookie = primary;
        p.asset_id = "logo_a";
        q.PutMsg(p);
    }
    void Sof(const char *cookie)
    {
        DynamicSqueezeMsgParams p;
        p.kind = SQUEEZE_MSG_START_OF_FILE;
        p.cookie = cookie;
        q.PutMsg(p);
    }
};

class Squeeze : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tvo_log_init(), 0); }
    void SetUp() override { overlayd_.open(); }
    void TearDown() override { overlayd_.close(); }
    Reader overlayd_{SPOTD_OVERLAYD_QUEUE, 16, 512};
};

/* "play_dve" at 25 frames/s, offset 2000 ms, duration 5000 ms: frames 50 to 174 squeezed, 175
 * restored (its record still applied), 176 on without a record; the overlay sequence with
 * durms 5000 starting when frame 50 is on screen. */
TEST_F(Squeeze, DveSqueezesFrames50To174AndRestoresAt175)
{
    SqueezeRig r;
    r.Sof("ad1");
    r.Dve(2000, 5000, 900);
    r.ahead = 16; /* (16 - 6) frames ahead: on screen 400 ms from now */
    struct Row {
        int from, to, active, width, height, frame_height;
    };
    const Row table[] = {
        {1, 49, 0, 1920, 1080, 1132},
        {50, 174, 1, 1600, 900, 943},
        {175, 175, 1, 1920, 1080, 1132},
        {176, 200, 0, 1920, 1080, 1132},
    };
    struct timeval before, after;
    for (const Row &row : table) {
        for (int n = row.from; n <= row.to; n++) {
            if (n == 50)
                gettimeofday(&before, nullptr);
            r.sq.OnFrame(n);
            if (n == 50)
                gettimeofday(&after, nullptr);
            spotd_squeeze_rec_t rec = r.sq.TakeRecord();
            ASSERT_EQ(rec.active, row.active) << n;
            if (rec.active) {
                EXPECT_EQ(rec.width, row.width) << n;
                EXPECT_EQ(rec.height, row.height) << n;
                EXPECT_EQ(rec.frame_height, row.frame_height) << n;
                EXPECT_EQ(rec.middle_padding, row.frame_height - row.height) << n;
                EXPECT_EQ(rec.x, n == 175 ? 0 : 160) << n;
            }
        }
    }
    ASSERT_EQ(r.applied.size(), 126u);
    EXPECT_EQ(r.applied.front(), std::make_pair(1600, 943));
    EXPECT_EQ(r.applied.back(), std::make_pair(1920, 1132));

    std::string m = overlayd_.next();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), '\0');
    long sec, usec;
    char tail[8];
    ASSERT_EQ(sscanf(m.c_str(), "action=seq_start, assetid=logo_a, durms=5000, seq_id=DVE_dve7, start_time=%ld.%ld%1s",
                     &sec, &usec, tail),
              2)
        << m;
    int64_t t = (int64_t)sec * 1000000 + usec;
    EXPECT_GE(t, (int64_t)before.tv_sec * 1000000 + before.tv_usec + 400000);
    EXPECT_LE(t, (int64_t)after.tv_sec * 1000000 + after.tv_usec + 400000);
    EXPECT_EQ(overlayd_.held(), 0);
}

/* A height outside the table is refused, logged, and the DVE's overlay sequence still goes. */
TEST_F(Squeeze, Height600RefusedSequenceStillSent)
{
    SqueezeRig r;
    TvoLogCapture log(SCALAR_LOG_CATEGORY);
    r.Sof("ad1");
    r.Dve(0, 1000, 600);
    for (int n = 1; n <= 30; n++) {
        r.sq.OnFrame(n);
        EXPECT_EQ(r.sq.TakeRecord().active, 0) << n;
    }
    EXPECT_TRUE(r.applied.empty());
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "Squeeze height=600 is not suppported. Please check config on cloud."));
    std::string m = overlayd_.next();
    EXPECT_EQ(m.rfind("action=seq_start, assetid=logo_a, durms=1000, seq_id=DVE_dve7, start_time=", 0), 0u) << m;
}

/* "play_stopi" during a squeeze: the frame that takes it is still squeezed, the next is full. */
TEST_F(Squeeze, StopRestoresOnTheFrameAfter)
{
    SqueezeRig r;
    r.Sof("ad1");
    r.Dve(0, 4000, 576);
    for (int n = 1; n <= 10; n++) {
        r.sq.OnFrame(n);
        ASSERT_EQ(r.sq.TakeRecord().height, 576) << n;
    }
    DynamicSqueezeMsgParams stop;
    stop.kind = SQUEEZE_MSG_STOP;
    r.q.PutMsg(stop);
    r.sq.OnFrame(11);
    EXPECT_EQ(r.sq.TakeRecord().height, 576);
    r.sq.OnFrame(12);
    spotd_squeeze_rec_t rec = r.sq.TakeRecord();
    EXPECT_EQ(rec.active, 1);
    EXPECT_EQ(rec.height, 1080);
    r.sq.OnFrame(13);
    EXPECT_EQ(r.sq.TakeRecord().active, 0);
}

} // namespace
