#include "afp_test_support.h"
#include "audio_fingerprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

using namespace afp_test;

namespace {

struct GenDeleter {
    void operator()(afp_gen_ctx_t *g) const { audio_fingerprint_deinit(g); }
};
using Gen = std::unique_ptr<afp_gen_ctx_t, GenDeleter>;

Gen make_gen(const afp_gen_params_t &p) { return Gen(audio_fingerprint_init(&p)); }

bool log_has(const std::string &text)
{
    for (const std::string &l : captured_log())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

/* Stereo noise shaped like programme audio: loud enough, different every frame. */
Wav noise_programme(double seconds, unsigned seed, int channels = 2)
{
    Wav w;
    w.rate = 48000;
    w.channels = channels;
    const size_t n = (size_t)(seconds * w.rate);
    w.samples.resize(n * channels);
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, 4000.0);
    for (size_t i = 0; i < n; i++) {
        const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 1.7 * i / w.rate);
        for (int c = 0; c < channels; c++)
            w.samples[i * channels + c] = (int16_t)std::max(-32768.0, std::min(32767.0, env * d(rng)));
    }
    return w;
}

int feed(afp_gen_ctx_t *g, const int16_t *pcm, size_t frames, int channels, afp_detect_result_t *res,
         int mode = AFP_MODE_DETECT)
{
    int det = 0, any = 0;
    for (size_t f = 0; f < frames; f += 960) {
        const size_t n = std::min<size_t>(960, frames - f);
        audio_fingerprint_gen(g, pcm + f * channels, (int)(n * channels), &det, mode, res);
        any |= det;
    }
    return any;
}

} // namespace

TEST(AfpGenerator, DerivedConstantsOfTheDefaults)
{
    Gen g = make_gen(default_params());
    ASSERT_TRUE(g);
    EXPECT_EQ(SHIFT_WINDOW_DUR, 12);
    EXPECT_EQ(g->W, 100);
    EXPECT_EQ(g->L, 300);
    EXPECT_EQ(g->hop, 144);
    EXPECT_EQ(g->strong_peak_th, 4656);
    EXPECT_EQ(g->peak_th, 3072);
    EXPECT_EQ(g->track_low_th, 2736);
    EXPECT_EQ(g->log_th, 2880);
    EXPECT_EQ(g->rise_th, 1);
    EXPECT_EQ(g->low_level_th, 0);
    EXPECT_EQ(g->peak_wait, 100);
    EXPECT_EQ(g->frame_ms, 85);
    EXPECT_EQ(g->capacity, 96000);
    EXPECT_EQ(g->ring_words, 900);
    EXPECT_EQ(g->cur_band, 1);
    const int bins[50] = {25,  27,  29,  30,  32,  34,  36,  39,  41,  44,  47,  50,  53,  56,  60,  64,  68,
                          72,  76,  81,  86,  92,  98,  104, 111, 118, 125, 133, 141, 150, 160, 170, 181, 192,
                          204, 217, 231, 245, 261, 277, 295, 314, 333, 354, 377, 400, 426, 453, 481, 512};
    for (int k = 0; k < 50; k++)
        EXPECT_EQ(g->band_bins[k], bins[k]) << k;
    for (int k = 0; k < 49; k++)
        EXPECT_EQ(gui_log_freq_300_to_6000_Hz[k], (int)std::ceil(300 * std::pow(20.0, k / 49.0))) << k;
    EXPECT_EQ(gui_log_freq_300_to_6000_Hz[49], 6001);
    for (int i = 0; i < 2 * g->ring_words; i++)
        ASSERT_EQ(g->fp_ring[i], 0x5555);
    EXPECT_FLOAT_EQ(gkd_hanning_win_1024[0], 0.0f);
    EXPECT_FLOAT_EQ(gkd_hanning_win_1024[1023], 0.0f);
    EXPECT_NEAR(gkd_hanning_win_1024[511], 1.0f, 1e-5);
    EXPECT_EQ(BitsSetTable256[0xff], 8);
    EXPECT_EQ(BitsSetTable256[0x55], 4);
}

