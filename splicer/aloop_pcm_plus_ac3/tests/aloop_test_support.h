/* Helpers of the audio loop tests: the pipes' log lines kept in memory, a scratch folder on
 * tmpfs, AC-3 streams and their IEC 61937 bursts made by ffmpeg, and records that carry a
 * burst stream on one AES3 pair of a multi-channel signal. */
#ifndef ALOOP_TEST_SUPPORT_H
#define ALOOP_TEST_SUPPORT_H

#include "tvo_buf_records.h"

#include <log4c.h>

#include <fcntl.h>
#include <mqueue.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace aloop_test {

/* ---------------------------------------------------------------- log lines */

struct LogLine {
    int priority;
    std::string text;
};

inline std::mutex &log_mutex()
{
    static std::mutex m;
    return m;
}

inline std::vector<LogLine> &log_lines()
{
    static std::vector<LogLine> lines;
    return lines;
}

inline int log_append(log4c_appender_t *, const log4c_logging_event_t *e)
{
    std::lock_guard<std::mutex> g(log_mutex());
    log_lines().push_back({e->evt_priority, e->evt_msg});
    return 0;
}

/* Keeps every line of the pipes' category (or of `category`) from now on, and nothing else;
 * called again with another category, keeps that one's too. */
inline void capture_pipe_log(const char *category = "com.telvo.rova.audio_classes")
{
    static const log4c_appender_type_t type = {"aloop_test_capture", nullptr, log_append, nullptr};
    log4c_appender_type_set(&type);
    log4c_appender_t *app = log4c_appender_get("aloop_test_capture");
    log4c_appender_set_type(app, &type);
    /* the message as it is: log4c's default layout formats into one static buffer, which threads
     * logging at the same time would share */
    static const log4c_layout_type_t raw = {
        "aloop_test_raw", [](const log4c_layout_t *, const log4c_logging_event_t *e) { return e->evt_msg; }};
    log4c_layout_t *layout = log4c_layout_get("aloop_test_raw");
    log4c_layout_set_type(layout, &raw);
    log4c_appender_set_layout(app, layout);
    log4c_category_t *cat = log4c_category_get(category);
    log4c_category_set_appender(cat, app);
    log4c_category_set_priority(cat, LOG4C_PRIORITY_TRACE);
    log4c_category_set_additivity(cat, 0);
}

/* The lines kept so far, left in place. */
inline std::vector<LogLine> log_lines_copy()
{
    std::lock_guard<std::mutex> g(log_mutex());
    return log_lines();
}

inline std::vector<LogLine> take_log()
{
    std::lock_guard<std::mutex> g(log_mutex());
    std::vector<LogLine> out;
    out.swap(log_lines());
    return out;
}

/* Lines that begin with `prefix`. */
inline int count_lines(const std::vector<LogLine> &lines, const std::string &prefix, int priority = -1)
{
    int n = 0;
    for (const LogLine &l : lines)
        if (l.text.compare(0, prefix.size(), prefix) == 0 && (priority < 0 || l.priority == priority))
            n++;
    return n;
}

/* ---------------------------------------------------------------- files and tools */

inline int run(const std::string &cmd)
{
    const int rc = system(cmd.c_str());
    return (rc == -1 || !WIFEXITED(rc)) ? -1 : WEXITSTATUS(rc);
}

inline std::string run_output(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

/* A case's description as a test name: letters and digits, '_' for the rest. */
inline std::string case_name(std::string n)
{
    for (char &ch : n)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return n;
}

/* Sends a command to the audio loop's playback as trigger detection does; false when the queue
 * is not there or full. */
inline bool send_aloop_command(const std::string &text)
{
    mqd_t q = mq_open("/com.telvo.rova.splicer.aloop", O_WRONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return false;
    bool sent = mq_send(q, text.c_str(), text.size() + 1, 0) == 0;
    mq_close(q);
    return sent;
}

class ScratchDir {
public:
    ScratchDir()
    {
        char tmpl[] = "/dev/shm/aloop_test_XXXXXX";
        const char *p = mkdtemp(tmpl);
        path_ = p ? p : "";
    }
    ~ScratchDir()
    {
        if (!path_.empty())
            run("rm -rf '" + path_ + "'");
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    return (bool)f;
}

/* One second (32 frames) of a stereo tone coded as AC-3 at `kbps`, and the same frames as
 * IEC 61937 bursts on a 48 kHz 16-bit stereo stream (ffmpeg's spdif muxer: one 6144-byte
 * burst per frame). */
struct Ac3Stream {
    std::vector<uint8_t> ac3;   /* the frames back to back */
    std::vector<uint8_t> bursts; /* the two-channel stream */
    int frame_bytes = 0;
    int frames() const { return frame_bytes ? (int)(ac3.size() / frame_bytes) : 0; }
    const uint8_t *frame(int k) const { return ac3.data() + (size_t)k * frame_bytes; }
};

inline bool make_ac3_stream(const ScratchDir &dir, int kbps, Ac3Stream &out)
{
    const std::string ac3 = dir.file("t" + std::to_string(kbps) + ".ac3");
    const std::string spdif = dir.file("t" + std::to_string(kbps) + ".spdif");
    const std::string enc = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=997:sample_rate=48000:duration=1' "
                            "-ac 2 -c:a ac3 -b:a " + std::to_string(kbps) + "k -f ac3 '" + ac3 + "'";
    const std::string mux = "ffmpeg -v error -y -f ac3 -i '" + ac3 + "' -c copy -f spdif '" + spdif + "'";
    if (run(enc) != 0 || run(mux) != 0)
        return false;
    out.ac3 = read_file(ac3);
    out.bursts = read_file(spdif);
    out.frame_bytes = kbps * 1000 * 32 / 1000 / 8;
    return !out.ac3.empty() && out.ac3.size() % out.frame_bytes == 0 && out.bursts.size() == 6144u * out.frames();
}

/* Frames (sample pairs) of a two-channel stream. */
inline int pair_frames(const std::vector<uint8_t> &stream) { return (int)(stream.size() / 4); }

/* `frames` frames of `channels` channels starting at pair frame `first` of the stream: the
 * stream's two samples on channels 0 and channels / 2, and on every other channel a word
 * that would look like a preamble to a reader that took the wrong pair. */
inline std::vector<uint8_t> spread_pair(const std::vector<uint8_t> &stream, int first, int frames, int channels)
{
    std::vector<uint8_t> rec((size_t)frames * channels * 2);
    const uint8_t decoy[2][2] = {{0x72, 0xF8}, {0x1F, 0x4E}};
    for (int f = 0; f < frames; f++) {
        uint8_t *o = rec.data() + (size_t)f * channels * 2;
        for (int c = 0; c < channels; c++)
            memcpy(o + 2 * c, decoy[(f + c) & 1], 2);
        const uint8_t *s = stream.data() + (size_t)(first + f) * 4;
        memcpy(o, s, 2);
        memcpy(o + 2 * (channels / 2), s + 2, 2);
    }
    return rec;
}

inline AudioBuffer record(std::vector<uint8_t> &bytes, int channels, int64_t ts_ms)
{
    AudioBuffer b = {};
    b.data = bytes.data();
    b.size = (int32_t)bytes.size();
    b.num_channels = channels;
    b.timestamp_ms = ts_ms;
    return b;
}

} // namespace aloop_test

#endif
