/* The audio loop's owner on the simulated board: what it builds for each input, the functions the
 * media player engine calls (the player pipe, the queued frames, the completion), the splice on
 * the real command queue, and its teardown. */
#include "aloop_main.h"
#include "aloop_test_support.h"
#include "trigger_task.h"
#include "tvo_board.h"
#include "tvo_gv7600.h"
#include "tvo_log.h"
#include "tvo_time.h"
#include "tvo_wav.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>

using namespace aloop_test;

namespace {

constexpr int kRate = 48000;
constexpr int16_t kPlayerValue = -12345; /* the programme's samples are all positive */

int64_t now_ms() { return (int64_t)tvo_monotonic_ms(); }

class AloopOwner : public ::testing::Test {
protected:
    std::unique_ptr<ScratchDir> dir;
    std::string root;

    void SetUp() override
    {
        aloop_main_deinit(); /* nothing left from another test */
        dir.reset(new ScratchDir());
        root = dir->path();
        ASSERT_EQ(mkdir((root + "/.board").c_str(), 0755), 0);
        setenv("TVO_ROOT", root.c_str(), 1);
        /* 10 s of programme: every sample positive, channel c of frame f is f % 16384 + c + 1 */
        const int channels = 8, frames = 10 * kRate;
        std::vector<int16_t> s((size_t)frames * channels);
        for (int f = 0; f < frames; f++)
            for (int c = 0; c < channels; c++)
                s[(size_t)f * channels + c] = (int16_t)(f % 16384 + c + 1);
        uint8_t h[TVO_WAV_HEADER_BYTES];
        tvo_wav_header(h, channels, kRate, (uint32_t)(s.size() * 2));
        std::ofstream w(root + "/in.wav", std::ios::binary);
        w.write((const char *)h, sizeof h);
        w.write((const char *)s.data(), (std::streamsize)(s.size() * 2));
        w.close();
        std::ofstream(root + "/.board/board.conf") << "audio_in=in.wav\n";
        /* trigger detection's settings, under the system's paths */
        ASSERT_EQ(mkdir((root + "/etc").c_str(), 0755), 0);
        std::ofstream(root + "/etc/trigger.cfg") << "audio_sampling_rate=48000\n"
                                                 << "afp_version_filename=/etc/version_afp_gen\n";
        std::ofstream(root + "/etc/version_afp_gen") << "ROVA_AFP_SIG_2.1\n";
        ASSERT_EQ(tvo_fpga_proc_create(), 0);
        ASSERT_EQ(tvo_board_alsa_setup(), 0);
        static const int registered = tvo_gv7600_register(TVO_GV7600_DEVICE);
        (void)registered;
        tvo_log_init();
        capture_pipe_log();
        take_log();
    }
    void TearDown() override
    {
        aloop_main_deinit();
        unsetenv("TVO_ROOT");
        unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
    }

    template <class F> bool wait_for(F cond, int ms)
    {
        for (int64_t end = now_ms() + ms; now_ms() < end; usleep(5000))
            if (cond())
                return true;
        return cond();
    }
};

/* What trigger detection was started with, as its detector keeps it. */
void expect_trigger_told(const AloopMain *a, int delay_ms, int channels, int ac3)
{
    const auto *t = static_cast<const trigger_detect_ctx_t *>(a->trigger_handle);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->afp, nullptr);
    EXPECT_EQ(t->sample_rate, 48000);
    EXPECT_EQ(t->afp->loop_delay_ms, delay_ms);
    EXPECT_EQ(t->afp->channels, channels);
    EXPECT_EQ(t->afp->ac3_mode, ac3);
}

/* Whether a thread of this process carries the name. */
bool thread_named(const std::string &name)
{
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return false;
    bool found = false;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string comm;
        if (std::getline(f, comm) && comm == name)
            found = true;
    }
    closedir(d);
    return found;
}

TEST_F(AloopOwner, NothingWithoutALoopAndOnlySplicersMode)
{
    aloop_main_deinit(); /* before any init: nothing happens */
    int q = 7;
    EXPECT_EQ(get_frames_queued_in_alsa(&q), 0);
    EXPECT_EQ(q, 0);
    EXPECT_EQ(aloop_main_get_player3_audio_pipe(), nullptr);
    set_aloop_pb_complete();
    for (int mode : {ALOOP_MODE_SPOTD_PLAYER, ALOOP_MODE_SPOTD_LOOP}) {
        EXPECT_EQ(aloop_main_init(2, 1000, nullptr, "plughw:APP32,1", "/etc/trigger.cfg", 0, mode), nullptr);
        EXPECT_EQ(g_aloop_main, nullptr);
    }
}

