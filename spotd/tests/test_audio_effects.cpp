/* The DTMF mixer on tone files made by sox, the fader, and the scheduling of both through
 * AudioEffects over runs of output buffers. */
#include "audio_effects.h"
#include "audio_effects_test_support.h"
#include "tvo_log.h"
#include "tvo_log_capture.h"

#include <map>

using aet::run;

namespace {

const int kRate = 48000;
const int16_t kFill = 10000;   /* the audio the buffers carry before the effects */
/* a scaled sample is truncated, and the level is summed step by step in double: one below
 * the exact product, and the sum's last bits */
const double kTrunc = 1.0 + 1e-9;

/* standard DTMF pairs */
const std::map<char, std::pair<int, int>> kPairs = {
    {'1', {697, 1209}}, {'2', {697, 1336}}, {'3', {697, 1477}}, {'A', {697, 1633}},
    {'4', {770, 1209}}, {'5', {770, 1336}}, {'6', {770, 1477}}, {'B', {770, 1633}},
    {'7', {852, 1209}}, {'8', {852, 1336}}, {'9', {852, 1477}}, {'C', {852, 1633}},
    {'*', {941, 1209}}, {'0', {941, 1336}}, {'#', {941, 1477}}, {'D', {941, 1633}}};

std::string file_name(char c) { return c == '*' ? "star" : c == '#' ? "hash" : std::string(1, c); }

struct AudioEffectsTest : ::testing::Test {
    static std::string dir;
    static std::map<char, std::vector<int16_t>> tone;   /* the tones as sox decodes them */

    static void SetUpTestSuite()
    {
        tvo_log_init();
        for (const char *cat : {DTMF_LOG_CATEGORY, FADER_LOG_CATEGORY, AUDIO_EFFECTS_LOG_CATEGORY})
            log4c_category_set_priority(log4c_category_get(cat), LOG4C_PRIORITY_INFO);
        dir = aet::make_temp_dir();
        ASSERT_FALSE(dir.empty());
        for (const char *sub : {"/tones", "/short", "/u8", "/stereo", "/bad", "/missing", "/r44k"})
            run("mkdir -p '" + dir + sub + "'");
        for (const auto &p : kPairs) {
            std::string f = dir + "/tones/" + file_name(p.first) + ".wav";
            run("sox -n -r 48000 -b 16 -c 1 '" + f + "' synth 0.1 sine " + std::to_string(p.second.first) + " sine " +
                std::to_string(p.second.second));
            run("sox '" + f + "' -t s16 '" + f + ".raw'");
            tone[p.first] = aet::read_s16(f + ".raw");
            ASSERT_EQ(tone[p.first].size(), 4800u);
        }
        run("sox -n -r 48000 -b 16 -c 1 '" + dir + "/short/1.wav' synth 0.05 sine 697 sine 1209");
        run("sox '" + dir + "/short/1.wav' -t s16 '" + dir + "/short/1.raw'");
        run("sox -n -r 48000 -b 8 -e unsigned-integer -c 1 '" + dir + "/u8/1.wav' synth 0.1 sine 697 sine 1209");
        run("sox '" + dir + "/u8/1.wav' -t s16 '" + dir + "/u8/1.raw'");
        run("sox -n -r 48000 -b 16 -c 2 '" + dir + "/stereo/1.wav' synth 0.1 sine 697 sine 1209");
        run("echo 'not a wave file' > '" + dir + "/bad/1.wav'");
        run("sox -n -r 44100 -b 16 -c 1 '" + dir + "/r44k/1.wav' synth 0.1 sine 697 sine 1209");
        run("cp '" + dir + "/tones/1.wav' '" + dir + "/missing/1.wav'");
    }
    static void TearDownTestSuite() { aet::remove_dir(dir); }

