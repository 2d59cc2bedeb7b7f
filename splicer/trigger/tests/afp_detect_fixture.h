/* Shared by the tests of the AFP detector and the trigger task: the outgoing queues as their
 * readers create them, and a fixture with programme audio that airs a promo and its signature. */
#ifndef SPLICER_TRIGGER_TESTS_AFP_DETECT_FIXTURE_H
#define SPLICER_TRIGGER_TESTS_AFP_DETECT_FIXTURE_H

#include "afp_detect.h"
#include "afp_test_support.h"
#include "trigger_config.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace afp_test {

/* A queue as its outside reader creates it, read without waiting. */
class Queue {
public:
    Queue(const char *name, long maxmsg, long size) : name_(name), size_(size)
    {
        mq_unlink(name);
        struct mq_attr a = {};
        a.mq_maxmsg = maxmsg;
        a.mq_msgsize = size;
        q_ = mq_open(name, O_RDONLY | O_CREAT | O_NONBLOCK, 0600, &a);
        EXPECT_NE(q_, (mqd_t)-1) << name;
    }
    ~Queue()
    {
        mq_close(q_);
        mq_unlink(name_.c_str());
    }
    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;
    /* The next text with its priority; "" when none. Checks the text carries its NUL. */
    std::string Next(unsigned *prio = nullptr)
    {
        std::vector<char> buf((size_t)size_);
        unsigned p = 0;
        const ssize_t n = mq_receive(q_, buf.data(), buf.size(), &p);
        if (n <= 0)
            return "";
        EXPECT_EQ(buf[(size_t)n - 1], '\0');
        if (prio)
            *prio = p;
        return std::string(buf.data());
    }
    /* Every text waiting. */
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        for (std::string t = Next(); !t.empty(); t = Next())
            out.push_back(t);
        return out;
    }

private:
    std::string name_;
    long size_;
    mqd_t q_;
};

/* The detector over programme audio made on this machine: 8 s of other programme, the 6 s promo
 * "PROMO_NEWS", 4 s more; its signature in sigs/. */
class AfpDetectFixture : public ::testing::Test {
protected:
    static constexpr const char *kPromo = "PROMO_NEWS";
    static inline TempDir *dir;
    static inline Wav programme;
    static inline Wav promo;
    static inline size_t promo_start;
    static inline bool ready;

    static void SetUpTestSuite()
    {
        dir = new TempDir;
        Wav pre;
        const std::string sigdir = dir->file("sigs");
        ready = make_test_audio(dir->path()) && read_wav(dir->file("promo.wav"), promo) &&
                read_wav(dir->file("pre.wav"), pre) && read_wav(dir->file("programme.wav"), programme) &&
                mkdir(sigdir.c_str(), 0755) == 0 && write_clip_signature(sigdir, kPromo, default_params(), promo);
        promo_start = pre.frames();
        std::ofstream(dir->file("version")) << kVersion;
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    /* A detector at 48 kHz, stereo, loop delay 7000 ms; extra lines go to its configuration. */
    static afp_detect_ctx_t *Make(bool tracking, int ac3_mode = 0, const std::string &extra_conf = "")
    {
        std::ofstream(dir->file("trigger.conf"))
            << "audio_sampling_rate=48000\nafp_version_filename=" << dir->file("version") << "\n"
            << "afp_tracking_enabled=" << (tracking ? 1 : 0) << "\n"
            << extra_conf;
        trigger_reload_config_file(dir->file("trigger.conf").c_str());
        return afp_detect_init(48000, 7000, 0, tracking, 0, 0, 0, 2, ac3_mode);
    }

    /* Hands "fp_register_signatures <tail>" to the detector (the handler cuts the text). */
    static void Register(afp_detect_ctx_t *ctx, const std::string &tail)
    {
        std::string text = "fp_register_signatures " + tail;
        std::vector<char> msg(text.begin(), text.end());
        msg.push_back('\0');
        handle_fp_register_signatures(ctx, msg.data());
    }

    /* One airing: the programme from its start in buffers of 20 ms. */
    static void air(afp_detect_ctx_t *ctx, int64_t &ts)
    {
        for (size_t f = 0; f + 960 <= programme.frames(); f += 960, ts += 20)
            afp_detect_process(ctx, &programme.samples[f * 2], 960 * 2, ts);
    }
};

} // namespace afp_test

#endif