struct InputCase {
    const char *name;
    const char *input;
    int channels;
    int ac3;
};

const InputCase kInputs[] = {
    {"capture device", "plughw:APP32,1", 2, 0},
    {"capture device, AC-3", "plughw:APP32,1", 8, 1},
    {"IP input", ALOOP_IP_INPUT, 2, 0},
    {"no input", nullptr, 2, 0},
};

class Inputs : public AloopOwner, public ::testing::WithParamInterface<InputCase> {};

TEST_P(Inputs, BuildWhatTheInputNeeds)
{
    const InputCase &c = GetParam();
    AudioAes3ToAes3Pipe ip(c.channels, 4000);
    bool ip_input = c.input && strcmp(c.input, ALOOP_IP_INPUT) == 0;
    AloopMain *a = aloop_main_init(c.channels, 1000, ip_input ? &ip : nullptr, c.input, "/etc/trigger.cfg", c.ac3,
                                   ALOOP_MODE_SPLICER);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, g_aloop_main);
    EXPECT_EQ(a->priming_ms, 600);
    /* detection gets the pair in AC-3 mode, else the loop's channels; its task reads its queue */
    expect_trigger_told(a, 1000, c.ac3 ? 2 : c.channels, c.ac3);
    EXPECT_TRUE(wait_for([] { return thread_named("afp-trg"); }, 2000));
    mqd_t fpdetect = mq_open(TRIGGER_FPDETECT_QUEUE, O_WRONLY | O_NONBLOCK);
    EXPECT_NE(fpdetect, (mqd_t)-1) << strerror(errno);
    if (fpdetect != (mqd_t)-1)
        mq_close(fpdetect);
    bool capture = c.input && !ip_input;
    EXPECT_EQ(a->capture != nullptr, capture);
    if (ip_input) {
        EXPECT_EQ(a->live_pipe, &ip);
    } else {
        auto *live = dynamic_cast<AudioAes3ToAes3Pipe *>(a->live_pipe);
        ASSERT_NE(live, nullptr);
        EXPECT_EQ(live->DepthMs(), 5000);
    }
    ASSERT_NE(aloop_main_get_player3_audio_pipe(), nullptr);
    EXPECT_EQ(aloop_main_get_player3_audio_pipe()->DepthMs(), 4000);
    EXPECT_EQ(a->ac3_pipe != nullptr, c.ac3 != 0);
    if (a->ac3_pipe) {
        EXPECT_EQ(a->ac3_pipe->DepthMs(), 4000);
    }

    /* the programme reaches the playback: from the card, or from the IP input's pipe */
    if (ip_input) {
        std::vector<int16_t> s((size_t)1536 * c.channels, 1);
        AudioBuffer b;
        memset(&b, 0, sizeof b);
        b.data = (unsigned char *)s.data();
        b.size = (int)s.size() * 2;
        b.num_channels = c.channels;
        b.timestamp_ms = now_ms();
        ASSERT_EQ(ip.WriteBuffer(&b), 0);
    }
    if (c.input) {
        EXPECT_TRUE(wait_for([] { return count_lines(log_lines_copy(), "Priming start ", 600) == 1; }, 2000));
    }
    /* AC-3 mode: the decoder thread runs on its 32 s PCM ring until the loop stops */
    EXPECT_EQ(a->ac3_decoder != nullptr, c.ac3 != 0);
    EXPECT_EQ(thread_named("ac3_decoder"), c.ac3 != 0);
    if (a->ac3_decoder) {
        EXPECT_TRUE(a->ac3_decoder->Running());
        EXPECT_EQ(a->ac3_decoder->PcmRing()->Size(), 6144000);
        EXPECT_EQ(a->ac3_decoder->PcmRing()->MaxRwNumBytes(), 1536000);
    }
    aloop_main_deinit();
    EXPECT_FALSE(thread_named("ac3_decoder"));
    EXPECT_EQ(g_aloop_main, nullptr);

    auto log = take_log();
    EXPECT_EQ(count_lines(log, "AC3 Enabled:" + std::to_string(c.ac3) + " num_channels:" + std::to_string(c.channels), 600), 1);
    EXPECT_EQ(count_lines(log, "StartAudioCaptureMainTask ========================", 600), capture ? 1 : 0);
    EXPECT_EQ(count_lines(log, "StopAudioCaptureMainTask ========================", 600), capture ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Input, Inputs, ::testing::ValuesIn(kInputs), [](const auto &info) { return case_name(info.param.name); });