TEST(AfpGenerator, PeakWaitAndThresholdsFollowTheMatchDuration)
{
    /* L = 3 x (match / 12); peak threshold L x 1024 / 100; rise threshold 16 x L x 0.0003125,
     * truncated: 0.75 for L = 150, between 1 and 2 for the others */
    struct Case {
        int match, peak_wait, L, peak_th, rise_th;
    } cases[] = {{1200, 100, 300, 3072, 1},
                 {852, 447, 213, 2181, 1},
                 {1284, 15, 321, 3287, 1},
                 {1300, 0, 324, 3317, 1},
                 {600, 700, 150, 1536, 0}};
    for (const Case &c : cases) {
        afp_gen_params_t p = default_params();
        p.match_duration = c.match;
        p.peak_wait_factor = afp_peak_wait_factor(c.match);
        Gen g = make_gen(p);
        ASSERT_TRUE(g) << c.match;
        EXPECT_EQ(g->peak_wait, c.peak_wait) << c.match;
        EXPECT_EQ(g->L, c.L) << c.match;
        EXPECT_EQ(g->peak_th, c.peak_th) << c.match;
        EXPECT_EQ(g->rise_th, c.rise_th) << c.match;
    }
}

/* A reference slot holds 1034 words: a shift and match duration whose 3 x match / shift words
 * would overrun it, and other parameters the buffers cannot serve, are refused at creation. */
TEST(AfpGenerator, UnworkableParametersAreRefusedAtCreation)
{
    struct Case {
        const char *what;
        int match, shift, rate, channels, stereo, primary;
        const char *message;
    } cases[] = {
        {"shift 3 ms: 1299 words", 1300, 3, 48000, 2, 1, 1, "needs 1299 reference words per signature"},
        {"shift 1 ms: 3600 words", 1200, 1, 48000, 2, 1, 1, "more than the 1034 a slot holds"},
        {"shift 0", 1200, 0, 48000, 2, 1, 1, "shift window of 0 ms"},
        {"negative shift", 1200, -12, 48000, 2, 1, 1, "shift window of -12 ms"},
        {"shift beyond a frame", 1200, 86, 48000, 2, 1, 1, "outside 1 to 1024"},
        {"match shorter than shift", 10, 12, 48000, 2, 1, 1, "shorter than the 12 ms shift"},
        {"no sample rate", 1200, 12, 0, 2, 1, 1, "sample rate 0 Hz"},
        {"primary track beyond the frame", 1200, 12, 48000, 2, 0, 3, "primary track 3"},
        {"stereo partner beyond the frame", 1200, 12, 48000, 2, 1, 2, "needs track 3"},
        {"no channels", 1200, 12, 48000, 0, 0, 1, "0 channels"},
    };
    for (const Case &c : cases) {
        captured_log().clear();
        afp_gen_params_t p = default_params(c.channels, c.stereo, c.primary);
        p.match_duration = c.match;
        p.shift = c.shift;
        p.sample_rate = c.rate;
        testing::internal::CaptureStdout();
        Gen g = make_gen(p);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(g) << c.what;
        EXPECT_TRUE(log_has(c.message)) << c.what << ": " << (captured_log().empty() ? "" : captured_log()[0]);
        EXPECT_NE(out.find("audio_fingerprint_init function failed"), std::string::npos) << c.what;
    }
    /* The largest that fit: 1300 ms over 4 ms is 975 words. */
    afp_gen_params_t p = default_params();
    p.match_duration = 1300;
    p.shift = 4;
    Gen g = make_gen(p);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->L, 975);
}