    static std::vector<int16_t> Buffer(int channels, int frames) { return std::vector<int16_t>((size_t)channels * frames, kFill); }
    static AudioBuffer Record(std::vector<int16_t> &s)
    {
        AudioBuffer b = {};
        b.data = reinterpret_cast<unsigned char *>(s.data());
        b.size = (int32_t)(s.size() * 2);
        return b;
    }
};
std::string AudioEffectsTest::dir;
std::map<char, std::vector<int16_t>> AudioEffectsTest::tone;

/* Mixes buffers of `frames` until the mixer reports the end (or `max_buffers`); returns the
 * frames of all buffers interleaved, and the results of the mixes. */
std::vector<int16_t> mix_all(AudioMixerDtmf &m, int channels, int frames, std::vector<int> *results, int max_buffers = 1000)
{
    std::vector<int16_t> all;
    for (int k = 0; k < max_buffers; ++k) {
        std::vector<int16_t> s((size_t)channels * frames, kFill);
        AudioBuffer b = {};
        b.data = reinterpret_cast<unsigned char *>(s.data());
        b.size = (int32_t)(s.size() * 2);
        int r = m.Mix(&b);
        results->push_back(r);
        all.insert(all.end(), s.begin(), s.end());
        if (r < 0)
            break;
    }
    return all;
}

std::vector<int16_t> channel(const std::vector<int16_t> &all, int channels, int c)
{
    std::vector<int16_t> out;
    for (size_t i = c; i < all.size(); i += channels)
        out.push_back(all[i]);
    return out;
}

TEST_F(AudioEffectsTest, DtmfLayoutOfToneFilesAndGaps)
{
    AudioMixerDtmf m(kRate, 2, 100, 50, (dir + "/tones").c_str());
    TvoLogCapture log(DTMF_LOG_CATEGORY);
    DtmfMixerParams p{"123#", {0}};
    m.SetParams(&p);
    EXPECT_EQ(m.IsIdle(), 0);
    EXPECT_EQ(m.RemainingSamples(), 26400);
    EXPECT_TRUE(log.Has(600, "Generated DTMF sequence. Samples = 26400"));

    std::vector<int16_t> want;
    for (char c : std::string("123#")) {
        want.insert(want.end(), tone[c].begin(), tone[c].end());
        if (c != '#')
            want.insert(want.end(), 2400, 0);
    }
    std::vector<int> results;
    std::vector<int16_t> all = mix_all(m, 2, 1536, &results);
    /* 26400 frames: 17 buffers and a part; -1 in the buffer where the sequence ends */
    ASSERT_EQ(results.size(), 18u);
    EXPECT_EQ(results.back(), -1);
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 17);
    EXPECT_EQ(m.IsIdle(), 1);
    EXPECT_TRUE(log.Has(600, "Completed Mixing DTMF tone"));
    for (int c = 0; c < 2; ++c) {
        std::vector<int16_t> got = channel(all, 2, c);
        /* from the sequence's first sample on, and the buffer's own audio after its end */
        EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 26400), want) << c;
        EXPECT_TRUE(std::all_of(got.begin() + 26400, got.end(), [](int16_t v) { return v == kFill; })) << c;
    }
}

TEST_F(AudioEffectsTest, DtmfGoesToTheTrackOfBothHalves)
{
    AudioMixerDtmf m(kRate, 4, 100, 50, (dir + "/tones").c_str());
    DtmfMixerParams p{"5", {1}};
    m.SetParams(&p);
    std::vector<int> results;
    std::vector<int16_t> all = mix_all(m, 4, 1000, &results);
    ASSERT_EQ(results.size(), 5u);
    for (int c : {1, 3}) {
        std::vector<int16_t> got = channel(all, 4, c);
        EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 4800), tone['5']) << c;
    }
    for (int c : {0, 2}) {
        std::vector<int16_t> got = channel(all, 4, c);
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](int16_t v) { return v == kFill; })) << c;
    }

    /* a track outside the frame: not mixed */
    for (int32_t track : {4, -1}) {
        DtmfMixerParams q{"5", {track}};
        m.SetParams(&q);
        std::vector<int> r;
        std::vector<int16_t> none = mix_all(m, 4, 1000, &r);
        EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](int16_t v) { return v == kFill; })) << track;
    }
}

TEST_F(AudioEffectsTest, DtmfRequestsThatPlayNothing)
{
    struct Case {
        const char *name, *sequence, *folder;
        float tone_ms, gap_ms;
        const char *logged;   /* at priority 0 */
    };
    const std::string s33(33, '1'), s32(32, '1');
    const Case cases[] = {
        {"33 characters", s33.c_str(), "/tones", 100, 50, "Number of tones in dtmf sequence is greater than 32."},
        {"invalid character", "12x3", "/tones", 100, 50, "Invalid Character x found in DTMF sequence"},
        {"missing tone file", "15", "/missing", 100, 50, "cannot be read"},
        {"not a WAV file", "1", "/bad", 100, 50, "cannot be read"},
        {"stereo tone file", "1", "/stereo", 100, 50, "has 2 channels"},
        {"tone file at 44100 Hz", "1", "/r44k", 100, 50, "has 1 channels at 44100 Hz"},
        {"layout beyond 10 s", s32.c_str(), "/tones", 400, 0, "does not fit the 480000-sample sequence buffer"},
        {"one sample beyond 10 s", "1111111111", "/tones", 1000.03f, 0, "does not fit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AudioMixerDtmf m(kRate, 2, c.tone_ms, c.gap_ms, (dir + c.folder).c_str());
        TvoLogCapture log(DTMF_LOG_CATEGORY);
        DtmfMixerParams p{c.sequence, {0}};
        m.SetParams(&p);
        EXPECT_TRUE(log.Has(0, c.logged));
        EXPECT_EQ(m.IsIdle(), 0);   /* active, and finished at the first mix */
        std::vector<int> results;
        std::vector<int16_t> all = mix_all(m, 2, 960, &results);
        EXPECT_EQ(results, std::vector<int>{-1});
        EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](int16_t v) { return v == kFill; }));
        EXPECT_EQ(m.IsIdle(), 1);
    }
}