/* Detection that cannot start (here: no signature version file named) ends the process. */
TEST_F(AloopOwner, TriggerDetectionThatCannotStartAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::ofstream(root + "/etc/trigger_nover.cfg") << "audio_sampling_rate=48000\n";
    EXPECT_EXIT(
        {
            /* the owner's lines on standard error, where the death test reads them */
            log4c_category_set_appender(log4c_category_get("com.telvo.rova.audio_classes"),
                                        log4c_appender_get("stderr"));
            aloop_main_init(2, 1000, nullptr, nullptr, "/etc/trigger_nover.cfg", 0, ALOOP_MODE_SPLICER);
        },
        ::testing::KilledBySignal(SIGABRT), "trigger_detect_init FAILED ABORTING");
}

/* What the media player engine does: its audio into the player pipe, the splice time from trigger
 * detection on the real queue, its completion; the queued frames it reads meanwhile. */
TEST_F(AloopOwner, PlayerAudioAirsFromTheSpliceTimeAndCompletionBringsTheProgrammeBack)
{
    AloopMain *a = aloop_main_init(2, 1000, nullptr, "plughw:APP32,1", "/etc/trigger.cfg", 0, ALOOP_MODE_SPLICER);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(wait_for([&] { return a->playback->GetMode() == AudioPlaybackMain::kLoop; }, 4000));
    usleep(300 * 1000);

    /* an empty player pipe: exactly the ALSA queue, which the loop keeps near 600 ms */
    int in_alsa = -1;
    int total = get_frames_queued_in_alsa(&in_alsa);
    EXPECT_EQ(total, in_alsa);
    EXPECT_GT(in_alsa, 28800 - 2 * 1536);

    int64_t splice = now_ms() + 1500;
    ASSERT_TRUE(send_aloop_command("aloop_play_offset " + std::to_string(splice))) << strerror(errno);
    /* the engine's audio comes after the splice time was taken (sooner, it would play at once) */
    ASSERT_TRUE(wait_for([&] { return a->playback->FramesToDrainBeforePlay() > 0; }, 1000));

    AudioAes3ToAes3Pipe *player = aloop_main_get_player3_audio_pipe();
    const int kFrames = 30 * 1536; /* 0.96 s */
    std::vector<int16_t> s((size_t)1536 * 2, kPlayerValue);
    for (int k = 0; k < kFrames / 1536; k++) {
        AudioBuffer b;
        memset(&b, 0, sizeof b);
        b.data = (unsigned char *)s.data();
        b.size = (int)s.size() * 2;
        b.num_channels = 2;
        b.timestamp_ms = now_ms();
        ASSERT_EQ(player->WriteBuffer(&b), 0);
    }
    /* the player's audio counts with what ALSA holds */
    total = get_frames_queued_in_alsa(&in_alsa);
    EXPECT_GE(total - in_alsa, kFrames - 1536);

    ASSERT_TRUE(wait_for([&] { return a->playback->GetMode() == AudioPlaybackMain::kLocalPlayback; }, 3000));
    set_aloop_pb_complete();
    ASSERT_TRUE(wait_for([&] { return a->playback->GetMode() == AudioPlaybackMain::kLoop; }, 3000));
    usleep(2200 * 1000); /* the 600 ms queued in ALSA, then more than a second of programme */
    aloop_main_deinit();

    /* on air: the player's frames from the splice time, all of them, then the programme again */
    std::vector<uint8_t> bytes = read_file(root + "/out/air.wav");
    tvo_wav_info info;
    ASSERT_EQ(tvo_wav_parse(bytes.data(), bytes.size(), &info), 0);
    const int16_t *air = (const int16_t *)(bytes.data() + info.data_offset);
    size_t frames = info.data_bytes / 4, first = SIZE_MAX, count = 0, last = 0;
    for (size_t f = 0; f < frames; f++)
        if (air[f * 2] == kPlayerValue && air[f * 2 + 1] == kPlayerValue) {
            if (first == SIZE_MAX)
                first = f;
            count++;
            last = f;
        }
    ASSERT_NE(first, SIZE_MAX);
    EXPECT_EQ(count, (size_t)kFrames);
    EXPECT_EQ(last - first + 1, (size_t)kFrames);
    std::ifstream t(root + "/out/air.wav.times");
    long long pf = 0, pms = 0, f, ms;
    while (t >> f >> ms && (size_t)f <= first) {
        pf = f;
        pms = ms;
    }
    double aired = (double)pms + (double)((long long)first - pf) * 1000.0 / kRate;
    EXPECT_GE(aired, (double)splice - 1.0);
    EXPECT_LT(aired, (double)splice + 32.0);
    size_t after = 0;
    for (size_t f2 = last + 1; f2 < frames; f2++)
        after += air[f2 * 2] > 0;
    EXPECT_GT(after, (size_t)kRate); /* the programme came back */
}

} // namespace
