/* Promo end tracking on programme audio made on this machine (tests/make_afp_audio.sh and a
 * noise lead made with ffmpeg), against signatures of the promos' own audio. */
#include "afp_end_track.h"
#include "afp_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/stat.h>

using namespace afp_test;

namespace {

struct GenDeleter {
    void operator()(afp_gen_ctx_t *g) const { audio_fingerprint_deinit(g); }
};
using Gen = std::unique_ptr<afp_gen_ctx_t, GenDeleter>;

double ms_of(const Wav &w) { return w.frames() * 1000.0 / w.rate; }

struct Tracked {
    bool detected = false;
    int start_rc = 1;
    bool ended = false;
    int played = 0;
    int offset_from_end = 0;
    double true_ms = 0; /* audio fed since the promo start when the end was reported */
};

class AfpEndTrack : public ::testing::Test {
protected:
    static TempDir *dir;
    static std::string sigdir;
    static Wav promo, pre, post, programme, lead;
    static bool ready;

    static void SetUpTestSuite()
    {
        dir = new TempDir;
        sigdir = dir->file("sigs");
        const std::string lead_cmd =
            "ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=3:c=brown:a=0.2:r=48000:seed=7' -f lavfi -i "
            "'sine=frequency=880:sample_rate=48000:duration=3' -filter_complex "
            "'[1:a]volume=0.1[s];[0:a][s]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo' "
            "-ar 48000 -ac 2 -c:a pcm_s16le " + dir->file("lead.wav");
        ready = make_test_audio(dir->path()) && run(lead_cmd) == 0 &&
                read_wav(dir->file("promo.wav"), promo) && read_wav(dir->file("pre.wav"), pre) &&
                read_wav(dir->file("post.wav"), post) && read_wav(dir->file("programme.wav"), programme) &&
                read_wav(dir->file("lead.wav"), lead) && mkdir(sigdir.c_str(), 0755) == 0 &&
                write_clip_signature(sigdir, "PROMO", default_params(), promo) &&
                write_clip_signature(sigdir, "LONG", default_params(), programme) && write_offset_signature();
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    /* The promo's fingerprint from 2 s in: the reference's first frame lies 2004 ms into it. */
    static bool write_offset_signature()
    {
        std::vector<uint16_t> w = fingerprint_words(default_params(), promo.samples.data(), promo.frames());
        const int skip = 1 + 166;
        if (w.size() < (size_t)(3 * skip + 300))
            return false;
        w.erase(w.begin(), w.begin() + 3 * skip);
        SigHeader h;
        h.duration_ms = (int)ms_of(promo);
        h.ref_offset_ms = 12 * skip;
        return write_signature(sigdir, "OFFSET2S", h, w);
    }

    static Gen registered(const char *id, const afp_gen_params_t &p = default_params())
    {
        Gen g(audio_fingerprint_init(&p));
        const char *ids[] = {id};
        EXPECT_EQ(audio_fingerprint_register_ref_sigs(g.get(), sigdir.c_str(), 1, ids), 0);
        audio_fingerprint_set_all_sigids_search(g.get());
        return g;
    }

    /* Detects in `live` (the promo starts at clip_start), goes on detecting until start_at_ms
     * of the promo have been fed, then tracks until the end is reported. */
    static Tracked track(const char *id, const Wav &live, size_t clip_start, double start_at_ms = 0)
    {
        Tracked r;
        Gen g = registered(id);
        afp_detect_result_t res;
        memset(&res, 0, sizeof res);
        const int ch = live.channels, step = 960;
        int mode = AFP_MODE_DETECT;
        for (size_t f = 0; f < live.frames(); f += step) {
            const size_t n = std::min((size_t)step, live.frames() - f);
            const double fed_ms = ((double)(f + n) - (double)clip_start) * 1000.0 / live.rate;
            int det = 0;
            audio_fingerprint_gen(g.get(), live.samples.data() + f * ch, (int)(n * ch), &det, mode, &res);
            if (mode == AFP_MODE_DETECT) {
                r.detected = r.detected || det;
                if (r.detected && fed_ms >= start_at_ms) {
                    r.start_rc = afp_end_detect_start(g.get(), id, res.path, res.ms_since_promo_start);
                    if (r.start_rc != 0)
                        return r;
                    mode = AFP_MODE_TRACK;
                }
            } else if (det) {
                EXPECT_STREQ(res.sigid, id);
                afp_end_track_t *t = afp_end_track_state(g.get());
                for (const afp_track_hist_t &h : t->hist)
                    EXPECT_LE(h.rise, 20);
                r.ended = true;
                r.played = res.played_duration;
                r.offset_from_end = res.offset_from_end;
                r.true_ms = fed_ms;
                afp_end_detect_stop(g.get());
                return r;
            }
        }
        return r;
    }
};

TempDir *AfpEndTrack::dir = nullptr;
std::string AfpEndTrack::sigdir;
Wav AfpEndTrack::promo, AfpEndTrack::pre, AfpEndTrack::post, AfpEndTrack::programme, AfpEndTrack::lead;
bool AfpEndTrack::ready = false;

/* Played through, cut at half, with a reference that starts 2 s into the promo, and started
 * 14 s into an 18 s promo (its reference then reaches far past the buffer): the end is
 * reported within a tracking window of where the promo's audio stopped. */
TEST_F(AfpEndTrack, EndFollowsWhereThePromoStopped)
{
    ASSERT_TRUE(ready);
    const Wav cut = head(promo, 3.0);
    const Wav half = concat({&pre, &cut, &post});
    const Wav long_live = concat({&lead, &programme, &lead});
    struct Case {
        const char *name;
        const char *id;
        const Wav *live;
        size_t clip_start;
        double stop_ms; /* where the promo's audio stops */
        double start_at_ms;
    } cases[] = {
        {"played through", "PROMO", &programme, pre.frames(), ms_of(promo), 0},
        {"cut at half", "PROMO", &half, pre.frames(), 3000, 0},
        {"reference 2 s in", "OFFSET2S", &programme, pre.frames(), ms_of(promo), 0},
        {"started 14 s in", "LONG", &long_live, lead.frames(), ms_of(programme), 14000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Tracked r = track(c.id, *c.live, c.clip_start, c.start_at_ms);
        ASSERT_TRUE(r.detected);
        ASSERT_EQ(r.start_rc, 0);
        ASSERT_TRUE(r.ended);
        EXPECT_NEAR(r.played, c.stop_ms, AFP_TRACK_WINDOW_MS);
        /* the reported end, placed back on the programme's time line */
        EXPECT_NEAR(r.true_ms - r.offset_from_end, c.stop_ms, AFP_TRACK_WINDOW_MS);
        /* reported soon after the stop: the window has slid past it, plus six low frames */
        EXPECT_GT(r.true_ms, c.stop_ms);
        EXPECT_LT(r.true_ms, c.stop_ms + 2 * AFP_TRACK_WINDOW_MS);
    }
}

/* The window and thresholds follow the shift: T frames per 1200 ms, a window of 3T words,
 * a match threshold of 36T bits and a low threshold of T x 2736 / 100. */
TEST_F(AfpEndTrack, WindowAndThresholdsFollowTheShift)
{
    ASSERT_TRUE(ready);
    struct Case {
        int shift, T, words, match_th, low_th;
    } cases[] = {{12, 100, 300, 3600, 2736}, {10, 120, 360, 4320, 3283}, {20, 60, 180, 2160, 1641}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shift);
        afp_gen_params_t p = default_params();
        p.shift = c.shift;
        const std::string id = "SHIFT" + std::to_string(c.shift);
        ASSERT_TRUE(write_clip_signature(sigdir, id, p, promo));
        Gen g = registered(id.c_str(), p);
        g->det_offset_ms = 1300;
        ASSERT_EQ(afp_end_detect_start(g.get(), id.c_str(), "", 1300), 0);
        const afp_end_track_t *t = afp_end_track_state(g.get());
        EXPECT_EQ(t->T, c.T);
        EXPECT_EQ(t->win_words, c.words);
        EXPECT_EQ(t->match_th, c.match_th);
        EXPECT_EQ(t->low_th, c.low_th);
        EXPECT_EQ(t->since_realign, 16);
        EXPECT_EQ(g->end_step, &afp_detect_promo_exit);
    }
}

/* A reference that ends before the detection point leaves tracking off; one that cannot be
 * opened too. */
TEST_F(AfpEndTrack, ShortOrMissingReferenceLeavesTrackingOff)
{
    ASSERT_TRUE(ready);
    Gen g = registered("PROMO");
    g->det_offset_ms = 20000; /* past the promo's 6 s of words */
    EXPECT_LT(afp_end_detect_start(g.get(), "PROMO", "", 20000), 0);
    EXPECT_EQ(g->end_step, nullptr);
    snprintf(g->slots[0].path, sizeof g->slots[0].path, "%s", dir->file("gone_AUD.dat").c_str());
    g->det_offset_ms = 1300;
    EXPECT_EQ(afp_end_detect_start(g.get(), "PROMO", "", 1300), -1);
    EXPECT_EQ(g->end_step, nullptr);
}

/* Bad frames are never forgiven: six single low frames far apart end the tracking. The ring
 * and the reference are all zero words, so every frame matches fully except where the test
 * turns the ring over for one frame. */
TEST_F(AfpEndTrack, SixSpreadLowFramesEndTheTracking)
{
    std::vector<uint16_t> zeros(3 * 2000, 0);
    SigHeader h;
    h.duration_ms = 24000;
    h.ref_offset_ms = 12;
    ASSERT_TRUE(write_signature(sigdir, "ZEROS", h, zeros));
    Gen g = registered("ZEROS");
    afp_gen_ctx_t *gen = g.get();
    const int R = gen->ring_words;
    std::fill(gen->fp_ring, gen->fp_ring + 2 * R, 0);
    gen->det_offset_ms = 1212;
    ASSERT_EQ(afp_end_detect_start(gen, "ZEROS", "", 1212), 0);
    int bad = 0;
    for (int frame = 0; frame < 1500; frame++) {
        const bool low = frame % 200 == 100;
        std::fill(gen->fp_ring, gen->fp_ring + 2 * R, low ? 0xffff : 0);
        int ended = 0, off = 0, played = 0;
        afp_detect_promo_exit(gen, &ended, &off, &played);
        bad += low;
        afp_end_track_t *t = afp_end_track_state(gen);
        const afp_track_hist_t &e = t->hist[(t->hist_idx + AFP_TRACK_HISTORY - 1) % AFP_TRACK_HISTORY];
        if (low) {
            EXPECT_EQ(e.rise, -4800); /* a drop is recorded as it is */
        } else if (frame % 200 == 101) {
            EXPECT_EQ(e.rise, 20); /* a rise is capped */
        }
        if (ended) {
            EXPECT_EQ(bad, 6);
            EXPECT_EQ(frame, 1100);
            return;
        }
    }
    FAIL() << "tracking never ended";
}

/* Frames counted since a detection turn into ms without overflowing past 44 s at 48 kHz. */
TEST(AfpEndTrackTime, FramesToMsBeyondFortyFourSeconds)
{
    EXPECT_EQ(afp_frames_to_ms(48000LL * 50, 48000), 50000);
    EXPECT_EQ(afp_frames_to_ms(48000LL * 3600, 48000), 3600000);
    EXPECT_EQ(afp_frames_to_ms(480, 0), 0);
}

} // namespace