TEST(AfpGenerator, AFrameNeedsMoreThan1024UnreadSamples)
{
    Gen g = make_gen(default_params());
    Wav w = noise_programme(0.2, 1);
    afp_detect_result_t res;
    int det;
    /* 4096 stereo frames decimate to exactly 1024 samples: no frame yet */
    audio_fingerprint_gen(g.get(), w.samples.data(), 4096 * 2, &det, AFP_MODE_DETECT, &res);
    EXPECT_EQ(g->wr_pos, 1024);
    EXPECT_EQ(g->rd_pos, 0);
    EXPECT_EQ(g->ring_wr, 0);
    audio_fingerprint_gen(g.get(), w.samples.data() + 4096 * 2, 4 * 2, &det, AFP_MODE_DETECT, &res);
    EXPECT_EQ(g->wr_pos, 1025);
    EXPECT_EQ(g->rd_pos, 144);
    EXPECT_EQ(g->ring_wr, 3);
    EXPECT_EQ(g->ring_bit, 0);
    EXPECT_EQ(g->cur_band, 0); /* the first frame writes array 0 */
}

TEST(AfpGenerator, SilenceGivesAllZeroBits)
{
    for (int pulldown : {0, 1}) {
        afp_gen_params_t p = default_params();
        p.lowdb_pulldown = pulldown;
        Gen g = make_gen(p);
        Wav w;
        w.rate = 48000;
        w.channels = 2;
        /* silence, or with the pull-down a quiet hum that peaks below 800 */
        w.samples.resize(48000 * 2);
        if (pulldown)
            for (size_t i = 0; i < w.samples.size(); i++)
                w.samples[i] = (int16_t)(600 * std::sin(2 * M_PI * 1000.0 * (i / 2) / 48000));
        afp_detect_result_t res;
        feed(g.get(), w.samples.data(), w.frames(), 2, &res);
        ASSERT_GT(g->ring_wr, 30);
        for (int i = 0; i < g->ring_wr; i++)
            ASSERT_EQ(g->fp_ring[i], 0) << i << " pulldown " << pulldown;
        ASSERT_EQ(g->fp_ring[g->ring_wr], 0x5555);
    }
}

/* The monitored value of a 4-channel frame is channel 3; the block length given to the level
 * estimator is counted in sample frames (count / channels), so a 5-second block ends after
 * 5 s of audio whatever the channel count. */
TEST(AfpGenerator, FramesAreCountedPerChannelCount)
{
    for (int channels : {1, 2, 4, 6}) {
        afp_gen_params_t p = default_params(channels, 0, channels >= 3 ? 3 : 1);
        Gen g = make_gen(p);
        ASSERT_TRUE(g) << channels;
        Wav w = noise_programme(5.2, 7, channels);
        afp_detect_result_t res;
        const size_t before = (size_t)(4.9 * 48000) / 960 * 960;
        feed(g.get(), w.samples.data(), before, channels, &res);
        EXPECT_EQ(g->gain_est->block_index, 0) << channels;
        EXPECT_EQ(g->gain_est->samples_in_block, (int)before) << channels;
        EXPECT_FLOAT_EQ(ge_get_curr_gain(g->gain_est), 1.0f) << channels;
        feed(g.get(), w.samples.data() + before * channels, w.frames() - before, channels, &res);
        EXPECT_EQ(g->gain_est->block_index, 1) << channels;
        EXPECT_NEAR(ge_get_curr_gain(g->gain_est), 1.1f, 1e-6) << channels; /* quiet enough to rise */
        /* decimated samples: one per 4 frames */
        EXPECT_NEAR(g->wr_pos, (int)(w.frames() / 4), 1) << channels;
    }
}

TEST(AfpGenerator, MonitoredTrackIsTheConfiguredOne)
{
    /* Same programme on channel 3 of a 4-channel stream and on channel 1 of a mono stream,
     * noise elsewhere: identical fingerprints. */
    Wav mono = noise_programme(2.0, 11, 1);
    Wav quad = noise_programme(2.0, 12, 4);
    for (size_t i = 0; i < mono.frames(); i++)
        quad.samples[i * 4 + 2] = mono.samples[i];
    afp_gen_params_t pm = default_params(1, 0, 1), pq = default_params(4, 0, 3);
    EXPECT_EQ(fingerprint_words(pm, mono.samples.data(), mono.frames()),
              fingerprint_words(pq, quad.samples.data(), quad.frames()));
    /* Stereo: the average of channel 1 and channel 1 + channels / 2. */
    Wav st = noise_programme(2.0, 13, 4);
    Wav avg;
    avg.rate = 48000;
    avg.channels = 1;
    for (size_t i = 0; i < st.frames(); i++)
        avg.samples.push_back((int16_t)((st.samples[i * 4] >> 1) + (st.samples[i * 4 + 2] >> 1)));
    EXPECT_EQ(fingerprint_words(default_params(4, 1, 1), st.samples.data(), st.frames()),
              fingerprint_words(default_params(1, 0, 1), avg.samples.data(), avg.frames()));
}

