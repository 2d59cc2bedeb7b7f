/* The AFP detector with promo end tracking: airings of a promo in programme audio made on this
 * machine, played through or cut short, with the completion and stop texts read from the
 * queues; the completion arithmetic through a stand-in end step; a signature kept as an index
 * file; and a table of how far the tracked end lies from where the promo's audio stopped. */
#include "afp_detect_fixture.h"
#include "afp_end_track.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

using namespace afp_test;

namespace {

int ms_of(const Wav &w) { return (int)(w.frames() * 1000 / (size_t)w.rate); }

class AfpTracking : public AfpDetect {
protected:
    /* The state before and after each buffer of an airing, with the ms of promo fed by then. */
    template <class Fn> static void air_watching(afp_detect_ctx_t *ctx, int64_t &ts, const Wav &audio, Fn &&fn)
    {
        for (size_t f = 0; f + 960 <= audio.frames(); f += 960, ts += 20) {
            const int before = ctx->state;
            afp_detect_process(ctx, &audio.samples[f * 2], 960 * 2, ts);
            const double fed_ms = ((double)(f + 960) - (double)promo_start) * 1000.0 / audio.rate;
            fn(before, ctx->state, fed_ms);
        }
    }
    static int detected_count(afp_detect_ctx_t *ctx, const char *id = kPromo)
    {
        int scheduled = 0, detected = -1;
        afp_detect_get_plays(ctx, id, &scheduled, &detected);
        return detected;
    }
};

/* Tracking on, one play scheduled, the promo played through three times: the first airing
 * splices, every airing is tracked to its end and completed, and the play is counted at
 * completion, not at detection; from the second airing on the schedule is used up. */
TEST_F(AfpTracking, PlayedThroughCompletesAndCountsAtCompletion)
{
    ASSERT_TRUE(ready);
    Gel gel;
    afp_detect_ctx_t *ctx = Make(true);
    ASSERT_NE(ctx, nullptr);
    Register(ctx, 1);
    ASSERT_EQ(ctx->state, AFP_STATE_DETECT);
    const std::string detected = std::string("fp_detected ") + kPromo;
    const std::string completed = std::string("fp_completed ") + kPromo;
    const std::vector<std::string> expect[] = {{detected, completed}, {completed}, {completed}};
    int64_t ts = 1000000;
    for (int airing = 0; airing < 3; airing++) {
        SCOPED_TRACE("airing " + std::to_string(airing + 1));
        int starts = 0, completions = 0, count_at_start = -1, count_at_end = -1, state_after = -1;
        air_watching(ctx, ts, programme, [&](int before, int after, double) {
            if (before == AFP_STATE_DETECT && after == AFP_STATE_TRACKING) {
                starts++;
                count_at_start = detected_count(ctx);
            }
            if (before == AFP_STATE_TRACKING && after != AFP_STATE_TRACKING) {
                completions++;
                count_at_end = detected_count(ctx);
                state_after = after;
            }
        });
        EXPECT_EQ(gel.Take(), expect[airing]);
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(count_at_start, airing);
        EXPECT_EQ(count_at_end, airing + 1);
        EXPECT_EQ(state_after, AFP_STATE_DETECT);
        EXPECT_EQ(ctx->gen->end_step, nullptr); /* tracking stopped */
    }
    afp_detect_deinit(ctx);
}

/* Cut at half with stopi on: no completion; the audio loop gets the offset from the tracked end,
 * then the player the short detect offset and the stop, with the same offset; detection rests
 * (idle) and resumes with the next buffer. */
TEST_F(AfpTracking, CutAtHalfStopsTheIsland)
{
    ASSERT_TRUE(ready);
    Gel gel;
    QueueReader aloop(TRIGGER_ALOOP_QUEUE), player(TRIGGER_PLAYER_QUEUE);
    afp_detect_ctx_t *ctx = Make(true, true);
    ASSERT_NE(ctx, nullptr);
    Register(ctx, 1);
    const Wav cut = head(promo, 3.0);
    const Wav half = concat({&pre, &cut, &post});
    int64_t ts = 1000000;
    double fed_at_end = -1;
    int state_after = -1;
    air_watching(ctx, ts, half, [&](int before, int after, double fed_ms) {
        if (before == AFP_STATE_TRACKING && after != AFP_STATE_TRACKING) {
            fed_at_end = fed_ms;
            state_after = after;
        }
    });
    ASSERT_GT(fed_at_end, 0);
    EXPECT_EQ(state_after, AFP_STATE_IDLE);
    EXPECT_EQ(ctx->state, AFP_STATE_DETECT);
    EXPECT_EQ(gel.Take(), std::vector<std::string>{std::string("fp_detected ") + kPromo});
    EXPECT_EQ(detected_count(ctx), 0);

    const auto loop_texts = aloop.Take();
    ASSERT_EQ(loop_texts.size(), 2u); /* the splice decision's, then the stop's */
    int offset = -1, used = 0;
    ASSERT_EQ(sscanf(loop_texts[1].c_str(), "aloop_play_offset %d%n", &offset, &used), 1);
    EXPECT_EQ((size_t)used, loop_texts[1].size());
    /* the tracked end, placed on the programme's time line, lies near the cut */
    EXPECT_NEAR(fed_at_end - offset, 3000, AFP_TRACK_WINDOW_MS);
    EXPECT_GT(offset, 0);

    const auto player_texts = player.Take();
    ASSERT_EQ(player_texts.size(), 3u);
    EXPECT_EQ(player_texts[0].rfind("action=set_afp_detect_offset, offset=", 0), 0u); /* the decision */
    char want[256];
    snprintf(want, sizeof want,
             "action=set_afp_detect_offset, offset=%d, max_nw_pcm_val=0, duration=%d, total_delay_ms=7000", offset,
             ms_of(promo));
    EXPECT_EQ(player_texts[1], want);
    snprintf(want, sizeof want, "action=stopi, offset_from_promo_end=%d", offset);
    EXPECT_EQ(player_texts[2], want);
    afp_detect_deinit(ctx);
}

/* A stand-in for the tracker that reports the end at the first frame. */
struct FakeEnd {
    static inline int played, offset;
    static void step(afp_gen_ctx_t *, int *ended, int *offset_from_end, int *played_ms)
    {
        *ended = 1;
        *offset_from_end = offset;
        *played_ms = played;
    }
};

/* Completion of a 30000 ms promo: "fp_completed" below the completed threshold (1200 ms
 * short), the stop from 281 ms short with stopi on, an end past the newest sample sent as 0. */
TEST_F(AfpTracking, CompletionArithmetic)
{
    ASSERT_TRUE(ready);
    struct Case {
        const char *name;
        int played, offset;
        bool stopi;
        bool completed, stopped;
    } cases[] = {
        {"29700 of 30000: completed and stopped", 29700, 400, true, true, true},
        {"280 short: completed, not stopped", 29720, 400, true, true, false},
        {"1199 short: completed and stopped", 28801, 400, true, true, true},
        {"1200 short: not completed", 28800, 400, true, false, true},
        {"stopi off: completed only", 29700, 400, false, true, false},
        {"end past the newest sample: offset 0", 20000, -5000, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Gel gel;
        QueueReader aloop(TRIGGER_ALOOP_QUEUE), player(TRIGGER_PLAYER_QUEUE);
        afp_detect_ctx_t *ctx = Make(true, c.stopi);
        ASSERT_NE(ctx, nullptr);
        Register(ctx, 1);
        FakeEnd::played = c.played;
        FakeEnd::offset = c.offset;
        ctx->state = AFP_STATE_TRACKING;
        ctx->gen->end_step = FakeEnd::step;
        ctx->gen->end_duration = 30000;
        snprintf(ctx->gen->end_sigid, sizeof ctx->gen->end_sigid, "%s", kPromo);
        int64_t ts = 0;
        for (size_t f = 0; ctx->state == AFP_STATE_TRACKING && f + 960 <= pre.frames(); f += 960, ts += 20)
            afp_detect_process(ctx, &pre.samples[f * 2], 960 * 2, ts);
        EXPECT_EQ(ctx->state, c.stopped ? AFP_STATE_IDLE : AFP_STATE_DETECT);
        EXPECT_EQ(ctx->gen->end_step, nullptr);
        EXPECT_EQ(gel.Take(), c.completed ? std::vector<std::string>{std::string("fp_completed ") + kPromo}
                                          : std::vector<std::string>{});
        EXPECT_EQ(detected_count(ctx), c.completed ? 1 : 0);
        const auto loop_texts = aloop.Take();
        const auto player_texts = player.Take();
        if (!c.stopped) {
            EXPECT_TRUE(loop_texts.empty());
            EXPECT_TRUE(player_texts.empty());
        } else {
            ASSERT_EQ(loop_texts.size(), 1u);
            ASSERT_EQ(player_texts.size(), 2u);
            int offset = -1;
            ASSERT_EQ(sscanf(player_texts[1].c_str(), "action=stopi, offset_from_promo_end=%d", &offset), 1);
            /* the tracker's offset plus the audio still waiting in the generator */
            if (c.offset < 0) {
                EXPECT_EQ(offset, 0);
            } else {
                EXPECT_GE(offset, c.offset);
                EXPECT_LT(offset, c.offset + 200);
            }
            EXPECT_EQ(loop_texts[0], "aloop_play_offset " + std::to_string(offset));
            EXPECT_EQ(player_texts[0], "action=set_afp_detect_offset, offset=" + std::to_string(offset) +
                                           ", max_nw_pcm_val=0, duration=30000, total_delay_ms=7000");
        }
        afp_detect_deinit(ctx);
    }
}

/* A signature kept as an index file: the words, and the position tracking reads on from, come
 * from the track's reference file, so tracking must read that file, not the index. */
TEST_F(AfpTracking, IndexSignatureTracksFromTheTrackFile)
{
    ASSERT_TRUE(ready);
    const std::string sigdir = dir->file("sigs");
    SigHeader index;
    index.type = "index";
    index.duration_ms = ms_of(promo);
    index.extra = {"number_of_audio_tracks=2", "signature_file_track1=PROMO_T1_AUD.dat"};
    ASSERT_TRUE(write_clip_signature(sigdir, "PROMO_T1", default_params(), promo));
    ASSERT_TRUE(write_signature(sigdir, "PROMO_IDX", index, {}));
    Gel gel;
    afp_detect_ctx_t *ctx = Make(true, false, "primary_track_sig_map=2:1\n");
    ASSERT_NE(ctx, nullptr);
    Register(ctx, 1, "PROMO_IDX");
    ASSERT_EQ(ctx->state, AFP_STATE_DETECT);
    const afp_ref_slot_t *slot = afp_find_slot_by_id(ctx->gen, "PROMO_IDX");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(std::string(slot->path), sigdir + "/PROMO_T1_AUD.dat");
    int64_t ts = 1000000;
    int starts = 0;
    air_watching(ctx, ts, programme, [&](int before, int after, double) {
        starts += before == AFP_STATE_DETECT && after == AFP_STATE_TRACKING;
    });
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(gel.Take(), (std::vector<std::string>{"fp_detected PROMO_IDX", "fp_completed PROMO_IDX"}));
    EXPECT_EQ(detected_count(ctx, "PROMO_IDX"), 1);
    afp_detect_deinit(ctx);
}

/* How far the tracked end lies from where the promo's audio stopped, printed as a table: played
 * through, cut at 25, 50 and 90 %, after an MP2 round trip and with white noise at 10 dB SNR.
 * Only the clean cases are held to a bound (a tracking window). */
TEST_F(AfpTracking, EndErrorTable)
{
    ASSERT_TRUE(ready);
    struct Row {
        std::string name;
        Wav live;
        double stop_ms;
        bool held;
    };
    std::vector<Row> rows;
    rows.push_back({"played through", programme, (double)ms_of(promo), true});
    for (double f : {0.25, 0.5, 0.9}) {
        const Wav cut = head(promo, 6.0 * f);
        rows.push_back({"cut at " + std::to_string((int)(f * 100)) + " %", concat({&pre, &cut, &post}),
                        6000.0 * f, true});
    }
    Wav mp2;
    const std::string src = dir->file("programme.wav"), enc = dir->file("rt.mp2"), dec = dir->file("rt.wav");
    if (run("ffmpeg -v error -y -i '" + src + "' -c:a mp2 -b:a 192k '" + enc + "' && ffmpeg -v error -y -i '" + enc +
            "' -ar 48000 -ac 2 -c:a pcm_s16le '" + dec + "'") == 0 &&
        read_wav(dec, mp2))
        rows.push_back({"MP2 192k round trip", mp2, (double)ms_of(promo), false});
    else
        ADD_FAILURE() << "MP2 round trip failed";
    {
        double sum = 0;
        const size_t a = promo_start * 2, b = (promo_start + promo.frames()) * 2;
        for (size_t i = a; i < b; i++)
            sum += (double)programme.samples[i] * programme.samples[i];
        const double noise_rms = std::sqrt(sum / (double)(b - a) / 10.0);
        std::mt19937 rng(10);
        std::normal_distribution<double> n(0, noise_rms);
        Wav noisy = programme;
        for (int16_t &s : noisy.samples)
            s = (int16_t)std::lround(std::fmax(-32768, std::fmin(32767, s + n(rng))));
        rows.push_back({"white noise 10 dB SNR", noisy, (double)ms_of(promo), false});
    }

    printf("\n| case | audio stops (ms) | played reported (ms) | played - stop (ms) | end on time line - stop (ms) |\n"
           "|---|---|---|---|---|\n");
    for (Row &r : rows) {
        SCOPED_TRACE(r.name);
        afp_gen_params_t p = default_params();
        afp_gen_ctx_t *g = audio_fingerprint_init(&p);
        ASSERT_NE(g, nullptr);
        const char *ids[] = {kPromo};
        ASSERT_EQ(audio_fingerprint_register_ref_sigs(g, dir->file("sigs").c_str(), 1, ids), 0);
        audio_fingerprint_set_all_sigids_search(g);
        afp_detect_result_t res;
        memset(&res, 0, sizeof res);
        int mode = AFP_MODE_DETECT;
        bool ended = false;
        double fed_at_end = 0;
        for (size_t f = 0; !ended && f + 960 <= r.live.frames(); f += 960) {
            int det = 0;
            audio_fingerprint_gen(g, &r.live.samples[f * 2], 960 * 2, &det, mode, &res);
            if (!det)
                continue;
            if (mode == AFP_MODE_DETECT) {
                if (afp_end_detect_start(g, kPromo, res.path, res.ms_since_promo_start) != 0)
                    break;
                mode = AFP_MODE_TRACK;
            } else {
                ended = true;
                fed_at_end = ((double)(f + 960) - (double)promo_start) * 1000.0 / r.live.rate;
            }
        }
        audio_fingerprint_deinit(g);
        if (!ended) {
            printf("| %s | %.0f | not %s | | |\n", r.name.c_str(), r.stop_ms,
                   mode == AFP_MODE_DETECT ? "detected" : "ended");
            EXPECT_FALSE(r.held);
            continue;
        }
        const double played_err = res.played_duration - r.stop_ms;
        const double end_err = fed_at_end - res.offset_from_end - r.stop_ms;
        printf("| %s | %.0f | %d | %+.0f | %+.0f |\n", r.name.c_str(), r.stop_ms, res.played_duration, played_err,
               end_err);
        if (r.held) {
            EXPECT_LT(std::fabs(played_err), AFP_TRACK_WINDOW_MS);
            EXPECT_LT(std::fabs(end_err), AFP_TRACK_WINDOW_MS);
        }
    }
    fflush(stdout);
}

} // namespace
