/* Helpers of the audio decoder tests: elementary-stream units of one PID cut by the TS
 * demultiplexer, a driver that feeds units into a decoder's input queue while it drains the
 * output queue as the audio render would, and ffmpeg runs. */
#ifndef AUDDEC_TEST_UTIL_H
#define AUDDEC_TEST_UTIL_H

#include "es_units.h"
#include "mpeg2ts_demux.h"
#include "spotd_bufq.h"
#include "tvo_shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace auddec_test {

using Unit = es_units::Unit;

/* Every unit of `pid` (the last, unfinished at the file's end, too). */
inline std::vector<Unit> CutUnits(const std::string &path, int pid) { return es_units::Cut(path, pid, 2, 65536); }

/* What came out of one file. */
struct FileOut {
    std::vector<uint8_t> bytes;       /* every buffer's data, in order */
    std::vector<int> lengths;         /* filled length per buffer (the end marker not included) */
    std::vector<int> times;           /* time_ms per buffer */
    bool marker = false;              /* the end-of-file buffer (length 0) came */
};

/* Feeds `units` (each stamped with its pts and with the video frames `frame_of` gives it, as
 * the parse counts them up to the unit) and then an end-of-file marker carrying `marker_frames`
 * into `inq`, calling `step` (one processing step; true once the file is done), while a thread
 * of its own drains `outq` as the audio render does, until the end-of-file buffer arrives. Gives
 * up after about 20 s. */
inline FileOut RunFile(uintptr_t inq, uintptr_t outq, const std::vector<Unit> &units,
                       const std::function<int64_t(const Unit &)> &frame_of, int64_t marker_frames,
                       const std::function<bool()> &step)
{
    FileOut r;
    std::atomic<bool> marker{false}, stop{false};
    std::thread drain([&] {
        spotd_buf_t b;
        while (!stop.load() && !marker.load()) {
            if (spotd_bufq_get_filled_buf(outq, &b) != 0) {
                usleep(200);
                continue;
            }
            if (b.filled_len == 0) {
                marker = true;
            } else {
                r.bytes.insert(r.bytes.end(), b.data, b.data + b.filled_len);
                r.lengths.push_back(b.filled_len);
                r.times.push_back(b.time_ms);
            }
            spotd_bufq_put_empty_buf(outq, &b);
        }
    });
    size_t next = 0;
    bool marker_in = false, done = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < until) {
        spotd_buf_t b;
        while (!marker_in && spotd_bufq_get_empty_buf(inq, &b) == 0) {
            if (next < units.size()) {
                const Unit &u = units[next++];
                memcpy(b.data, u.data.data(), u.data.size());
                b.filled_len = int(u.data.size());
                b.time_ms = int32_t(u.pts_ms);
                b.eos = 0;
                b.frame_index = frame_of(u);
            } else {
                b.filled_len = 0;
                b.eos = 1;
                b.frame_index = marker_frames;
                marker_in = true;
            }
            spotd_bufq_put_filled_buf(inq, &b);
        }
        if (step())
            done = true;
        else
            usleep(200);
    }
    while (done && !marker.load() && std::chrono::steady_clock::now() < until)
        usleep(1000);
    stop = true;
    drain.join();
    r.marker = marker.load();
    EXPECT_TRUE(done) << "the file never ended";
    EXPECT_TRUE(r.marker) << "no end-of-file buffer";
    return r;
}

/* The same, every unit stamped with `frame_index`. */
inline FileOut RunFile(uintptr_t inq, uintptr_t outq, const std::vector<Unit> &units, int64_t frame_index,
                       int64_t marker_frames, const std::function<bool()> &step)
{
    return RunFile(inq, outq, units, [frame_index](const Unit &) { return frame_index; }, marker_frames, step);
}

/* Frames of 40 ms counted from the unit stamped `first_ms` on: the video position of a file
 * whose pictures start there. */
inline std::function<int64_t(const Unit &)> FramesFrom(uint32_t first_ms)
{
    return [first_ms](const Unit &u) { return u.pts_ms > first_ms ? int64_t(u.pts_ms - first_ms) / 40 : 0; };
}

inline std::string Q(const std::string &s) { return "'" + s + "'"; }

inline std::vector<uint8_t> Slurp(const std::string &path)
{
    std::vector<uint8_t> v;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return v;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        v.insert(v.end(), buf, buf + n);
    fclose(f);
    return v;
}

inline void Spill(const std::string &path, const std::vector<uint8_t> &v)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    fwrite(v.data(), 1, v.size(), f);
    fclose(f);
}

inline bool Shell(const std::string &cmd)
{
    int status = 0;
    std::string out = tvo_test::shell_output(cmd, &status, true);
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    return status == 0;
}

} // namespace auddec_test

#endif
