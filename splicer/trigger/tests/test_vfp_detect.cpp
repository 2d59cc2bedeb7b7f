/* Video fingerprint verification: block means of ffmpeg's pictures against numpy's, the answer
 * for frames that arrive k frames late, the signature files it takes and refuses, the shifts it
 * compares, and frame notices that name memory nobody declared. */
#include "afp_test_support.h"
#include "trigger_task.h"
#include "tvo_log_capture.h"
#include "vfp_detect.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

using afp_test::TempDir;

namespace {

const std::string kScriptDir = AFP_TEST_SCRIPT_DIR;

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void put_le32(std::string &s, int32_t v)
{
    for (int i = 0; i < 4; i++)
        s.push_back((char)(((uint32_t)v >> (8 * i)) & 0xff));
}

/* A signature file whose blocks all hold 100. */
struct SigFile {
    int duration_ms = 1000;
    int fps = 25;
    int num_keys = 3;
    int cut = 0; /* bytes left out at the end */
};

void write_sig(const std::string &path, const SigFile &s, int ffp_size)
{
    std::string d;
    put_le32(d, s.duration_ms);
    put_le32(d, s.fps);
    const int n = s.duration_ms * s.fps / 1000;
    for (int k = 0; k < n; k++)
        d.append((size_t)ffp_size, (char)100);
    put_le32(d, s.num_keys);
    for (int k = 0; k < s.num_keys; k++)
        put_le32(d, k);
    d.resize(d.size() - (size_t)s.cut);
    std::ofstream(path, std::ios::binary) << d;
}

/* The task on the system's queue names, answering on a detection queue the test reads. */
class VfpTask : public ::testing::Test {
protected:
    static constexpr int kFps = 25;
    TempDir dir;
    mqd_t answers = (mqd_t)-1;
    void *vfp = nullptr;
    vfp_geometry geo{};

    void SetUp() override
    {
        ASSERT_EQ(tvo_log_init(), 0);
        mq_unlink(TRIGGER_FPDETECT_QUEUE);
        struct mq_attr a = {};
        a.mq_maxmsg = 10;
        a.mq_msgsize = TRIGGER_QUEUE_MSG_LEN;
        answers = mq_open(TRIGGER_FPDETECT_QUEUE, O_RDONLY | O_CREAT, 0600, &a);
        ASSERT_NE(answers, (mqd_t)-1);
    }
    void TearDown() override
    {
        if (vfp) {
            destruct_vfp_handle(vfp);
            EXPECT_EQ(mq_unlink(VFP_VERIFY_QUEUE), 0);
        }
        mq_close(answers);
        mq_unlink(TRIGGER_FPDETECT_QUEUE);
    }
    void Start(int w, int h, const char *fmt, int cache_width = 16)
    {
        ASSERT_EQ(init_vsig_module(&geo, w, h, cache_width, fmt), 0);
        ASSERT_EQ(vfp_detect_init(w, h, cache_width, fmt, kFps, VFP_VERIFY_QUEUE, TRIGGER_FPDETECT_QUEUE, &vfp), 0);
        ASSERT_TRUE(is_thread_alive(vfp));
    }
    static void Send(const std::string &text)
    {
        const mqd_t q = mq_open(VFP_VERIFY_QUEUE, O_WRONLY);
        ASSERT_NE(q, (mqd_t)-1);
        ASSERT_EQ(mq_send(q, text.c_str(), text.size() + 1, 0), 0);
        mq_close(q);
    }
    /* The next answer, waiting for it (empty after 10 s without one). */
    std::string Answer()
    {
        std::vector<char> buf(TRIGGER_QUEUE_MSG_LEN + 1, 0);
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        t.tv_sec += 10;
        const ssize_t n = mq_timedreceive(answers, buf.data(), TRIGGER_QUEUE_MSG_LEN, nullptr, &t);
        return n > 0 ? std::string(buf.data()) : std::string();
    }
    std::string Verify(const std::string &id, long sec, long nsec)
    {
        Send("verify_trigger " + id + " " + std::to_string(sec) + " " + std::to_string(nsec));
        return Answer();
    }
    void Register(const std::vector<std::string> &ids)
    {
        std::string m = "fp_register_signatures " + dir.path() + " " + std::to_string(ids.size());
        for (const std::string &id : ids)
            m += " " + id + " 1";
        Send(m);
    }
};

/* Frames of uniform luma on a small picture (2 x 2 blocks): frame v holds value v everywhere. */
class VfpUniform : public VfpTask {
protected:
    static constexpr int kW = 96, kH = 80;
    static constexpr size_t kFrameBytes = kW * kH * 3 / 2;
    std::vector<uint8_t> pool = std::vector<uint8_t>(256 * kFrameBytes);
    static constexpr long kT0 = 5000; /* seconds of the first live frame */