TEST_F(AudioEffectsTest, DtmfLayoutsThatPlayWhole)
{
    struct Case {
        const char *name, *sequence, *folder;
        float tone_ms, gap_ms;
        std::vector<int16_t> want;   /* the whole sequence */
    };
    auto cat = [](std::initializer_list<std::vector<int16_t>> parts) {
        std::vector<int16_t> v;
        for (const auto &p : parts)
            v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    auto silence = [](size_t n) { return std::vector<int16_t>(n, 0); };
    const std::vector<int16_t> half = aet::read_s16(dir + "/short/1.raw");
    std::vector<int16_t> ten_s;
    for (char c : std::string("1234567890"))
        ten_s = cat({ten_s, tone[c], silence(43200)});
    const Case cases[] = {
        /* a 50 ms file in a 100 ms slot: the slot is silent after it and the second tone
         * still plays whole */
        {"short tone file", "11", "/short", 100, 50, cat({half, silence(2400), silence(2400), half, silence(2400)})},
        {"8-bit tone file", "1", "/u8", 100, 50, aet::read_s16(dir + "/u8/1.raw")},
        /* ten 1 s slots fill the buffer to its last sample */
        {"exactly 10 s", "1234567890", "/tones", 1000, 0, ten_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.want.empty());
        AudioMixerDtmf m(kRate, 2, c.tone_ms, c.gap_ms, (dir + c.folder).c_str());
        DtmfMixerParams p{c.sequence, {0}};
        m.SetParams(&p);
        EXPECT_EQ(m.RemainingSamples(), (int)c.want.size());
        std::vector<int> results;
        std::vector<int16_t> got = channel(mix_all(m, 2, 4800, &results), 2, 0);
        EXPECT_EQ(results.back(), -1);
        ASSERT_GE(got.size(), c.want.size());
        EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + c.want.size()), c.want);
        EXPECT_TRUE(std::all_of(got.begin() + c.want.size(), got.end(), [](int16_t v) { return v == kFill; }));
    }
}

/* Runs 2-channel buffers of `frames` through the effects from `start_ms`, `count` of them;
 * returns channel 0 of all frames and each Process result. */
std::vector<int16_t> process_run(AudioEffects &fx, uint64_t start_ms, int frames, int count, std::vector<int> *results,
                                 int channels = 2, int c = 0)
{
    std::vector<int16_t> out;
    uint64_t t = start_ms;
    for (int k = 0; k < count; ++k) {
        std::vector<int16_t> s((size_t)channels * frames, kFill);
        AudioBuffer b = {};
        b.data = reinterpret_cast<unsigned char *>(s.data());
        b.size = (int32_t)(s.size() * 2);
        results->push_back(fx.Process(t, &b));
        for (size_t i = c; i < s.size(); i += channels)
            out.push_back(s[i]);
        t += frames / 48;
    }
    return out;
}

AudioEffectParams fade_at(uint64_t t, int duration_ms, std::vector<int32_t> channels = {0, 1})
{
    AudioEffectParams p{};
    p.kind = AUDIO_EFFECT_FADE;
    p.time_ms = t;
    p.fade = {duration_ms, 1.0f, 0.0f, channels};
    return p;
}

AudioEffectParams dtmf_at(uint64_t t, const char *seq, int track)
{
    AudioEffectParams p{};
    p.kind = AUDIO_EFFECT_DTMF;
    p.time_ms = t;
    p.dtmf = {seq, {track}};
    return p;
}

/* 1.0 -> 0 over 24000 frames and back to 1.0 over the next 24000, across 1536-frame buffers
 * (the fade-out ends inside a buffer), from 10 ms into the buffer that holds its time. */
