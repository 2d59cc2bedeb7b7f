/* End to end: a splice decided by trigger detection. `splicer` captures a programme whose sound
 * carries a registered promo; the real audio loop posts its buffers to the real trigger task, which
 * fingerprints them, finds the promo and sends its decision to the media player engine, to the
 * event manager and to the audio loop. The test plays the scheduler: it registers the promo's
 * signature and, on "fp_detected", announces an island of one ad. The ad airs from the output
 * frame that carries the promo's first sample less the splice adjustment. Without the promo in the
 * programme nothing is decided and the programme airs on alone. */
#include "afp_test_support.h"
#include "awm_pattern.h"
#include "e2e_island.h"

using namespace e2e;

namespace {

constexpr const char *kFpdetectQueue = "/com.telvo.rova.splicer.fpdetect";
constexpr const char *kGelQueue = "/com.telvo.rova.gel";
constexpr const char *kSigDir = "/mnt/ops/signatures";
constexpr const char *kPromoId = "PROMO0042";
/* The trigger's default adjustment of the splice time */
constexpr double kAdjustmentMs = 80;

/* The engine's log of each splice decision it received. */
int decisions_received(const std::string &log)
{
    int n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        n += contains(line, "RCVD_MSG in ") && contains(line, "action=set_afp_detect_offset");
    return n;
}

/* The texts of trigger detection among the event manager's (the engine posts its events there too). */
std::vector<std::string> detections(QueueReader &gel)
{
    std::vector<std::string> out;
    for (const std::string &t : gel.Texts())
        if (t.rfind("fp_", 0) == 0)
            out.push_back(t);
    return out;
}

/* Monotonic ms at which the card captured input frame `frame`, from the capture's log of periods
 * ("<input frame> <ms>"); NAN when the log has not reached it. */
double captured_at(const std::string &times, int64_t frame)
{
    std::istringstream in(read_file(times));
    long long f, ms;
    long long pf = -1, pms = 0;
    while (in >> f >> ms) {
        if (f > frame)
            return pf < 0 ? NAN : (double)pms + (double)(frame - pf) * 1000.0 / kRate;
        pf = f;
        pms = ms;
    }
    return NAN;
}

struct TriggerCase {
    const char *name;
    Mode mode;
    int fps;
    bool ntsc_rate;
    tsclip::VideoMode video;
    int ad_frames;
    /* The loop delay. A promo is found about 1.3 s into it (the match window and the wait for the
     * best match), and the scheduler's island must be preloaded before the splice time, its sound
     * 600 ms ahead: 3 s where the board holds that. The output device takes at most 32 buffers,
     * the capture 60 more: a high-definition loop holds at most 92 frames. */
    int frame_delay;
    /* display buffers of the engine's settings: the loop delay in frames rests on them */
    std::string player_extra;
    /* the loop delay leaves the engine time to preload the island before the splice time */
    bool in_time = true;
    bool promo = true; /* the promo is in the programme */
    /* Watermark verification on: the signature names kAwmSeed, and the promo in the programme
     * carries its watermark (awm_marked) or not. */
    bool awm = false;
    bool awm_marked = false;
    /* the video fingerprint task checks the detection: the capture sends it no frames, so it
     * answers a correction of 0 ms and the ad airs as without it */
    bool vfp = false;
};

/* The promo's noise seed and the watermark's gain (8 units: inaudible under the promo). */
constexpr uint32_t kAwmSeed = 0x2468ace1u;
constexpr double kAwmGain = 0.001;

/* The programme with the watermark of kAwmSeed added to the promo's frames, repeating the
 * pattern's first period from the promo's first sample (as the inserter marks normal-level
 * promos). */
void mark_promo(afp_test::Wav &programme, int64_t from, int64_t frames)
{
    std::vector<int32_t> pat(kAwmPeriod);
    awm_scrambled_pattern(kAwmSeed, pat.data(), kAwmPeriod);
    for (int64_t f = 0; f < frames; f++)
        for (int ch = 0; ch < programme.channels; ch++) {
            int16_t &v = programme.samples[(size_t)((from + f) * programme.channels + ch)];
            const long w = std::lround(v + kAwmGain * pat[(size_t)(f % kAwmPeriod)]);
            v = (int16_t)std::max(-32768L, std::min(32767L, w));
        }
}

void PrintTo(const TriggerCase &c, std::ostream *os) { *os << c.name; }

class SplicerTrigger : public ::testing::TestWithParam<TriggerCase> {
protected:
    static void SetUpTestSuite()
    {
        audio_ = new afp_test::TempDir();
        ASSERT_TRUE(afp_test::make_test_audio(audio_->path())) << "espeak-ng, sox and ffmpeg make the test audio";
    }
    static void TearDownTestSuite()
    {
        delete audio_;
        audio_ = nullptr;
    }
    static afp_test::TempDir *audio_;
};

afp_test::TempDir *SplicerTrigger::audio_ = nullptr;

} // namespace

