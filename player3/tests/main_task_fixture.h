/* The main task on its real queue and thread, with readers of the outside queues it writes
 * (created here as their readers would) and a player file in a temporary folder. */
#ifndef MAIN_TASK_FIXTURE_H
#define MAIN_TASK_FIXTURE_H

#include "spotd_main_task.h"
#include "component_doubles.h"
#include "engine_queue_reader.h"
#include "engine_test_folder.h"
#include "spotd_config.h"
#include "spotd_island.h"
#include "tvo_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char kCat[] = "com.telvo.rova.player3.spotd";

/* A queue's permission bits and size, as its creator left them. */
inline void ExpectQueue(const char *name, unsigned mode, long msgs, long size)
{
    mqd_t q = mq_open(name, O_RDONLY);
    ASSERT_NE(q, (mqd_t)-1) << name;
    struct stat st;
    ASSERT_EQ(fstat((int)q, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    struct mq_attr a;
    mq_getattr(q, &a);
    EXPECT_EQ(a.mq_maxmsg, msgs);
    EXPECT_EQ(a.mq_msgsize, size);
    mq_close(q);
}

inline std::string z(const std::string &s) { return s + std::string(1, '\0'); }

class MainTaskFixture : public EngineTestFolder {
protected:
    void SetUp() override
    {
        EngineTestFolder::SetUp();
        std::string cfg = dir_ + "/player.cfg";
        std::ofstream(cfg) << "vid_out_format=1080i50\navfiles_path=" << dir_ << "/media\nrescue_files_path=" << dir_
                           << "/rescue\nrescue_for_missing_ads=0\n"
                           << extra_config();
        ASSERT_EQ(spotd_load_config_file(&cfg[0]), 0);
        for (Reader *r : {&gel_, &policy_, &vcapture_, &aloop_, &asrund_, &overlayd_, &adec_, &fpdetect_})
            r->open();
        doubles::Reset();
    }
    void TearDown() override
    {
        if (h_)
            spotd_main_task_deinit(h_);
        for (Reader *r : {&gel_, &policy_, &vcapture_, &aloop_, &asrund_, &overlayd_, &adec_, &fpdetect_})
            r->close();
        EngineTestFolder::TearDown();
    }
    /* Lines of the player file beyond the common ones. */
    virtual std::string extra_config() { return ""; }
    void start(int mode)
    {
        h_ = spotd_main_task_init(mode, nullptr, nullptr, nullptr);
        ASSERT_NE(h_, 0u);
    }
    void send(const std::string &text) { ASSERT_EQ(spotd_main_task_send_msg(h_, text.c_str(), (int)text.size() + 1), 0); }
    /* Waits until the task has handled everything sent before: a liveon answers on vcapture. */
    void drain()
    {
        send("command=liveon");
        ASSERT_EQ(vcapture_.next().rfind("liveon ", 0), 0u);
        ASSERT_NE(aloop_.next(), "");
    }

    uintptr_t h_ = 0;
    Reader gel_{SPOTD_GEL_QUEUE, 16, 512};
    Reader policy_{SPOTD_POLICY_MGR_QUEUE, 16, 8192};
    Reader vcapture_{SPOTD_VCAPTURE_QUEUE, 16, 512};
    Reader aloop_{SPOTD_ALOOP_QUEUE, 16, 256};
    Reader asrund_{SPOTD_ASRUND_QUEUE, 16, 512};
    Reader overlayd_{SPOTD_OVERLAYD_QUEUE, 16, 512};
    Reader adec_{SPOTD_IRD_ADEC_QUEUE, 8, 64};
    Reader fpdetect_{SPOTD_FPDETECT_QUEUE, 64, 2048};
};

} // namespace

#endif
