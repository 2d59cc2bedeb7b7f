/* Helpers of the display tests: a temporary folder, numbered test frames and the reader of
 * what the output device model recorded. */
#ifndef DISPLAY_TEST_UTIL_H
#define DISPLAY_TEST_UTIL_H

#include "tvo_time.h"
#include "tvo_v4l2_out.h"
#include "v4l2_display.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace display_test {

inline uint64_t now_ms() { return tvo_monotonic_ms(); }

inline void sleep_ms(unsigned ms) { usleep(ms * 1000); }

/* Waits up to `limit_ms` for `cond`; true when it came true. */
template <typename F>
bool wait_for(F cond, unsigned limit_ms)
{
    uint64_t end = now_ms() + limit_ms;
    while (!cond()) {
        if (now_ms() > end)
            return false;
        sleep_ms(2);
    }
    return true;
}

/* A death test's child builds its fixture again in a fresh process and dies before tearing it
 * down: it takes the parent's folder (inherited in the environment) instead of leaving one. */
struct TempDir {
    std::string path;
    bool owner = false;
    TempDir()
    {
        if (const char *inherited = getenv("TVO_DISPLAY_TEST_DIR")) {
            path = inherited;
            return;
        }
        char tmpl[] = "/dev/shm/tvo_display_XXXXXX";
        if (mkdtemp(tmpl)) {
            path = tmpl;
            owner = true;
            setenv("TVO_DISPLAY_TEST_DIR", tmpl, 1);
        }
    }
    ~TempDir()
    {
        if (owner) {
            unsetenv("TVO_DISPLAY_TEST_DIR");
            std::string cmd = "rm -rf '" + path + "'";
            if (system(cmd.c_str()) != 0)
                fprintf(stderr, "cannot remove %s\n", path.c_str());
        }
    }
};

/* A numbered frame: the number in the first four bytes, then bytes that depend on the number
 * and the position, so a frame that is torn, shifted or stale is told apart. */
inline uint8_t pattern_byte(uint32_t number, size_t pos) { return (uint8_t)(number * 37u + pos * 7u + (pos >> 9)); }

inline void fill_numbered(uint8_t *p, size_t len, uint32_t number)
{
    for (size_t i = 0; i < len; i++)
        p[i] = pattern_byte(number, i);
    if (len >= 4)
        memcpy(p, &number, 4);
}

inline uint32_t frame_number(const uint8_t *p)
{
    uint32_t n;
    memcpy(&n, p, 4);
    return n;
}

/* True when the frame is numbered frame `number`, whole. */
inline bool is_numbered(const uint8_t *p, size_t len, uint32_t number)
{
    if (frame_number(p) != number)
        return false;
    for (size_t i = 4; i < len; i++)
        if (p[i] != pattern_byte(number, i))
            return false;
    return true;
}

/* One vsync of the recording: its time, the buffer sequence, whether it was a repeat, and
 * the frame that was on air. */
struct Shown {
    uint64_t time_ms;
    uint32_t sequence;
    int repeat;
    std::vector<uint8_t> frame;
};

/* What the output model recorded so far: every vsync up to now is in it. */
inline std::vector<Shown> read_recording(const std::string &path, size_t frame_len)
{
    tvo_v4l2_out_sync_record(V4L2_DISPLAY_DEVICE, 2000);
    std::vector<Shown> out;
    std::ifstream times(path + ".times");
    std::ifstream data(path, std::ios::binary);
    std::string line;
    while (std::getline(times, line)) {
        Shown s;
        std::istringstream ls(line);
        unsigned long long t;
        ls >> t >> s.sequence >> s.repeat;
        s.time_ms = t;
        s.frame.resize(frame_len);
        if (!data.read(reinterpret_cast<char *>(s.frame.data()), (std::streamsize)frame_len))
            break;
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace display_test

#endif