    void SetUp() override
    {
        VfpTask::SetUp();
        for (int v = 0; v < 256; v++)
            memset(&pool[(size_t)v * kFrameBytes], v, kFrameBytes);
        ASSERT_EQ(vfp_frame_area_declare(pool.data(), pool.size()), 0);
        Start(kW, kH, "nv12");
    }
    void TearDown() override
    {
        VfpTask::TearDown();
        vfp_frame_area_withdraw(pool.data());
    }
    const uint8_t *Frame(int v) const { return &pool[(size_t)v * kFrameBytes]; }
    static long Nsec(int i) { return (long)(i % kFps) * 40000000L; }
    static long Sec(int i) { return kT0 + i / kFps; }
    /* Live frame i of the given values, stamped 40 ms apart. */
    void Feed(const std::vector<int> &values)
    {
        for (size_t i = 0; i < values.size(); i++)
            ASSERT_EQ(vfp_new_frame_send(Frame(values[i]), Sec((int)i), Nsec((int)i)), 0);
    }
};

TEST(VfpGeometry, RefusedSettingsNameTheirKey)
{
    ASSERT_EQ(tvo_log_init(), 0);
    struct Case {
        int w, h, cache, fps;
        const char *fmt;
        const char *line;
    } cases[] = {
        {720, 576, 0, 25, "nv12", "cache_width is 0"},
        {720, 576, -64, 25, "yuyv422", "cache_width is -64"},
        {720, 576, 64, 0, "nv12", "fps is 0"},
        {720, 576, 64, 25, "YUV420SP", "Let me tell you a secret. I am color blind!\n"},
        {80, 576, 64, 25, "nv12", "has no room for a block"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TvoLogCapture log(VFP_LOG_CAT);
        void *h = &h;
        EXPECT_EQ(vfp_detect_init(c.w, c.h, c.cache, c.fmt, c.fps, VFP_VERIFY_QUEUE, TRIGGER_FPDETECT_QUEUE, &h), -1);
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(log.Has(200, c.line));
        EXPECT_TRUE(log.Has(200, "Initialization of Video Signature module failed!\n"));
    }
}

/* The trigger settings' vfp_log_threshold: a priority name sets the category's threshold. */
TEST(VfpLog, ThresholdSetsTheCategoryPriority)
{
    ASSERT_EQ(tvo_log_init(), 0);
    log4c_category_t *cat = log4c_category_get(VFP_LOG_CAT);
    const int before = log4c_category_get_priority(cat);
    const struct {
        const char *name;
        int expect;
    } cases[] = {{"", before}, {"no such priority", before}, {"ERROR", 300}, {"DEBUG", 700}};
    for (const auto &c : cases) {
        log4c_category_set_priority(cat, before);
        EXPECT_EQ(vfp_log_init(c.name), 0);
        EXPECT_EQ(log4c_category_get_priority(cat), c.expect) << c.name;
    }
    log4c_category_set_priority(cat, before);
}

TEST(VfpGeometry, DerivedValues)
{
    vfp_geometry g;
    ASSERT_EQ(init_vsig_module(&g, 720, 576, 720, "nv12"), 0);
    EXPECT_EQ(g.pitch, 720);
    EXPECT_EQ(g.frame_size, 622080);
    EXPECT_EQ(g.roi_offset, 40 + 32 * 720);
    EXPECT_EQ(g.ffp_size, 5120);
    ASSERT_EQ(init_vsig_module(&g, 1920, 1080, 2048, "uyvy422"), 0);
    EXPECT_EQ(g.pitch, 4096);
    EXPECT_EQ(g.frame_size, 1920 * 1080 * 2);
    EXPECT_EQ(g.roi_offset, 80 + 32 * 4096);
    EXPECT_EQ(g.ffp_size, 230 * 127);
}

/* ffmpeg's pictures in the three formats, lines padded or not: the kernel's fingerprint is
 * numpy's, and, as the pictures share their luma, the same in every format. */
TEST(VfpFingerprint, BlockMeansEqualNumpys)
{
    TempDir dir;
    const int w = 720, h = 576;
    const char *sources[] = {"testsrc2=s=720x576:r=25,noise=alls=30:allf=t",
                             /* every luma value, so both clamps are taken */
                             "nullsrc=s=720x576:r=25,geq=lum='mod(X*7+Y*13+N*5,256)':cb=128:cr=128"};
    for (const char *src : sources) {
        std::vector<uint8_t> first_ffp;
        for (const char *fmt : {"nv12", "yuyv422", "uyvy422"}) {
            SCOPED_TRACE(std::string(src) + " " + fmt);
            const std::string raw = dir.file(std::string(fmt) + ".raw"), ref = dir.file(std::string(fmt) + ".ffp");
            ASSERT_EQ(afp_test::run("ffmpeg -v error -y -f lavfi -i \"" + std::string(src) + "\" -frames:v 2 -pix_fmt " +
                                    fmt + " -f rawvideo " + raw),
                      0);
            ASSERT_EQ(afp_test::run("/usr/bin/python3 " + kScriptDir + "/vfp_block_means.py ffp " + raw + " " + fmt +
                                    " 720 576 " + ref),
                      0);
            const std::vector<uint8_t> pics = read_file(raw), expect = read_file(ref);
            for (int cache : {16, 1024}) {
                vfp_geometry g;
                ASSERT_EQ(init_vsig_module(&g, w, h, cache, fmt), 0);
                const size_t line = (size_t)w * g.bytes_per_pixel, pic = pics.size() / 2;
                ASSERT_EQ(expect.size(), 2u * g.ffp_size);
                for (int i = 0; i < 2; i++) {
                    /* the picture's lines at the pitch (the chroma plane is not read) */
                    std::vector<uint8_t> frame((size_t)g.pitch * h * 2, 0xee);
                    for (int y = 0; y < h; y++)
                        memcpy(&frame[(size_t)y * g.pitch], &pics[i * pic + y * line], line);
                    ASSERT_LE(g.read_end, g.frame_extent);
                    ASSERT_LE(g.frame_extent, frame.size());
                    std::vector<uint8_t> ffp((size_t)g.ffp_size);
                    vfp_fingerprint(&g, frame.data(), ffp.data());
                    EXPECT_TRUE(std::equal(ffp.begin(), ffp.end(), expect.begin() + (long)i * g.ffp_size))
                        << "picture " << i << " pitch " << g.pitch;
                    if (i == 0 && first_ffp.empty()) {
                        first_ffp = ffp;
                    } else if (i == 0) {
                        EXPECT_EQ(ffp, first_ffp);
                    }
                }
            }
        }
    }
}

/* A clip whose promo part starts at frame 20; the claim places the start k frames earlier
 * (k > 0: the promo is late): the answer is k frames of 40 ms. The signature comes from numpy,
 * the live fingerprints from the task's kernel. */
TEST_F(VfpTask, FramesKLateAnswerKTimes40Ms)
{
    /* 21 x 12 blocks: fingerprints of 252 bytes, compared 16 bytes at a time and 12 one by one */
    const int w = 248, h = 160, frames = 70, start = 20;
    const std::string raw = dir.file("clip.raw");
    ASSERT_EQ(afp_test::run("ffmpeg -v error -y -f lavfi -i \"testsrc2=s=248x160:r=25,noise=alls=40:allf=t\" "
                            "-frames:v " + std::to_string(frames) + " -pix_fmt nv12 -f rawvideo " + raw),
              0);
    ASSERT_EQ(afp_test::run("/usr/bin/python3 " + kScriptDir + "/vfp_block_means.py sig " + raw + " nv12 248 160 " +
                            dir.file("PROMO_VID.dat") + " " + std::to_string(start) + " 2000 25"),
              0);
    std::vector<uint8_t> clip = read_file(raw);
    ASSERT_EQ(clip.size(), (size_t)frames * w * h * 3 / 2);
    ASSERT_EQ(vfp_frame_area_declare(clip.data(), clip.size()), 0);
    Start(w, h, "nv12", 8); /* lines of 248 bytes, as ffmpeg writes them */
    Register({"PROMO"});
    const long t0 = 7000;
    for (int i = 0; i < frames; i++)
        ASSERT_EQ(vfp_new_frame_send(&clip[(size_t)i * w * h * 3 / 2], t0 + i / kFps, (i % kFps) * 40000000L), 0);
    for (int k = -10; k <= 10; k++) {
        const int claim = start - k;
        /* a claim up to half a frame off its frame's stamp still finds that frame */
        const long nsec = (claim % kFps) * 40000000L + (k % 2 ? 15000000L : 0);
        EXPECT_EQ(Verify("PROMO", t0 + claim / kFps, nsec), "vfp_correction 1 " + std::to_string(k * 40))
            << "k = " << k;
    }
    vfp_frame_area_withdraw(clip.data());
}

/* Which files are taken: by the answer to a verification (an empty history answers 0 ms). */
TEST_F(VfpUniform, SignatureFilesTakenOrRefused)
{
    struct Case {
        const char *id;
        SigFile sig;
        bool taken;
        const char *line; /* logged at 300 when refused */
    } cases[] = {
        {"D900", {900}, false, "Current signature (D900) too short for comparison.Discarding.\n"},
        {"D1000", {1000}, true, ""},
        {"D3000", {3000}, true, ""},
        {"D3001", {3001}, false, "Current signature (D3001) too long to fit in the slot.Discarding.\n"},
        {"K30", {1000, 25, 30}, true, ""},
        {"K31", {1000, 25, 31}, false, "more than the 30 a slot holds"},
        {"FPS50", {3000, 50}, false, "Current signature (FPS50) too long to fit in the slot.Discarding.\n"},
        {"FPS20", {1000, 20}, false, "Current signature (FPS20) too short for comparison.Discarding.\n"},
        {"SHORT", {1000, 25, 0, 5}, false, "Could read only 3 FfpBytes from frame #24 (Expected 4 FfpBytes)."},
        {"NOFILE", {}, false, "Failed to open video signature file "},
    };
    std::vector<std::string> ids;
    for (const Case &c : cases) {
        if (strcmp(c.id, "NOFILE") != 0)
            write_sig(dir.file(std::string(c.id) + "_VID.dat"), c.sig, geo.ffp_size);
        ids.push_back(c.id);
    }
    ids.push_back("D1000"); /* twice: the second is refused */
    TvoLogCapture log(VFP_LOG_CAT);
    Register(ids);
    EXPECT_EQ(Verify("NEVER_REGISTERED", 1, 0), "404");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Verify(c.id, Sec(0), 0), c.taken ? "vfp_correction 1 0" : "404");
        if (!c.taken) {
            EXPECT_TRUE(log.Has(300, c.line));
        }
    }
    EXPECT_TRUE(log.Has(300, "A signature with same name already present in the database.\n"));
    /* a new registration replaces them all; an unregistration drops them */
    Register({"D3000"});
    EXPECT_EQ(Verify("D1000", Sec(0), 0), "404");
    EXPECT_EQ(Verify("D3000", Sec(0), 0), "vfp_correction 1 0");
    Send("fp_unregister_signatures");
    EXPECT_EQ(Verify("D3000", Sec(0), 0), "404");
}

