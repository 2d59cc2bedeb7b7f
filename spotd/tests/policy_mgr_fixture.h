/* The policy manager on its real queue and thread, over a player file and media, rescue and
 * live-hole folders in a temporary folder; the seek is the double of ts_seek_double.h. */
#ifndef POLICY_MGR_FIXTURE_H
#define POLICY_MGR_FIXTURE_H

#include "spotd_policy_mgr.h"
#include "spotd_main_task.h"
#include "engine_test_folder.h"
#include "spotd_config.h"
#include "ts_seek_double.h"
#include "tvo_log_capture.h"
#include "tvo_msgq.h"
#include "tvo_time.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const char kCat[] = "com.telvo.rova.player3.spotd";

/* What the seek double answers unless a test says otherwise. */
const seekdouble::Answer kSought{0, 18800, 5000};

/* A real-time instant `ms` from now, to the microsecond (what the time texts carry). */
inline struct timespec now_plus(int ms)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_nsec -= t.tv_nsec % 1000;
    int64_t ns = (int64_t)t.tv_sec * 1000000000 + t.tv_nsec + (int64_t)ms * 1000000;
    t.tv_sec = (time_t)(ns / 1000000000);
    t.tv_nsec = (long)(ns % 1000000000);
    return t;
}

/* The local time text of `t` as schedulers write it ("YYYY-MM-DDThh:mm:ss.uuuuuu"). */
inline std::string time_text(const struct timespec &t)
{
    struct tm tm;
    time_t s = t.tv_sec;
    localtime_r(&s, &tm);
    char b[64];
    snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, t.tv_nsec / 1000);
    return b;
}

/* The "%ld.%ld" form of a time in the commands to the main task. */
inline std::string stamp(const struct timespec &t)
{
    char b[64];
    snprintf(b, sizeof b, "%ld.%ld", (long)t.tv_sec, (long)t.tv_nsec);
    return b;
}

inline std::string play(const std::string &path, const std::string &cookie, const char *type, long long offset,
                        int tc, int segment, int duration, const std::string &when, int seek)
{
    char b[2048];
    snprintf(b, sizeof b,
             "command=play_new_file, filename=%s,cookie=%s,type=%s,byte_offset=%lld,start_timecode_ms=%d,"
             "segment_id=%d,duration=%d,timestamp=%s,seek_offset=%d",
             path.c_str(), cookie.c_str(), type, offset, tc, segment, duration, when.c_str(), seek);
    return b;
}

/* Waits up to 5 s for `pred`, looking every 5 ms. */
inline bool eventually(const std::function<bool()> &pred)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/* A sync point: a live-on for a fixed time goes to the main task at once in every state but
 * the wait for a time-out, after everything posted before it. */
const char kMarker[] = "command=liveon, timestamp=2030-01-01T00:00:00.000000";
const char kMarkerOut[] = "command=liveon, timestamp=1893456000.0";

class PolicyMgrFixture : public EngineTestFolder {
protected:
    static void SetUpTestSuite()
    {
        EngineTestFolder::SetUpTestSuite();
        /* "DOING NOTHING" is at 700 */
        log4c_category_set_priority(log4c_category_get(kCat), LOG4C_PRIORITY_DEBUG);
    }
    void SetUp() override
    {
        EngineTestFolder::SetUp();
        media_ = dir_ + "/media";
        rescue_ = dir_ + "/rescue";
        hole_ = dir_ + "/livehole";
        std::filesystem::create_directories(hole_);
        seekdouble::Reset(kSought);
    }
    void TearDown() override
    {
        stop();
        seekdouble::Reset();
        EngineTestFolder::TearDown();
    }
    void stop()
    {
        if (ctx_)
            spotd_policy_mgr_deinit(ctx_);
        ctx_ = nullptr;
    }
    /* A clip of a rescue folder: its stream and its .cfg. */
    void clip(const std::string &folder, const std::string &name, int ms)
    {
        file(folder + "/" + name + ".ts");
        std::ofstream(folder + "/" + name + ".cfg") << "duration_in_ms=" << ms << "\nstart_timecode_ms=" << ms + 7 << "\n";
    }
    void file(const std::string &path) { std::ofstream(path, std::ios::binary) << std::string(188 * 4, 'G'); }
    /* Writes and loads the player file, then starts the manager. */
    void start(int live_hole = 0, uintptr_t main_task = 1)
    {
        load_config(live_hole);
        ctx_ = spotd_policy_mgr_init(main_task);
        ASSERT_NE(ctx_, nullptr);
    }
    void load_config(int live_hole)
    {
        std::string cfg = dir_ + "/player.cfg";
        std::ofstream(cfg) << "vid_out_format=1080i50\nvid_pid=480\navfiles_path=" << media_
                           << "\nrescue_files_path=" << rescue_ << "\nrescue_live_hole_onoff_flag=" << live_hole
                           << "\nrescue_live_hole_filespath=" << hole_ << "\n";
        ASSERT_EQ(spotd_reload_config_file(&cfg[0]), 0);
    }
    void post(const std::string &text)
    {
        ASSERT_EQ(tvo_mq_post(SPOTD_POLICY_MGR_QUEUE_NAME, O_WRONLY, text.c_str(), (int)text.size() + 1, 0), 0)
            << text;
    }

    std::string media_, rescue_, hole_;
    spotd_policy_mgr_ctxt_t *ctx_ = nullptr;
};

} // namespace

#endif