TEST_F(AudioEffectsTest, FadeShapeAcrossBuffers)
{
    AudioEffects fx(2, kRate, 100, 50, (dir + "/tones").c_str());
    TvoLogCapture log(AUDIO_EFFECTS_LOG_CATEGORY);
    AudioEffectParams p = fade_at(10000, 1000);
    ASSERT_EQ(fx.SetParams(&p, 0), 0);
    std::vector<int> results;
    std::vector<int16_t> got = process_run(fx, 9990, 1536, 36, &results);
    EXPECT_TRUE(log.Has(600, "Event became active at 10000 lies in [9990,10022) off=10"));
    const int start = 480;   /* 10 ms */
    for (int f = 0; f < (int)got.size(); ++f) {
        const int k = f - start;
        double scale = k < 0 ? 1.0 : k < 24000 ? 1.0 - k / 24000.0 : k < 48000 ? (k - 24000) / 24000.0 : 1.0;
        ASSERT_NEAR(got[f], kFill * scale, kTrunc) << "frame " << f;
    }
    /* the fader leaves in the buffer in which its fade-in ends (frame 48479: buffer 31) */
    for (int k = 0; k < 36; ++k)
        EXPECT_EQ(results[k], k < 31 ? 0 : k == 31 ? -1 : 0) << k;
    EXPECT_EQ(fx.ActiveCount(), 0u);
}

/* A running fade keeps fading the start of a buffer in which another event becomes active. */
TEST_F(AudioEffectsTest, RunningFadeCoversTheBufferStartWhenAnotherEventStarts)
{
    AudioEffects fx(4, kRate, 100, 50, (dir + "/tones").c_str());
    AudioEffectParams f = fade_at(1000, 1000, {1, 3});
    AudioEffectParams d = dtmf_at(1310, "1", 0);
    ASSERT_EQ(fx.SetParams(&f, 0), 0);
    ASSERT_EQ(fx.SetParams(&d, 0), 0);
    std::vector<int> results;
    std::vector<int16_t> faded = process_run(fx, 1000, 960, 20, &results, 4, 1);
    /* frame k of the fade: 10000 (1 - k / 24000), at every buffer start too */
    for (int k = 0; k < (int)faded.size(); ++k)
        ASSERT_NEAR(faded[k], kFill * (1.0 - k / 24000.0), kTrunc) << k;
}

TEST_F(AudioEffectsTest, TwoFadesSetAheadBothPlay)
{
    AudioEffects fx(2, kRate, 100, 50, (dir + "/tones").c_str());
    AudioEffectParams a = fade_at(1000, 1000), b = fade_at(5000, 1000);
    ASSERT_EQ(fx.SetParams(&a, 0), 0);
    ASSERT_EQ(fx.SetParams(&b, 0), 0);
    std::vector<int> results;
    std::vector<int16_t> got = process_run(fx, 0, 960, 350, &results);   /* 0 .. 7 s */
    auto at_ms = [&](int ms) { return got[(size_t)ms * 48]; };
    EXPECT_EQ(at_ms(999), kFill);
    EXPECT_LE(at_ms(1500), 1);
    EXPECT_EQ(at_ms(3000), kFill);
    EXPECT_LE(at_ms(5500), 1);
    EXPECT_EQ(at_ms(6500), kFill);
}

TEST_F(AudioEffectsTest, EndTimeIsTakenFromTheSize)
{
    AudioEffects fx(2, kRate, 100, 50, (dir + "/tones").c_str());
    AudioEffectParams p = fade_at(15, 1000);
    ASSERT_EQ(fx.SetParams(&p, 0), 0);
    /* 40 ms of frames; the buffer is the 20 ms from 10 ms on, its first sample at time 0 */
    std::vector<int16_t> s = Buffer(2, 1920);
    AudioBuffer b = Record(s);
    b.offset = 480 * 2 * 2;
    b.size = 960 * 2 * 2;
    EXPECT_EQ(fx.Process(0, &b), 0);
    EXPECT_EQ(fx.ActiveCount(), 1u);
    std::vector<int16_t> c0 = channel(s, 2, 0);
    const int first = 480 + 720;   /* 15 ms into the buffer */
    EXPECT_TRUE(std::all_of(c0.begin(), c0.begin() + first + 1, [](int16_t v) { return v == kFill; }));
    EXPECT_NEAR(c0[first + 100], kFill * (1.0 - 100 / 24000.0), kTrunc);
    EXPECT_NEAR(c0[1439], kFill * (1.0 - 239 / 24000.0), kTrunc);
    EXPECT_TRUE(std::all_of(c0.begin() + 1440, c0.end(), [](int16_t v) { return v == kFill; }));
}

