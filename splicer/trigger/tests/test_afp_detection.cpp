/* Detection of a promo in programme audio made on this machine (espeak-ng speech, sox and
 * ffmpeg signals, tests/make_afp_audio.sh), against the promo's own signature. */
#include "afp_test_support.h"
#include "audio_fingerprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <sys/stat.h>

using namespace afp_test;

namespace {

struct GenDeleter {
    void operator()(afp_gen_ctx_t *g) const { audio_fingerprint_deinit(g); }
};
using Gen = std::unique_ptr<afp_gen_ctx_t, GenDeleter>;

const char kPromo[] = "PROMO_NEWS";

class AfpDetection : public ::testing::Test {
protected:
    static TempDir *dir;
    static std::string sigdir;
    static Wav promo, pre, programme, noclip;
    static bool ready;

    static void SetUpTestSuite()
    {
        dir = new TempDir;
        sigdir = dir->file("sigs");
        ready = make_test_audio(dir->path()) && read_wav(dir->file("promo.wav"), promo) &&
                read_wav(dir->file("pre.wav"), pre) && read_wav(dir->file("programme.wav"), programme) &&
                read_wav(dir->file("noclip.wav"), noclip) && mkdir(sigdir.c_str(), 0755) == 0 &&
                write_clip_signature(sigdir, kPromo, default_params(), promo) && write_decoys();
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    /* 63 more signatures: random words, and pieces of audio that is not in the programme. */
    static bool write_decoys()
    {
        std::mt19937 rng(99);
        for (int i = 0; i < 63; i++) {
            std::vector<uint16_t> w;
            if (i % 2) {
                for (int k = 0; k < 600; k++)
                    w.push_back((uint16_t)rng());
            } else {
                Wav clip;
                clip.rate = 48000;
                clip.channels = 2;
                std::normal_distribution<double> d(0, 3000);
                const double f0 = 200 + 37 * i;
                for (int n = 0; n < 48000 * 3; n++) {
                    const int16_t v = (int16_t)(4000 * std::sin(2 * M_PI * f0 * n / 48000) *
                                                    (0.5 + 0.5 * std::sin(2 * M_PI * 3 * n / 48000)) +
                                                d(rng));
                    clip.samples.push_back(v);
                    clip.samples.push_back(v);
                }
                w = fingerprint_words(default_params(), clip.samples.data(), clip.frames());
            }
            SigHeader h;
            h.duration_ms = 3000;
            if (!write_signature(sigdir, "DECOY" + std::to_string(i), h, w))
                return false;
        }
        return true;
    }

    static Gen registered(int count, const afp_gen_params_t &p = default_params())
    {
        Gen g(audio_fingerprint_init(&p));
        std::vector<std::string> names;
        for (int i = 0; i + 1 < count; i++)
            names.push_back("DECOY" + std::to_string(i));
        names.insert(names.begin() + names.size() / 2, kPromo);
        std::vector<const char *> ids;
        for (const std::string &n : names)
            ids.push_back(n.c_str());
        EXPECT_EQ(audio_fingerprint_register_ref_sigs(g.get(), sigdir.c_str(), (int)ids.size(), ids.data()), 0);
        audio_fingerprint_set_all_sigids_search(g.get());
        return g;
    }
};

TempDir *AfpDetection::dir;
std::string AfpDetection::sigdir;
Wav AfpDetection::promo, AfpDetection::pre, AfpDetection::programme, AfpDetection::noclip;
bool AfpDetection::ready;

} // namespace

TEST_F(AfpDetection, FindsThePromoWithinOneShift)
{
    ASSERT_TRUE(ready);
    ASSERT_EQ(programme.frames(), pre.frames() + promo.frames() + 4 * 48000);
    struct Case {
        int signatures, buffer_frames;
    } cases[] = {{1, 960}, {16, 256}, {64, 4800}, {64, 1}};
    for (const Case &c : cases) {
        Gen g = registered(c.signatures);
        Detection d = feed_programme(g.get(), programme, (double)pre.frames(), c.buffer_frames);
        ASSERT_TRUE(d.found) << c.signatures << " signatures, buffers of " << c.buffer_frames;
        EXPECT_EQ(d.sigid, kPromo);
        EXPECT_NEAR(d.reported_ms, d.true_ms, 12.0) << c.signatures << " signatures, buffers of " << c.buffer_frames;
        /* the match window, the peak wait and at most a frame and a buffer of pending audio */
        EXPECT_GT(d.true_ms, 1300);
        EXPECT_LT(d.true_ms, 1300 + 24 + 110 + c.buffer_frames / 48.0);
        /* frames fall up to half a shift apart from the reference's: most bits still agree */
        EXPECT_GT(d.score, 4800 * 8 / 10);
        printf("%d signatures, buffers of %d frames: offset error %+.2f ms, score %d\n", c.signatures,
               c.buffer_frames, d.reported_ms - d.true_ms, d.score);
    }
}

TEST_F(AfpDetection, ProgrammeWithoutThePromoDetectsNothing)
{
    ASSERT_TRUE(ready);
    Gen g = registered(64);
    Detection d = feed_programme(g.get(), noclip, 0);
    EXPECT_FALSE(d.found) << d.sigid;
    /* nor does the promo's own programme trigger a decoy after the promo is found */
    Gen g2 = registered(64);
    Detection first = feed_programme(g2.get(), programme, (double)pre.frames());
    ASSERT_TRUE(first.found);
    Wav rest = programme;
    const size_t from = pre.frames() + promo.frames();
    rest.samples.erase(rest.samples.begin(), rest.samples.begin() + from * 2);
    EXPECT_FALSE(feed_programme(g2.get(), rest, 0).found);
}

TEST_F(AfpDetection, MonoTrackOfAStereoPair)
{
    ASSERT_TRUE(ready);
    /* mono monitoring of the left channel, signature made the same way */
    afp_gen_params_t p = default_params(2, 0, 1);
    TempDir d2;
    ASSERT_TRUE(write_clip_signature(d2.path(), "MONO", p, promo));
    Gen g(audio_fingerprint_init(&p));
    const char *ids[] = {"MONO"};
    ASSERT_EQ(audio_fingerprint_register_ref_sigs(g.get(), d2.path().c_str(), 1, ids), 0);
    audio_fingerprint_set_all_sigids_search(g.get());
    Detection d = feed_programme(g.get(), programme, (double)pre.frames());
    ASSERT_TRUE(d.found);
    EXPECT_NEAR(d.reported_ms, d.true_ms, 12.0);
}

namespace {

/* The programme as it may reach the box: clean, under white noise at three signal-to-noise
 * ratios, through two codecs, and played 0.5 % fast or slow. `must_detect` marks the variants
 * whose detection is a pass mark; the others are a measurement. */
struct Variant {
    std::string name, cmd, file;
    double speed;
    bool must_detect;
};

double sox_rms(const std::string &file)
{
    FILE *f = popen(("sox '" + file + "' -n stat 2>&1").c_str(), "r");
    char line[256];
    double rms = 0;
    while (f && fgets(line, sizeof line, f))
        sscanf(line, "RMS     amplitude: %lf", &rms);
    if (f)
        pclose(f);
    return rms;
}

/* The variants of `dir`/programme.wav; their files are made by make_variant. sox runs with
 * -R (no random dither, repeatable noise), so every run measures the same signals. */
std::vector<Variant> programme_variants(const TempDir &dir)
{
    const std::string p = dir.file("programme.wav");
    std::vector<Variant> variants = {{"clean", "", p, 1.0, true}};
    const double promo_rms = sox_rms(dir.file("promo.wav"));
    const std::string noise = dir.file("noise.wav");
    const bool have_noise = run("sox -R -n -r 48000 -c 2 -b 16 '" + noise + "' synth 18 whitenoise vol 0.5") == 0;
    const double noise_rms = have_noise ? sox_rms(noise) : 0;
    for (int snr : {20, 10, 5}) {
        const double v = noise_rms > 0 ? promo_rms / std::pow(10.0, snr / 20.0) / noise_rms : 0;
        const std::string out = dir.file("snr" + std::to_string(snr) + ".wav");
        variants.push_back({"white noise " + std::to_string(snr) + " dB SNR",
                            v > 0 ? "sox -R -m -v 1 '" + p + "' -v " + std::to_string(v) + " '" + noise + "' -b 16 '" +
                                        out + "'"
                                  : "false", /* no noise to mix: the row cannot be made */
                            out, 1.0, snr == 20});
    }
    const std::string mp2 = dir.file("p.mp2"), aac = dir.file("p.m4a");
    variants.push_back({"MP2 128 kbit/s",
                        "ffmpeg -v error -y -i '" + p + "' -c:a mp2 -b:a 128k '" + mp2 + "' && ffmpeg -v error -y -i '" +
                            mp2 + "' -ar 48000 -ac 2 -c:a pcm_s16le '" + dir.file("mp2.wav") + "'",
                        dir.file("mp2.wav"), 1.0, true});
    variants.push_back({"AAC 128 kbit/s",
                        "ffmpeg -v error -y -i '" + p + "' -c:a aac -b:a 128k '" + aac + "' && ffmpeg -v error -y -i '" +
                            aac + "' -ar 48000 -ac 2 -c:a pcm_s16le '" + dir.file("aac.wav") + "'",
                        dir.file("aac.wav"), 1.0, false});
    for (double s : {1.005, 0.995}) {
        char name[64];
        snprintf(name, sizeof name, "speed %+.1f %%", (s - 1) * 100);
        const std::string out = dir.file("speed" + std::to_string(s) + ".wav");
        variants.push_back(
            {name, "sox -R '" + p + "' -b 16 '" + out + "' speed " + std::to_string(s) + " rate 48000", out, s, false});
    }
    return variants;
}

bool make_variant(const Variant &v, Wav &w)
{
    return (v.cmd.empty() || run(v.cmd + " 2>/dev/null") == 0) && read_wav(v.file, w);
}

} // namespace

/* A clean programme, one under white noise at 20 dB SNR and one through MP2 at 128 kbit/s:
 * the promo is found among 64 signatures in each. */
TEST_F(AfpDetection, FindsThePromoInACleanANoisyAndAnMp2Programme)
{
    ASSERT_TRUE(ready);
    int checked = 0;
    for (const Variant &v : programme_variants(*dir)) {
        if (!v.must_detect)
            continue;
        checked++;
        Wav w;
        ASSERT_TRUE(make_variant(v, w)) << v.name << " could not be made";
        Gen g = registered(64);
        Detection d = feed_programme(g.get(), w, pre.frames() / v.speed);
        EXPECT_TRUE(d.found) << v.name;
        EXPECT_EQ(d.sigid, kPromo) << v.name;
    }
    EXPECT_EQ(checked, 3);
}

/* Measurement table for robustness (a pass mark only for the variants above): run with
 *   trigger_afp_detect_tests --gtest_also_run_disabled_tests --gtest_filter='*RobustnessTable*' */
TEST_F(AfpDetection, DISABLED_RobustnessTable)
{
    ASSERT_TRUE(ready);
    printf("\n| Programme | Detected | Offset error (ms) | Score (of 4800) |\n|---|---|---|---|\n");
    for (const Variant &v : programme_variants(*dir)) {
        Wav w;
        if (!make_variant(v, w)) {
            printf("| %s | could not be made | | |\n", v.name.c_str());
            continue;
        }
        Gen g = registered(1);
        Detection d = feed_programme(g.get(), w, pre.frames() / v.speed);
        if (d.found && d.sigid == kPromo)
            printf("| %s | yes | %+.1f | %d |\n", v.name.c_str(), d.reported_ms - d.true_ms, d.score);
        else
            printf("| %s | no | | |\n", v.name.c_str());
    }
    fflush(stdout);
}