/* The output of the decimator is the 16-bit truncation of y x gain, which wraps around; the
 * block peak for the level estimator is taken on the filter output before the gain. */
TEST(AfpGenerator, DecimatorWrapsAroundAndPeaksBeforeTheGain)
{
    downsample_params_t dp = {4, 48000, 0, 1, 1};
    downsampler_t *d = downsample_init(&dp);
    ASSERT_TRUE(d);
    std::vector<int16_t> in(4000, 20000), out(1000);
    int peak = 0;
    const int n = downsample_process(d, in.data(), 4000, 2.0f, out.data(), &peak);
    ASSERT_EQ(n, 1000);
    /* the filter settles at about 0.891 x 20000 = 17822: times 2 is 35644, which wraps */
    const int y = d->y1;
    EXPECT_NEAR(y, 17822, 10);
    EXPECT_EQ(out[999], (int16_t)(uint16_t)(2 * y));
    EXPECT_LT(out[999], 0);
    EXPECT_GE(peak, y);
    EXPECT_LT(peak, 20000); /* not 2 x y */
    /* outputs come from every 4th input, counted across calls */
    int p2;
    EXPECT_EQ(downsample_process(d, in.data(), 3, 1.0f, out.data(), &p2), 0);
    EXPECT_EQ(p2, -1);
    EXPECT_EQ(downsample_process(d, in.data(), 1, 1.0f, out.data(), &p2), 1);
    downsample_deinit(d);
}

TEST(AfpGenerator, ABufferWithoutRoomIsDropped)
{
    Gen g = make_gen(default_params());
    captured_log().clear();
    Wav w = noise_programme(8.5, 3);
    afp_detect_result_t res;
    int det;
    audio_fingerprint_gen(g.get(), w.samples.data(), (int)w.samples.size(), &det, AFP_MODE_DETECT, &res);
    EXPECT_TRUE(log_has("LOSING samples because of no space to write the pcm samples into"));
    EXPECT_EQ(g->wr_pos, 0);
    /* the next buffer is taken */
    audio_fingerprint_gen(g.get(), w.samples.data(), 9600, &det, AFP_MODE_DETECT, &res);
    EXPECT_EQ(g->wr_pos, 1200);
}

TEST(AfpGenerator, UnreadSamplesMoveDownWhenTheBufferIsFull)
{
    Gen g = make_gen(default_params());
    Wav w = noise_programme(12.0, 4);
    afp_detect_result_t res;
    captured_log().clear();
    feed(g.get(), w.samples.data(), w.frames(), 2, &res);
    EXPECT_FALSE(log_has("LOSING"));
    EXPECT_LT(g->wr_pos, g->capacity);
    EXPECT_LE(g->wr_pos - g->rd_pos, AFP_FRAME_LEN);
    /* every frame made it to the ring: the same words as one uninterrupted run */
    std::vector<uint16_t> all = fingerprint_words(default_params(), w.samples.data(), w.frames());
    const int R = g->ring_words;
    for (int i = 0; i < R; i++)
        ASSERT_EQ(g->fp_ring[(g->ring_wr + i) % R], all[all.size() - R + i]) << i;
}

/* Registration, matching, peaks, candidates and the detection offset on a noise programme
 * whose own fingerprint gives the references. */
class AfpMatching : public ::testing::Test {
protected:
    TempDir dir;
    Wav prog = noise_programme(9.0, 21);
    std::vector<uint16_t> words = fingerprint_words(default_params(), prog.samples.data(), prog.frames());
    const int first = 250; /* reference frames start at frame 250: 3000 ms into the programme */

