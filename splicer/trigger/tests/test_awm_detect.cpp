/* The watermark task: kissfft's int32_t build against numpy, the vote, presence found with the
 * promo's seed only, and the task on its queue (the samples a request takes, notices outside
 * the announced areas, notices of an earlier run, notices during a test). */
#include "afp_test_support.h"
#include "aud_history.h"
#include "awm_detect.h"
#include "awm_pattern.h"
#include "trigger_task.h"
#include "trigger_verify.h"

#include <gtest/gtest.h>
#include <kiss_fftr.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mqueue.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace afp_test;

namespace {

constexpr int kN = 8192;

/* kissfft's int32_t real FFT scales every stage: its forward result is numpy's rfft / N. */
TEST(KissfftInt32, MatchesNumpyAt8192PointsUnderItsScaling)
{
    TempDir dir;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> d(-(1 << 24), 1 << 24);
    std::vector<kiss_fft_scalar> x(kN);
    for (auto &v : x)
        v = d(rng);
    x[100] = 1 << 30; /* a peak near full scale */
    {
        std::ofstream f(dir.file("x.txt"));
        for (auto v : x)
            f << v << "\n";
    }
    const std::string py = "import numpy as np\n"
                           "x = np.loadtxt('" + dir.file("x.txt") + "')\n"
                           "X = np.fft.rfft(x) / 8192\n"
                           "np.savetxt('" + dir.file("X.txt") + "', np.column_stack([X.real, X.imag]), fmt='%.6f')\n";
    {
        std::ofstream f(dir.file("fft.py"));
        f << py;
    }
    /* Debian's python3, which has numpy (a python3 found first on PATH may not) */
    ASSERT_EQ(run("/usr/bin/python3 '" + dir.file("fft.py") + "'"), 0);
    kiss_fftr_cfg cfg = kiss_fftr_alloc(kN, 0, nullptr, nullptr);
    ASSERT_TRUE(cfg);
    std::vector<kiss_fft_cpx> out(kN / 2 + 1);
    kiss_fftr(cfg, x.data(), out.data());
    kiss_fftr_free(cfg);
    std::ifstream f(dir.file("X.txt"));
    double worst = 0, peak = 0;
    for (int k = 0; k <= kN / 2; k++) {
        double re, im;
        ASSERT_TRUE(f >> re >> im) << k;
        worst = std::max(worst, std::hypot(out[k].r - re, out[k].i - im));
        peak = std::max(peak, std::hypot(re, im));
    }
    /* rounding in each of the 13 stages: a few units, against values up to 2^17 */
    EXPECT_LT(worst, 8.0);
    EXPECT_GT(peak, 100000.0);
}

TEST(AwmVote, PositionsWithinThreeOfAnEarlierOneCount)
{
    struct Case {
        const char *name;
        std::vector<int> pos;
        int present;
    } cases[] = {
        {"the worked example: 100 counts 5", {100, 102, 5000, 99, 98, 3000, 101, 7000, 0}, 1},
        {"4 of 9 is enough", {7, 8000, 9, 5, 6, 3000, 1000, 5000, 6000}, 1},
        {"3 of 9 is not", {7, 8000, 9, 5, 2000, 3000, 1000, 5000, 6000}, 0},
        {"4 away is another position", {100, 104, 108, 112, 116, 120, 124, 128, 132}, 0},
        {"counted by the first key from p - 3 up", {10, 16, 16, 16, 13, 0, 2000, 4000, 5000}, 0},
        {"no windows", {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(awm_vote(c.pos.data(), (int)c.pos.size()), c.present);
    }
}

/* The monitored mono audio of the fingerprint tests' promo, and the watermark inserted into it. */
class AwmPresence : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        Wav w;
        ok_ = make_test_audio(dir_->path()) && read_wav(dir_->file("programme.wav"), w) && w.channels == 2;
        for (size_t i = 0; ok_ && i < w.frames(); i++)
            mono_.push_back((int16_t)((w.samples[2 * i] >> 1) + (w.samples[2 * i + 1] >> 1)));
        generate_residual_params rp{2048, 48000, 1024};
        ok_ = ok_ && generate_residual_init(&rp) == 0 && detect_wm_presence_init() == 0;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    /* audio from `start` with the pattern of `seed` added at `gain` (0: none), from `phase` of
     * its period (normal level) or from its start (low level) */
    static std::vector<int16_t> marked(int start, int len, uint32_t seed, double gain, bool lowdb, int phase = 0,
                                       double level = 1.0)
    {
        std::vector<int32_t> pat(kAwmLength);
        awm_scrambled_pattern(seed, pat.data(), kAwmLength);
        std::vector<int16_t> out(len);
        for (int i = 0; i < len; i++) {
            const int32_t w = lowdb ? (i < kAwmLength ? pat[i] : 0) : pat[(i + phase) % kAwmPeriod];
            const double v = mono_[start + i] * level + gain * w;
            out[i] = (int16_t)std::max(-32768.0, std::min(32767.0, std::lround(v) * 1.0));
        }
        return out;
    }
    static int normal(const std::vector<int16_t> &a, uint32_t seed)
    {
        std::vector<int16_t> res(a.size());
        generate_residual_audio(a.data(), res.data(), (int)a.size());
        int present = -1;
        EXPECT_EQ(detect_wm_presence(res.data(), (int)res.size(), seed, &present), 9);
        return present;
    }
    static int low(const std::vector<int16_t> &a, uint32_t seed)
    {
        int present = -1;
        EXPECT_EQ(detect_wm_presence_for_lowdb(a.data(), (int)a.size(), seed, &present), 9);
        return present;
    }
    static TempDir *dir_;
    static bool ok_;
    static std::vector<int16_t> mono_;
};
TempDir *AwmPresence::dir_;
bool AwmPresence::ok_;
std::vector<int16_t> AwmPresence::mono_;

constexpr uint32_t kSeed = 0x12345678u;
/* The pattern at 8 units (-72 dBFS) under the promo's speech and music. Louder, the watermark
 * rules the residual and another seed's cross-correlation peak, the same in every window of
 * the periodic insertion, starts to win the vote as well (seen from 4 times this gain). */
constexpr double kGain = 0.001;
/* The promo starts 8 s into the programme. */
constexpr int kPromo = 8 * 48000;

TEST_F(AwmPresence, FoundWithItsSeedOnly)
{
    ASSERT_TRUE(ok_);
    struct Case {
        const char *name;
        int start;
        uint32_t insert_seed, test_seed;
        double gain;
        int phase;
        int present;
    } cases[] = {
        {"its seed", kPromo + 48000, kSeed, kSeed, kGain, 0, 1},
        {"its seed, another phase", kPromo + 96000, kSeed, kSeed, kGain, 3001, 1},
        {"another seed", kPromo + 48000, kSeed, kSeed + 1, kGain, 0, 0},
        {"clean audio", kPromo + 48000, kSeed, kSeed, 0.0, 0, 0},
        {"clean programme", 48000, kSeed, kSeed, 0.0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normal(marked(c.start, 40960, c.insert_seed, c.gain, false, c.phase), c.test_seed), c.present);
    }
}

TEST_F(AwmPresence, LowLevelPromoFoundFromItsStart)
{
    ASSERT_TRUE(ok_);
    struct Case {
        const char *name;
        uint32_t insert_seed, test_seed;
        double gain;
        int present;
    } cases[] = {
        {"its seed", kSeed, kSeed, 0.01, 1},
        {"another seed", kSeed, 99, 0.01, 0},
        {"clean", kSeed, kSeed, 0.0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(low(marked(kPromo, 40960, c.insert_seed, c.gain, true, 0, 0.05), c.test_seed), c.present);
    }
}

/* A measurement: found or not, and the winning votes of 9, after the degradations a promo meets
 * on its way to air. Printed as a table; the undegraded promo must be found. */
TEST_F(AwmPresence, AfterNoiseCodecsAndSpeed)
{
    ASSERT_TRUE(ok_);
    struct Level {
        const char *name;
        bool lowdb;
        double gain, level;
    } levels[] = {{"normal level, gain 0.001", false, kGain, 1.0},
                  {"normal level, gain 0.002", false, 2 * kGain, 1.0},
                  {"low level (audio x 0.05), gain 0.01", true, 0.01, 0.05}};
    const int len = 3 * 48000; /* 3 s of promo; the test reads 40960 from its start */
    struct Deg {
        const char *name;
        double snr_db; /* white noise, 0: none */
        const char *cmd; /* ffmpeg/sox round trip of in.wav to out.wav, null: none */
    } degs[] = {
        {"none", 0, nullptr},
        {"white noise 20 dB", 20, nullptr},
        {"white noise 10 dB", 10, nullptr},
        {"white noise 5 dB", 5, nullptr},
        {"MP2 128 kbit/s", 0, "ffmpeg -v error -y -i in.wav -c:a mp2 -b:a 128k c.mkv && ffmpeg -v error -y -i c.mkv -ac 2 -ar 48000 out.wav"},
        {"AAC 128 kbit/s", 0, "ffmpeg -v error -y -i in.wav -c:a aac -b:a 128k c.m4a && ffmpeg -v error -y -i c.m4a -ac 2 -ar 48000 out.wav"},
        {"speed +0.5 %", 0, "sox -V1 in.wav out.wav speed 1.005 rate 48000"},
    };
    std::string table = "\n| insertion | degradation | found | votes (of 9) |\n|---|---|---|---|\n";
    std::mt19937 rng(17);
    for (const auto &lv : levels) {
        const std::vector<int16_t> a = marked(kPromo, len, kSeed, lv.gain, lv.lowdb, 0, lv.level);
        for (const auto &d : degs) {
            std::vector<int16_t> b = a;
            if (d.snr_db > 0) {
                double p = 0;
                for (int16_t v : a)
                    p += (double)v * v;
                std::normal_distribution<double> n(0.0, std::sqrt(p / a.size() / std::pow(10.0, d.snr_db / 10)));
                for (auto &v : b)
                    v = (int16_t)std::max(-32768.0, std::min(32767.0, v + n(rng)));
            }
            if (d.cmd) {
                Wav w;
                w.rate = 48000;
                w.channels = 2;
                for (int16_t v : a) {
                    w.samples.push_back(v);
                    w.samples.push_back(v);
                }
                ASSERT_TRUE(write_wav(dir_->file("in.wav"), w));
                ASSERT_EQ(run("cd '" + dir_->path() + "' && " + d.cmd), 0) << d.cmd;
                Wav o;
                ASSERT_TRUE(read_wav(dir_->file("out.wav"), o));
                ASSERT_GE(o.frames(), 40960u);
                b.assign(o.frames(), 0);
                for (size_t i = 0; i < o.frames(); i++)
                    b[i] = (int16_t)((o.samples[2 * i] >> 1) + (o.samples[2 * i + 1] >> 1));
            }
            b.resize(40960);
            const int found = lv.lowdb ? low(b, kSeed) : normal(b, kSeed);
            const int votes = awm_last_votes();
            if (d.snr_db == 0 && !d.cmd) {
                EXPECT_EQ(found, 1) << lv.name;
            }
            table += std::string("| ") + lv.name + " | " + d.name + " | " + (found ? "yes" : "no") + " | " +
                     std::to_string(votes) + " |\n";
        }
    }
    printf("%s", table.c_str());
}

/* The answers of the task, read as the trigger task's queue gets them. maxmsg 1 lets a test hold
 * the task in its send (state 2). */
class AnswerQueue {
public:
    explicit AnswerQueue(long maxmsg)
    {
        mq_unlink(TRIGGER_FPDETECT_QUEUE);
        struct mq_attr a = {};
        a.mq_maxmsg = maxmsg;
        a.mq_msgsize = 2048;
        q_ = mq_open(TRIGGER_FPDETECT_QUEUE, O_RDWR | O_CREAT, 0600, &a);
        EXPECT_NE(q_, (mqd_t)-1);
    }
    ~AnswerQueue()
    {
        mq_close(q_);
        mq_unlink(TRIGGER_FPDETECT_QUEUE);
    }
    /* The next text within `ms`; "" when none came. */
    std::string Next(int ms = 60000)
    {
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        t.tv_sec += ms / 1000;
        t.tv_nsec += (long)(ms % 1000) * 1000000;
        if (t.tv_nsec >= 1000000000) {
            t.tv_sec++;
            t.tv_nsec -= 1000000000;
        }
        char buf[2048];
        const ssize_t n = mq_timedreceive(q_, buf, sizeof buf, nullptr, &t);
        return n > 0 ? std::string(buf) : "";
    }
    void Put(const char *text) { ASSERT_EQ(mq_send(q_, text, strlen(text) + 1, 0), 0); }

private:
    mqd_t q_;
};

/* Waits (bounded) for a condition of the task. */
template <typename F> bool wait_for(F cond, int ms = 60000)
{
    for (int i = 0; i < ms; i++) {
        if (cond())
            return true;
        struct timespec t = {0, 1000000};
        nanosleep(&t, nullptr);
    }
    return cond();
}

long queued(const char *name)
{
    const mqd_t q = mq_open(name, O_RDONLY);
    struct mq_attr a = {};
    mq_getattr(q, &a);
    mq_close(q);
    return a.mq_curmsgs;
}

/* Hands stereo audio (kept alive by the caller) to the task as the AFP detector does, waiting for
 * room on its queue. */
void feed(const std::vector<int16_t> &stereo)
{
    constexpr size_t kChunk = 1920; /* 20 ms of stereo */
    for (size_t off = 0; off < stereo.size(); off += kChunk) {
        const size_t n = std::min(kChunk, stereo.size() - off);
        ASSERT_TRUE(wait_for([] { return queued(AWM_QUEUE) < AWM_QUEUE_MSGS; }));
        char text[96];
        const int len = snprintf(text, sizeof text, "awm_new_buf %llu %d",
                                 (unsigned long long)(uintptr_t)(stereo.data() + off), (int)n);
        ASSERT_EQ(send_msg_to_awm(text, len + 1), 0);
    }
}

std::vector<int16_t> to_stereo(const std::vector<int16_t> &mono)
{
    std::vector<int16_t> s(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); i++)
        s[2 * i] = s[2 * i + 1] = mono[i];
    return s;
}

/* The task from its start: one process, one task, so the steps run in order on one history. */
class AwmTask : public AwmPresence {};

TEST_F(AwmTask, RequestsNoticesAndQueue)
{
    ASSERT_TRUE(ok_);
    /* a killed run left its queue, open to all, with a request and a notice in it */
    mq_unlink(AWM_QUEUE);
    {
        struct mq_attr a = {};
        a.mq_maxmsg = AWM_QUEUE_MSGS;
        a.mq_msgsize = AWM_QUEUE_MSG_LEN;
        const mode_t old = umask(0);
        const mqd_t q = mq_open(AWM_QUEUE, O_RDWR | O_CREAT, 0777, &a);
        umask(old);
        ASSERT_NE(q, (mqd_t)-1);
        const char *stale[] = {"awm_det_wm_ext_bits 1 0 900", "awm_new_buf 4096 1920"};
        for (const char *t : stale)
            ASSERT_EQ(mq_send(q, t, strlen(t) + 1, 1), 0);
        mq_close(q);
    }
    AnswerQueue answers(8);
    ASSERT_EQ(awm_init(2, 2, 1), 0);
    {
        const mqd_t q = mq_open(AWM_QUEUE, O_RDONLY);
        struct stat st = {};
        ASSERT_EQ(fstat((int)q, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        mq_close(q);
    }
    EXPECT_EQ(awm_state(), AWM_STATE_WAITING);

    /* low-level promo from the history's first sample, then a normal-level one */
    const std::vector<int16_t> low = to_stereo(marked(kPromo, 43200, kSeed, 0.01, true, 0, 0.05));
    const std::vector<int16_t> normal_promo = to_stereo(marked(kPromo + 48000, 40960, kSeed, kGain, false, 0));
    struct Step {
        const char *name;
        const std::vector<int16_t> *audio;
        size_t from, to; /* stereo frames of it fed before the request */
        unsigned seed, lowdb, ms;
        int fill;        /* samples then held */
        const char *answer;
    } steps[] = {
        {"the stale request was dropped: this one has no history", nullptr, 0, 0, kSeed, 0, 900, 0,
         "fp_awm_presence_detected 0"},
        {"low level, 500 ms takes 40960 (not 24000): 30000 held", &low, 0, 30000, kSeed, 1, 500, 30000,
         "fp_awm_presence_detected 0"},
        {"low level, 900 ms takes 43200: 43199 held", &low, 30000, 43199, kSeed, 1, 900, 43199,
         "fp_awm_presence_detected 0"},
        {"low level, 900 ms: from the promo start", &low, 43199, 43200, kSeed, 1, 900, 43200,
         "fp_awm_presence_detected 1"},
        {"normal level, 900 ms tests the last 40960", &normal_promo, 0, 40960, kSeed, 0, 900, 84160,
         "fp_awm_presence_detected 1"},
        {"normal level, another seed", &normal_promo, 0, 0, kSeed ^ 0x5a5a5a5au, 0, 900, 84160,
         "fp_awm_presence_detected 0"},
        {"ms x 48 past 32 bits asks more than held", nullptr, 0, 0, kSeed, 1, 0xffffffffu, 84160,
         "fp_awm_presence_detected 0"},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.name);
        /* read in place by the task: alive until its answer, which comes after the notices */
        std::vector<int16_t> part;
        if (st.audio)
            part.assign(st.audio->begin() + 2 * st.from, st.audio->begin() + 2 * st.to);
        feed(part);
        /* the verification's request: priority 0, so the notices before it are taken first */
        ASSERT_EQ(send_awm_start_msg(st.seed, st.lowdb, st.ms), 0);
        EXPECT_EQ(answers.Next(), st.answer);
        EXPECT_EQ(awm_history_fill(), st.fill);
        /* the task answers, then waits for messages again: notices before that are dropped */
        ASSERT_TRUE(wait_for([] { return awm_state() == AWM_STATE_WAITING; }));
    }
    EXPECT_EQ(answers.Next(200), "") << "an answer to the stale request";
}

/* Notices outside the spans announced through send_msg_to_awm (forged, or past the span) are
 * dropped; an announced one is taken once. Runs after RequestsNoticesAndQueue (same task). */
TEST_F(AwmTask, NoticesOutsideAnnouncedSpansAreDropped)
{
    ASSERT_EQ(awm_init(2, 2, 1), 0);
    std::vector<int16_t> audio(4000, 1000);
    const int before = awm_history_fill();
    const mqd_t q = mq_open(AWM_QUEUE, O_WRONLY);
    ASSERT_NE(q, (mqd_t)-1);
    auto forge = [&](const void *addr, int values) {
        char text[96];
        const int n = snprintf(text, sizeof text, "awm_new_buf %llu %d", (unsigned long long)(uintptr_t)addr, values);
        ASSERT_EQ(mq_send(q, text, (size_t)n + 1, 1), 0);
    };
    char text[96];
    const int n = snprintf(text, sizeof text, "awm_new_buf %llu %d", (unsigned long long)(uintptr_t)audio.data(), 100);
    forge(audio.data(), 2000);        /* never announced */
    ASSERT_EQ(send_msg_to_awm(text, n + 1), 0);
    forge(audio.data(), 100);          /* the same span again: taken already */
    forge(audio.data() + 50, 100);     /* past the announced span */
    /* a last announced notice marks the end */
    const int m = snprintf(text, sizeof text, "awm_new_buf %llu %d", (unsigned long long)(uintptr_t)(audio.data() + 200), 2);
    ASSERT_EQ(send_msg_to_awm(text, m + 1), 0);
    EXPECT_TRUE(wait_for([&] { return awm_history_fill() >= before + 51; }));
    EXPECT_TRUE(wait_for([] { return queued(AWM_QUEUE) == 0; }));
    EXPECT_EQ(awm_history_fill(), before + 51);
    mq_close(q);
}

/* While a test runs (here held in its answer by a full queue) notices are dropped. */
TEST_F(AwmTask, NoticesDuringATestAreDropped)
{
    ASSERT_EQ(awm_init(2, 2, 1), 0);
    AnswerQueue answers(1);
    answers.Put("occupied");
    std::vector<int16_t> audio(1920, 5);
    const int before = awm_history_fill();
    ASSERT_EQ(send_awm_start_msg(kSeed, 0, 900), 0);
    ASSERT_TRUE(wait_for([] { return awm_state() == AWM_STATE_BUSY; }));
    char text[96];
    const int n = snprintf(text, sizeof text, "awm_new_buf %llu %d", (unsigned long long)(uintptr_t)audio.data(), 1920);
    EXPECT_EQ(send_msg_to_awm(text, n + 1), -1);
    EXPECT_EQ(queued(AWM_QUEUE), 0);
    EXPECT_EQ(answers.Next(), "occupied");
    EXPECT_NE(answers.Next(), "");
    ASSERT_TRUE(wait_for([] { return awm_state() == AWM_STATE_WAITING; }));
    EXPECT_EQ(awm_history_fill(), before);
}

/* A queue an older build left with other sizes is made anew with the task's own (a receive of
 * 512 bytes would fail on it for good). In a process of its own: one task per process. */
TEST(AwmTaskDeathTest, AQueueOfOtherSizesIsMadeAnew)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            mq_unlink(AWM_QUEUE);
            struct mq_attr a = {};
            a.mq_maxmsg = 4;
            a.mq_msgsize = 1024;
            const mqd_t old = mq_open(AWM_QUEUE, O_RDWR | O_CREAT, 0600, &a);
            const char *t = "awm_det_wm_ext_bits 1 0 900";
            mq_send(old, t, strlen(t) + 1, 1);
            mq_close(old);
            AnswerQueue answers(8);
            if (awm_init(1, 1, 1) != 0)
                _exit(3);
            const mqd_t q = mq_open(AWM_QUEUE, O_RDONLY);
            struct mq_attr now = {};
            mq_getattr(q, &now);
            if (now.mq_msgsize != AWM_QUEUE_MSG_LEN || now.mq_maxmsg != AWM_QUEUE_MSGS || now.mq_curmsgs != 0)
                _exit(4);
            /* the task answers on the new queue */
            if (send_awm_start_msg(1, 0, 900) != 0 || answers.Next(10000) != "fp_awm_presence_detected 0")
                _exit(5);
            _exit(answers.Next(200).empty() ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