TEST_F(AudioEffectsTest, FadeEdgeCases)
{
    /* 100 s: 2,400,000 frames a half (beyond 32 bits once multiplied); the slope of 16 s
     * takes the level to 0 after 8 s, where it stays until the half is over */
    AudioMixerFade fader(48000, 1);
    FadeMixerParams p{100000, 1.0f, 0.0f, {0}};
    fader.SetParams(&p);
    std::vector<int16_t> s(48000);
    for (int sec = 1; sec <= 50; ++sec) {
        std::fill(s.begin(), s.end(), kFill);
        AudioBuffer b = Record(s);
        ASSERT_EQ(fader.Mix(&b), 0);
        if (sec == 9)
            EXPECT_EQ(fader.CurrentScale(), 0.0);
        ASSERT_EQ(fader.State(), sec < 50 ? AudioMixerFade::FADE_OUT : AudioMixerFade::FADE_IN) << sec;
    }

    /* a new fade during the fade-in starts again from the start level, with a whole half */
    AudioMixerFade again(48000, 2);
    FadeMixerParams q{1000, 1.0f, 0.0f, {0, 9}};   /* channel 9 is not in the frame: left out */
    again.SetParams(&q);
    std::vector<int16_t> t = Buffer(2, 30000);
    AudioBuffer tb = Record(t);
    ASSERT_EQ(again.Mix(&tb), 0);
    ASSERT_EQ(again.State(), AudioMixerFade::FADE_IN);
    again.SetParams(&q);
    std::vector<int16_t> u = Buffer(2, 23999);
    AudioBuffer ub = Record(u);
    ASSERT_EQ(again.Mix(&ub), 0);
    EXPECT_EQ(u[0], kFill);
    EXPECT_EQ(again.State(), AudioMixerFade::FADE_OUT);
    std::vector<int16_t> one = Buffer(2, 1);
    AudioBuffer ob = Record(one);
    ASSERT_EQ(again.Mix(&ob), 0);
    EXPECT_EQ(again.State(), AudioMixerFade::FADE_IN);
    EXPECT_NEAR(u[2 * 12000], kFill / 2, kTrunc);
    EXPECT_EQ(u[2 * 12000 + 1], kFill);

    /* no frames to fade over: leaves at once, the audio untouched */
    AudioEffects fx(2, kRate, 100, 50, (dir + "/tones").c_str());
    AudioEffectParams z = fade_at(0, 0);
    ASSERT_EQ(fx.SetParams(&z, 0), 0);
    std::vector<int> results;
    std::vector<int16_t> got = process_run(fx, 0, 960, 1, &results);
    EXPECT_EQ(results, std::vector<int>{-1});
    EXPECT_EQ(fx.ActiveCount(), 0u);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](int16_t v) { return v == kFill; }));

    /* kind 1 is refused and nothing is scheduled */
    AudioEffectParams k1 = fade_at(0, 1000);
    k1.kind = 1;
    EXPECT_EQ(fx.SetParams(&k1, 0), -1);
    EXPECT_EQ(fx.ScheduledCount(), 0u);
}

TEST_F(AudioEffectsTest, SecondDtmfWaitsForTheFirst)
{
    struct Case {
        const char *name;
        uint64_t second_at;
        bool plays;
    };
    const Case cases[] = {
        {"its time still to come", 1100, true},
        {"its time passed meanwhile", 1050, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AudioEffects fx(2, kRate, 100, 50, (dir + "/tones").c_str());
        AudioEffectParams first = dtmf_at(1000, "1", 0), second = dtmf_at(c.second_at, "2", 0);
        ASSERT_EQ(fx.SetParams(&first, 0), 0);
        EXPECT_EQ(fx.SetParams(&second, 0), -1);
        EXPECT_EQ(fx.WaitingCount(), 1u);
        std::vector<int> results;
        std::vector<int16_t> got = process_run(fx, 1000, 960, 12, &results);
        /* the first leaves in the buffer where it ends (the 5th) */
        EXPECT_EQ(results[4], -1);
        EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 4800), tone['1']);
        EXPECT_EQ(fx.WaitingCount(), 0u);
        std::vector<int16_t> after(got.begin() + 4800, got.begin() + 9600);
        if (c.plays)
            EXPECT_EQ(after, tone['2']);
        else
            EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int16_t v) { return v == kFill; }));
    }
}

} // namespace
