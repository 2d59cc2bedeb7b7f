/* Pieces shared by the AFP detector tests: readers of the queues the detector posts to, and a
 * fixture with programme audio made on this machine and a signature of its promo. */
#ifndef SPLICER_TRIGGER_TESTS_AFP_DETECT_FIXTURE_H
#define SPLICER_TRIGGER_TESTS_AFP_DETECT_FIXTURE_H

#include "afp_detect.h"
#include "afp_test_support.h"
#include "trigger_config.h"
#include "trigger_task.h"
#include "trigger_test_queue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace afp_test {

inline const char kPromo[] = "PROMO_NEWS";

using trigger_test::Queue;

/* A queue as its owner creates it, of the size the detector's texts need. */
class QueueReader : public Queue {
public:
    explicit QueueReader(const char *name) : Queue(name, 8, 8192) {}
};

/* The cueBroker queue. */
class Gel : public QueueReader {
public:
    Gel() : QueueReader(TRIGGER_GEL_QUEUE) {}
};

class AfpDetect : public ::testing::Test {
protected:
    static inline TempDir *dir;
    static inline Wav programme, promo, pre, post;
    static inline size_t promo_start;
    static inline bool ready;

    static void SetUpTestSuite()
    {
        dir = new TempDir;
        const std::string sigdir = dir->file("sigs");
        ready = make_test_audio(dir->path()) && read_wav(dir->file("promo.wav"), promo) &&
                read_wav(dir->file("pre.wav"), pre) && read_wav(dir->file("post.wav"), post) &&
                read_wav(dir->file("programme.wav"), programme) && mkdir(sigdir.c_str(), 0755) == 0 &&
                write_clip_signature(sigdir, kPromo, default_params(), promo);
        promo_start = pre.frames();
        std::ofstream(dir->file("version")) << kVersion;
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    /* `extra`: further configuration lines; `vfp`: detections wait for video verification. */
    static afp_detect_ctx_t *Make(bool tracking, bool stopi = false, const std::string &extra = "", bool vfp = false,
                                  int ac3_mode = 0)
    {
        std::ofstream(dir->file("trigger.conf"))
            << "audio_sampling_rate=48000\nafp_version_filename=" << dir->file("version") << "\n"
            << "afp_tracking_enabled=" << (tracking ? 1 : 0) << "\n"
            << extra;
        trigger_reload_config_file(dir->file("trigger.conf").c_str());
        return afp_detect_init(48000, 7000, 0, tracking, stopi, 0, vfp ? 1 : 0, 2, ac3_mode);
    }

    /* Registers the promo with `plays` scheduled plays. */
    static void Register(afp_detect_ctx_t *ctx, int plays, const char *id = kPromo)
    {
        RegisterText(ctx, dir->file("sigs") + " 1 " + id + " " + std::to_string(plays));
    }

    /* Hands "fp_register_signatures <tail>" to the detector (the handler cuts the text). */
    static void RegisterText(afp_detect_ctx_t *ctx, const std::string &tail)
    {
        std::string text = "fp_register_signatures " + tail;
        std::vector<char> msg(text.begin(), text.end());
        msg.push_back('\0');
        handle_fp_register_signatures(ctx, msg.data());
    }

    /* One airing: the audio from its start in buffers of 20 ms. */
    static void air(afp_detect_ctx_t *ctx, int64_t &ts, const Wav &audio = programme)
    {
        for (size_t f = 0; f + 960 <= audio.frames(); f += 960, ts += 20)
            afp_detect_process(ctx, &audio.samples[f * 2], 960 * 2, ts);
    }
};

} // namespace afp_test

#endif