    void sig(const std::string &id, int from_frame, int duration = 30000, int vwm = 0)
    {
        SigHeader h;
        h.duration_ms = duration;
        h.ref_offset_ms = 0;
        if (vwm)
            h.extra.push_back("vwm_promo_id=" + std::to_string(vwm));
        std::vector<uint16_t> w(words.begin() + 3 * from_frame, words.begin() + 3 * (from_frame + 150));
        ASSERT_TRUE(write_signature(dir.path(), id, h, w));
    }
    Gen reg(std::vector<const char *> ids)
    {
        Gen g = make_gen(default_params());
        EXPECT_EQ(audio_fingerprint_register_ref_sigs(g.get(), dir.path().c_str(), (int)ids.size(), ids.data()), 0);
        audio_fingerprint_set_all_sigids_search(g.get());
        return g;
    }
};

TEST_F(AfpMatching, DetectsWithTheOffsetFromTheReferenceStart)
{
    sig("A", first);
    Gen g = reg({"A"});
    Detection d = feed_programme(g.get(), prog, first * 144.0 * 4, 960);
    ASSERT_TRUE(d.found);
    EXPECT_EQ(d.sigid, "A");
    EXPECT_EQ(d.score, 4800); /* the very words: every bit equal */
    EXPECT_NEAR(d.reported_ms, d.true_ms, 12.0);
    /* 1200 ms window + 100 ms wait + the frame behind the peak + the pending audio */
    EXPECT_GT(d.true_ms, 1200 + 100);
    EXPECT_LT(d.true_ms, 1320 + 110);
    EXPECT_EQ(g->num_peaked, 0);
    EXPECT_EQ(g->best_slot, 0);
    EXPECT_EQ(g->slots[0].h0, 0);
}

TEST_F(AfpMatching, EqualPeaksInOneFrameMakeTheLaterSlotBest)
{
    sig("A", first);
    sig("B", first);
    sig("C", first + 200); /* later in the programme: does not peak with them */
    Gen g = reg({"A", "B", "C"});
    Detection d = feed_programme(g.get(), prog, first * 144.0 * 4, 960);
    ASSERT_TRUE(d.found);
    EXPECT_EQ(d.sigid, "B");

    char buf[64] = "";
    int count = 0;
    afp_get_candidate_match_sig_ids(g.get(), &count, buf, sizeof buf);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(buf, "A B ");
    /* candidates carry the offset computed at the detection */
    EXPECT_EQ(g->slots[0].candidate_offset, g->slots[1].candidate_offset);
    EXPECT_NEAR(g->slots[0].candidate_offset, d.reported_ms - 108, 1); /* detected 108 ms after the peak */

    int duration = 0;
    char path[AFP_PATH_LEN] = "";
    EXPECT_EQ(afp_get_promo_info(g.get(), "B", &duration, path), 0);
    EXPECT_EQ(duration, 30000);
    EXPECT_EQ(std::string(path), dir.file("B_AUD.dat"));
    EXPECT_EQ(g->num_cand, 0);
    EXPECT_EQ(afp_get_promo_info(g.get(), "B", &duration, path), -1);

    /* a small buffer keeps what fits */
    char small[4] = "";
    g->num_cand = 2;
    afp_get_candidate_match_sig_ids(g.get(), &count, small, sizeof small);
    EXPECT_STREQ(small, "A ");
}

TEST_F(AfpMatching, OnlySlotsMarkedForSearchAreCompared)
{
    sig("A", first);
    sig("B", first);
    Gen g = reg({"A", "B"});
    const afp_sigid_play_t list[] = {{"A", 7}};
    audio_fingerprint_set_sigids_to_search(g.get(), 1, list);
    EXPECT_EQ(g->slots[0].search, 1);
    EXPECT_EQ(g->slots[1].search, 0);
    afp_detect_result_t res;
    memset(&res, 0, sizeof res);
    int det = 0;
    bool found = false;
    for (size_t f = 0; f < prog.frames() && !found; f += 960) {
        audio_fingerprint_gen(g.get(), prog.samples.data() + f * 2, 960 * 2, &det, AFP_MODE_DETECT, &res);
        found = det;
        EXPECT_EQ(g->slots[1].h0, 0);
    }
    ASSERT_TRUE(found);
    EXPECT_STREQ(res.sigid, "A");
    EXPECT_EQ(res.play_value, 7);
}