TEST_F(VfpUniform, The65thSignatureIsRefused)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 65; i++) {
        ids.push_back("S" + std::to_string(i));
        write_sig(dir.file(ids.back() + "_VID.dat"), SigFile{}, geo.ffp_size);
    }
    TvoLogCapture log(VFP_LOG_CAT);
    Register(ids);
    EXPECT_EQ(Verify("S63", Sec(0), 0), "vfp_correction 1 0");
    EXPECT_EQ(Verify("S64", Sec(0), 0), "404");
    EXPECT_TRUE(log.Has(300, "Database is already full!\n"));
}

/* The live history against a signature of blocks of 100: which shift wins. Frame i of the
 * history is stamped Sec(i), Nsec(i); the claim names the stamp of frame `claim`. */
TEST_F(VfpUniform, WinningShift)
{
    write_sig(dir.file("P_VID.dat"), SigFile{}, geo.ffp_size);
    const int probes[] = {0, 1, 2, 3, 5, 8, 13, 21};
    /* 60 frames of 150, with 100 where the signature's probed frames lie at the given shifts */
    auto history = [&](int claim, std::vector<int> shifts) {
        std::vector<int> v(60, 150);
        for (int s : shifts)
            for (int k : probes)
                v[(size_t)(claim + s + k)] = 100;
        return v;
    };
    struct Case {
        const char *name;
        std::vector<int> live;
        int claim;
        const char *answer;
    } cases[] = {
        {"empty history: no shift can be compared", {}, 20, "vfp_correction 1 0"},
        {"equal distances at -2 and +3: the earlier shift", history(20, {-2, 3}), 20, "vfp_correction 1 -80"},
        {"the promo 7 frames late", history(20, {7}), 20, "vfp_correction 1 280"},
        {"the promo 10 frames early", history(20, {-10}), 20, "vfp_correction 1 -400"},
        /* the claim 9 frames before the newest frame: only shifts up to -13 would be held */
        {"no shift has its frames yet", history(20, {-10}), 50, "vfp_correction 1 0"},
        /* frames up to claim + 23 are held: shift +4 would match 7 of its 8 frames, but its
         * last lies past the newest frame; of the shifts held, -4, -1, 1 and 2 match 3 */
        {"shifts past the newest frame are not compared", [] {
             std::vector<int> v(44, 150);
             for (int i : {24, 25, 26, 27, 29, 32, 37})
                 v[(size_t)i] = 100;
             return v;
         }(), 20, "vfp_correction 1 -160"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        /* a fresh task: each case starts on an empty history */
        destruct_vfp_handle(vfp);
        vfp = nullptr;
        Start(kW, kH, "nv12");
        Register({"P"});
        Feed(c.live);
        EXPECT_EQ(Verify("P", Sec(c.claim), Nsec(c.claim)), c.answer);
    }
}

/* Which live frame a claimed time names, told by the answer: the promo's frames (blocks of 100)
 * start at frame `promo`; the answer is (promo - matched frame) x 40 ms, and 0 without a match. */
TEST_F(VfpUniform, ClaimMatchesTheFrameStampedNearest)
{
    write_sig(dir.file("P_VID.dat"), SigFile{}, geo.ffp_size);
    struct Case {
        const char *name;
        int promo;
        int late_ms;  /* frames from 21 on are stamped this much later than 40 ms apart */
        int claim_ms; /* after frame 20's stamp */
        const char *answer;
    } cases[] = {
        {"on frame 20's stamp", 20, 0, 0, "vfp_correction 1 0"},
        {"half a frame after it", 20, 0, 20, "vfp_correction 1 0"},
        {"past half a frame: frame 21", 20, 0, 21, "vfp_correction 1 -40"},
        /* as near to frame 19, which is scanned first */
        {"half a frame before frame 20", 20, 0, -20, "vfp_correction 1 40"},
        /* frame 20 at 22 ms, frame 21 at 23 ms: the nearer, earlier one */
        {"between stamps 45 ms apart", 21, 5, 22, "vfp_correction 1 40"},
        {"before every frame", 20, 0, -1000, "vfp_correction 1 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        destruct_vfp_handle(vfp);
        vfp = nullptr;
        Start(kW, kH, "nv12");
        Register({"P"});
        for (int i = 0; i < 60; i++) {
            const bool in_promo = i >= c.promo && i - c.promo <= 21;
            const long ms = kT0 * 1000L + i * 40L + (i >= 21 ? c.late_ms : 0);
            ASSERT_EQ(vfp_new_frame_send(Frame(in_promo ? 100 : 150), ms / 1000, ms % 1000 * 1000000L), 0);
        }
        const long claim = kT0 * 1000L + 20 * 40L + c.claim_ms;
        EXPECT_EQ(Verify("P", claim / 1000, claim % 1000 * 1000000L), c.answer);
    }
}

/* Notices of an earlier run name memory of that run: the queue starts empty, and only this
 * process's user and group may post on it. */
TEST_F(VfpUniform, FreshQueueOfTheProcessOwn)
{
    write_sig(dir.file("P_VID.dat"), SigFile{}, geo.ffp_size);
    destruct_vfp_handle(vfp);
    vfp = nullptr;
    /* 30 frames of 100 left on the queue: taken, the claim at frame 9 would answer -360 ms */
    struct mq_attr a = {};
    a.mq_maxmsg = 64;
    a.mq_msgsize = VFP_MSG_LEN;
    mq_unlink(VFP_VERIFY_QUEUE);
    const mqd_t old = mq_open(VFP_VERIFY_QUEUE, O_WRONLY | O_CREAT | O_NONBLOCK, 0666, &a);
    ASSERT_NE(old, (mqd_t)-1);
    char text[96];
    for (int i = 0; i < 30; i++) {
        const int n = vfp_new_frame_format(text, sizeof text, Frame(100), Sec(i), Nsec(i));
        ASSERT_EQ(mq_send(old, text, (size_t)n, 0), 0);
    }
    mq_close(old);
    Start(kW, kH, "nv12");
    Register({"P"});
    EXPECT_EQ(Verify("P", Sec(9), Nsec(9)), "vfp_correction 1 0");
    Feed(std::vector<int>(30, 100));
    EXPECT_EQ(Verify("P", Sec(9), Nsec(9)), "vfp_correction 1 -360");
    const mqd_t q = mq_open(VFP_VERIFY_QUEUE, O_WRONLY);
    ASSERT_NE(q, (mqd_t)-1);
    struct stat st;
    ASSERT_EQ(fstat((int)q, &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask);
    EXPECT_EQ(st.st_mode & 0007, 0u);
    mq_close(q);
}

/* Notices naming memory outside the declared areas are dropped unread: the same frames sent
 * right give the -80 ms answer, sent wrong leave the history empty (0 ms). */
TEST_F(VfpUniform, NoticesOutsideDeclaredAreasAreDropped)
{
    write_sig(dir.file("P_VID.dat"), SigFile{}, geo.ffp_size);
    std::vector<uint8_t> undeclared(kFrameBytes, 100);
    const uintptr_t base = (uintptr_t)pool.data();
    if (sizeof(void *) == 8) {
        ASSERT_GT(base, (uintptr_t)UINT32_MAX) << "the area should lie above 4 GiB to show full-width addresses";
    }
    char hex[40];
    auto notice = [&](const std::string &addr, int i) {
        return "new_frame_in_frameQ " + addr + " " + std::to_string(Sec(i)) + " " + std::to_string(Nsec(i));
    };
    auto at = [&](uintptr_t a) {
        snprintf(hex, sizeof hex, "%" PRIxPTR, a);
        return std::string(hex);
    };
    const std::vector<std::string> forged = {
        at((uintptr_t)undeclared.data()),
        at(base + pool.size() - kFrameBytes / 2), /* runs past the area's end */
        at(base - 1),
        at(base & 0xffffffffu),       /* cut to 32 bits */
        "1" + at(base) + "0000000000", /* past 64 bits */
        "0x10",
        "zz",
        "",
    };
    TvoLogCapture log(VFP_LOG_CAT);
    for (int round = 0; round < 2; round++) {
        destruct_vfp_handle(vfp);
        vfp = nullptr;
        Start(kW, kH, "nv12");
        Register({"P"});
        std::vector<int> v(60, 150);
        for (int s : {-2, 3})
            for (int k : {0, 1, 2, 3, 5, 8, 13, 21})
                v[(size_t)(20 + s + k)] = 100;
        for (size_t i = 0; i < v.size(); i++)
            Send(round == 0 ? notice(forged[i % forged.size()], (int)i)
                            : notice(at((uintptr_t)Frame(v[i])), (int)i));
        EXPECT_EQ(Verify("P", Sec(20), Nsec(20)), round == 0 ? "vfp_correction 1 0" : "vfp_correction 1 -80");
    }
    auto dropped = [&] {
        int n = 0;
        for (const auto &l : log.Lines())
            n += l.first == 300 && l.second.find("Dropping frame notice outside") != std::string::npos;
        return n;
    };
    EXPECT_EQ(dropped(), 60);
    /* once withdrawn, the area's frames are not read */
    vfp_frame_area_withdraw(pool.data());
    Send(notice(at((uintptr_t)Frame(100)), 0));
    EXPECT_NE(Verify("P", Sec(20), Nsec(20)), "");
    EXPECT_EQ(dropped(), 61);
    ASSERT_EQ(vfp_frame_area_declare(pool.data(), pool.size()), 0);
}

} // namespace