TEST_P(SplicerTrigger, ThePromoFoundInTheProgrammeSplicesTheAdInAtItsFirstFrame)
{
    const TriggerCase &c = GetParam();
    const Mode &m = c.mode;
    ASSERT_NE(audio_, nullptr);
    afp_test::Wav pre, promo;
    ASSERT_TRUE(afp_test::read_wav(audio_->file("pre.wav"), pre));
    ASSERT_TRUE(afp_test::read_wav(audio_->file("promo.wav"), promo));
    ASSERT_EQ(pre.rate, kRate);
    /* the promo's first sample in the programme: after the other programme before it */
    const int64_t promo_frame = (int64_t)pre.frames();

    const int frame_delay = c.frame_delay;
    /* the loop delay in whole ms, as the program computes it from the frames */
    const double loop_delay_ms = std::floor(frame_delay * m.frame_ms + 1e-6);
    QueueReader gel(kGelQueue, 10, 256);
    QueueReader asrund(kAsrundQueue, 10, 1024); /* the as-run daemon the engine reports the ad to */
    Board board(m);
    sound_card_loop(board, frame_delay);
    board.afp_version = afp_test::kVersion;
    /* the loop's frames: capture and display buffers in the board's RAM */
    board.env["TVO_PHYSMEM_MB"] = "1024";
    if (c.awm_marked) {
        afp_test::Wav programme;
        ASSERT_TRUE(afp_test::read_wav(audio_->file("programme.wav"), programme));
        mark_promo(programme, promo_frame, (int64_t)promo.frames());
        ASSERT_TRUE(afp_test::write_wav(board.root + "/in.wav", programme));
    } else {
        std::filesystem::copy_file(audio_->file(c.promo ? "programme.wav" : "noclip.wav"), board.root + "/in.wav");
    }

    /* the promo's signature where the scheduler keeps them, written by the core's writer */
    const std::string sig_dir = board.root + kSigDir;
    std::filesystem::create_directories(sig_dir);
    if (c.awm) {
        board.trigger["awm_enabled_flag"] = "1";
        std::vector<uint16_t> words =
            afp_test::fingerprint_words(afp_test::default_params(), promo.samples.data(), promo.frames());
        ASSERT_GE(words.size(), 6u);
        words.erase(words.begin(), words.begin() + AFP_WORDS_PER_FRAME);
        afp_test::SigHeader h;
        h.duration_ms = (int)(promo.frames() * 1000 / (size_t)promo.rate);
        h.ref_offset_ms = afp_test::default_params().shift;
        h.extra = {"awm_noise_seed=" + std::to_string(kAwmSeed), "low_db_flag=0"};
        ASSERT_TRUE(afp_test::write_signature(sig_dir, kPromoId, h, words));
    } else {
        ASSERT_TRUE(afp_test::write_clip_signature(sig_dir, kPromoId, afp_test::default_params(), promo));
    }

    if (c.vfp) {
        board.trigger["vfp_enabled_flag"] = "1";
        board.trigger["frame_width_px"] = std::to_string(m.width);
        board.trigger["frame_height_px"] = std::to_string(m.height);
        board.trigger["cache_width"] = "128";
        board.trigger["pix_fmt"] = "yuyv422";
        board.trigger["fps"] = std::to_string(c.fps);
        /* the promo's picture signature: 1 s of mid-grey fingerprints */
        const int blocks = (m.width - 80) / 8 * ((m.height - 64) / 8);
        std::string sig;
        for (int32_t v : {1000, c.fps})
            sig.append(reinterpret_cast<const char *>(&v), 4);
        sig.append((size_t)c.fps * (size_t)blocks, (char)128);
        sig.append(4, '\0');
        std::ofstream(sig_dir + "/" + kPromoId + "_VID.dat", std::ios::binary) << sig;
    }
    Island isl;
    board.player_extra = c.player_extra;
    ASSERT_NO_FATAL_FAILURE(make_island(board, m, c.fps, c.ntsc_rate, c.video, {c.ad_frames}, tsclip::Audio::Mp2,
                                        &isl));

    board.Start();
    /* trigger detection starts with the audio loop (it empties its queue before its task runs):
     * register once the task runs, long before the promo */
    ASSERT_TRUE(wait_for(
        [&] {
            return !board.Running() || (contains(board.Stderr(), "Trigger detect task created:trigger_detect_entry") &&
                                        queue_exists(kPlayerQueue));
        },
        15000))
        << board.Stderr();
    ASSERT_TRUE(board.Running()) << board.Stderr();
    ASSERT_TRUE(send_to(kFpdetectQueue, std::string("fp_register_signatures ") + kSigDir + " 1 " + kPromoId + " 1", 0));

    const std::string detected = std::string("fp_detected ") + kPromoId;
    const std::string times = board.root + "/out/in.times";
    if (!c.promo) {
        /* the whole programme captured and on air, and a second more */
        afp_test::Wav noclip;
        ASSERT_TRUE(afp_test::read_wav(board.root + "/in.wav", noclip));
        double end_captured = NAN;
        ASSERT_TRUE(wait_for([&] { return !std::isnan(end_captured = captured_at(times, (int64_t)noclip.frames())); },
                             (unsigned)(noclip.frames() * 1000 / kRate) + 15000));
        ASSERT_TRUE(wait_for(
            [&] {
                Clock air(board.root + "/out/air.wav.times");
                return !air.lines.empty() && (double)air.lines.back().second > end_captured + loop_delay_ms + 1000;
            },
            (unsigned)loop_delay_ms + 5000));
        ASSERT_TRUE(board.Running()) << board.Stderr();
        board.Signal(SIGTERM);
        const int st = board.Wait(5000);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
        const std::string err = board.Stderr();
        EXPECT_TRUE(contains(err, "msg rcvd--> fp_register_signatures")) << "the registration reached detection";
        EXPECT_FALSE(contains(err, "Fingerprint register failed"));
        EXPECT_EQ(decisions_received(err), 0);
        EXPECT_FALSE(contains(board.Stdout(), "org:"));
        EXPECT_TRUE(detections(gel).empty()) << ::testing::PrintToString(gel.Texts());
        std::vector<Shown> shown = board.Recording();
        ASSERT_GT(shown.size(), 100u);
        for (size_t i = 0; i < shown.size(); i++)
            ASSERT_GE(shown[i].number, 0) << "vsync " << i << " is not the programme";
        return;
    }
    if (c.awm && !c.awm_marked) {
        /* the watermark task answers "absent": no decision, and detection goes on */
        ASSERT_TRUE(wait_for([&] { return !board.Running() || contains(board.Stderr(), "AWM presence detection FAILED"); },
                             (unsigned)((promo_frame + (int64_t)promo.frames()) * 1000 / kRate) + 10000))
            << board.Stderr();
        ASSERT_TRUE(wait_for([&] { return !board.Running() || contains(board.Stderr(), "AWM task FAILED TO DETECT AWM presence"); }, 5000));
        ASSERT_TRUE(board.Running()) << board.Stderr();
        board.Signal(SIGTERM);
        const int st = board.Wait(5000);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
        const std::string err = board.Stderr();
        EXPECT_TRUE(contains(err, "AWM task STARTED"));
        EXPECT_EQ(decisions_received(err), 0);
        EXPECT_TRUE(detections(gel).empty()) << ::testing::PrintToString(gel.Texts());
        return;
    }
    /* the scheduler announces the island when the event manager hears of the promo */
    const bool found = gel.WaitFor(detected, (unsigned)((promo_frame + (int64_t)promo.frames()) * 1000 / kRate) + 10000);
    ASSERT_TRUE(found) << ::testing::PrintToString(gel.Texts()) << board.Stderr();
    ASSERT_TRUE(send_to(kPlayerQueue, isl.Playi(), 0));
    ASSERT_TRUE(wait_for([&] { return !board.Running() || programme_back(board); }, 3000 + isl.island_ms + 10000))
        << board.Stderr();
    ASSERT_TRUE(board.Running()) << board.Stderr();
    board.Signal(SIGTERM);
    const int st = board.Wait(5000);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;

    /* exactly one decision: one command to the engine, one text to the event manager */
    const std::string err = board.Stderr();
    EXPECT_EQ(decisions_received(err), 1) << err;
    EXPECT_EQ(detections(gel), std::vector<std::string>{detected});
    EXPECT_FALSE(contains(err, "ABORTING"));
    if (c.awm) {
        EXPECT_TRUE(contains(err, "AWM task DETECTED AWM presence")) << "the watermark task confirmed the promo";
    }
    if (c.vfp) {
        EXPECT_TRUE(contains(err, (std::string("Added signature to database.\n\tName: ") + kPromoId).c_str())) << err;
        EXPECT_TRUE(contains(err, (std::string("correction in splicing for ") + kPromoId + ": 0 frames (0 ms)").c_str())) << err;
    }

    /* The splice time the decision aims at: the on-air time of the promo's first sample (its
     * capture plus the loop delay) less the adjustment. The island's first picture airs at the
     * first vsync at or after it. */
    const double promo_captured = captured_at(times, promo_frame);
    ASSERT_FALSE(std::isnan(promo_captured));
    const double due = promo_captured + loop_delay_ms - kAdjustmentMs;
    std::vector<Shown> shown = board.Recording();
    size_t first = 0;
    while (first < shown.size() && shown[first].number != -2)
        first++;
    ASSERT_LT(first, shown.size()) << "no ad on air";
    ASSERT_GT(first, 0u);
    for (size_t i = 0; i < first; i++)
        ASSERT_GE(shown[i].number, 0) << "vsync " << i << " before the island is not the programme";
    size_t end = first;
    while (end < shown.size() && shown[end].number == -2)
        end++;
    EXPECT_EQ(end - first, (size_t)isl.frames);
    ASSERT_LT(end, shown.size());
    EXPECT_GE(shown[end].number, 0) << "the programme after the island";

    const double error_frames = ((double)shown[first].ms - due) / m.frame_ms;
    /* the splice time the engine was told, to tell detection's part of the error from the output's */
    const size_t got = err.find("Splice after ");
    ASSERT_NE(got, std::string::npos);
    const double told = (double)atoll(err.c_str() + err.find("Got time ", got) + 9);
    const double told_at = (double)atoll(err.c_str() + err.find("curr_time ", got) + 10);
    RecordProperty("splice_error_frames", std::to_string(error_frames));
    printf("%s: the ad's first picture airs %.1f ms (%.2f frames) after the promo's first sample less the "
           "adjustment; the decision's splice time is %.1f ms from it (%.0f ms after the decision reached the "
           "engine), the picture %.1f ms after that\n",
           c.name, (double)shown[first].ms - due, error_frames, told - due, told - told_at,
           (double)shown[first].ms - told);
    /* The decision's time comes from the match's offset into the promo, which the fingerprint's
     * 12 ms windows and whole milliseconds put within a few ms of the truth. */
    EXPECT_LE(std::fabs(told - due), m.frame_ms) << "the decision's splice time";
    if (c.in_time) {
        /* the display switches ports at the vsync nearest the splice time (times are whole ms) */
        EXPECT_LE(std::fabs((double)shown[first].ms - told), m.frame_ms / 2 + 2.0) << "the island's first vsync";
        EXPECT_LE(std::fabs(error_frames), 1.0);
    } else {
        /* The decision comes about 1.4 s after the promo's start and aims at the promo's start plus
         * the loop delay: with 1.53 s the splice time is only tens of ms after the decision, and
         * the engine starts the island as soon as it has preloaded it. */
        EXPECT_LT(told - told_at, 500.0) << "the loop delay left the engine time to preload";
        EXPECT_GT((double)shown[first].ms, told + m.frame_ms / 2) << "the island aired in time after all";
    }
    ASSERT_NO_FATAL_FAILURE(check_island_pictures(board, m, isl, first));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SplicerTrigger,
    ::testing::Values(TriggerCase{"Promo1080i50", Mode{"1080i50", 1920, 1080, 40.0}, 25, false, tsclip::VideoMode::Mbaff,
                                  50, 75, ""},
                      /* 1.53 s: 32 frames queued for display, 60 in the capture */
                      TriggerCase{"Promo720p60", Mode{"720p60", 1280, 720, 1001.0 / 60}, 60, true,
                                  tsclip::VideoMode::Progressive, 120, 92,
                                  "num_v4l2_frames=32\nnum_vid_tsout_bufs=20\nnum_viddec_out_sc_inp_buf=15\n",
                                  false},
                      TriggerCase{"NoPromo1080i50", Mode{"1080i50", 1920, 1080, 40.0}, 25, false,
                                  tsclip::VideoMode::Mbaff, 50, 75, "", true, false},
                      /* the watermark and video fingerprint tasks confirm the marked promo before
                       * the decision; without its watermark the promo fails verification */
                      TriggerCase{"WatermarkedPromo1080i50VideoChecked", Mode{"1080i50", 1920, 1080, 40.0}, 25,
                                  false, tsclip::VideoMode::Mbaff, 50, 75, "", true, true, true, true, true},
                      TriggerCase{"UnwatermarkedPromo1080i50VideoChecked", Mode{"1080i50", 1920, 1080, 40.0}, 25,
                                  false, tsclip::VideoMode::Mbaff, 50, 75, "", true, true, true, false, true}),
    [](const ::testing::TestParamInfo<TriggerCase> &i) { return std::string(i.param.name); });