TEST_F(AfpMatching, VideoWatermarkLookupAndReset)
{
    sig("A", first, 20000, 77);
    sig("B", first, 25000, 88);
    Gen g = reg({"A", "B"});
    ASSERT_TRUE(feed_programme(g.get(), prog, first * 576.0).found);
    afp_detect_result_t res;
    memset(&res, 0, sizeof res);
    EXPECT_EQ(afp_vwm_get_det_promo_details(g.get(), 77, &res), 0);
    EXPECT_STREQ(res.sigid, "A");
    EXPECT_EQ(res.duration, 20000);
    EXPECT_EQ(res.ms_since_promo_start, g->slots[0].candidate_offset);
    EXPECT_EQ(g->num_cand, 0);
    EXPECT_EQ(afp_vwm_get_det_promo_details(g.get(), 88, &res), -1);
    EXPECT_EQ(afp_vwm_reset_vwm_variables(g.get()), 0);
}

TEST_F(AfpMatching, ResetClearsScoresAndOptionallyTheHistory)
{
    sig("A", first);
    Gen g = reg({"A"});
    afp_detect_result_t res;
    feed(g.get(), prog.samples.data(), 48000 * 2, 2, &res);
    g->slots[0].peaked = 1;
    g->num_peaked = 1;
    g->num_cand = 1;
    const int wr = g->ring_wr;
    audio_fingerprint_reset_state(g.get(), 0);
    EXPECT_EQ(g->slots[0].peaked, 0);
    EXPECT_EQ(g->num_peaked, 0);
    EXPECT_EQ(g->num_cand, 1); /* candidates stay */
    EXPECT_EQ(g->ring_wr, wr);
    EXPECT_NE(g->wr_pos, 0);
    audio_fingerprint_reset_state(g.get(), 1);
    EXPECT_EQ(g->ring_wr, 0);
    EXPECT_EQ(g->wr_pos, 0);
    EXPECT_EQ(g->rd_pos, 0);
    for (int i = 0; i < 2 * g->ring_words; i++)
        ASSERT_EQ(g->fp_ring[i], 0x5555);
    audio_fingerprint_unregister_ref_sigs(g.get());
    EXPECT_EQ(g->num_sigs, 0);
    EXPECT_EQ(afp_find_slot_by_id(g.get(), "A"), nullptr);
}

/* Track mode hands every frame to the end tracker and reports its end with the pending time. */
TEST_F(AfpMatching, TrackModeRunsTheEndTracker)
{
    Gen g = make_gen(default_params());
    static int steps;
    steps = 0;
    g->end_step = [](afp_gen_ctx_t *, int *ended, int *offset, int *played) {
        if (++steps == 5) {
            *ended = 1;
            *offset = 600;
            *played = 29000;
        }
    };
    snprintf(g->end_sigid, sizeof g->end_sigid, "TRACKED");
    g->end_duration = 30000;
    afp_detect_result_t res;
    memset(&res, 0, sizeof res);
    int det = 0;
    /* 2 s in one call: the end is reported at the 5th frame and the rest waits */
    audio_fingerprint_gen(g.get(), prog.samples.data(), 96000 * 2, &det, AFP_MODE_TRACK, &res);
    EXPECT_EQ(det, 1);
    EXPECT_EQ(steps, 5);
    EXPECT_STREQ(res.sigid, "TRACKED");
    EXPECT_EQ(res.played_duration, 29000);
    EXPECT_EQ(res.duration, 30000);
    EXPECT_EQ(res.offset_from_end, 600 + (g->wr_pos - g->rd_pos) * 4000 / 48000);
    EXPECT_GT(g->wr_pos - g->rd_pos, AFP_FRAME_LEN);
}
