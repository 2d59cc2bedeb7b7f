/* Helpers of the end-to-end tests that listen to what went to air: shell commands, burst
 * onsets and channel frequencies of a recording (ffmpeg), and the .times files that put a
 * recording's frames on the monotonic clock. */
#ifndef SPLICER_E2E_AUDIO_H
#define SPLICER_E2E_AUDIO_H

#include "e2e_board.h"
#include "tvo_shell.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

constexpr int kRate = 48000;

/* Output of a shell command, its standard error with it. */
inline std::string sh(const std::string &cmd, int *status = nullptr)
{
    return tvo_test::shell_output(cmd, status, true);
}

/* Onsets of the bursts (seconds into the file), as ffmpeg's silencedetect finds them. */
inline std::vector<double> onsets(const std::string &wav, const std::string &input_options = "",
                                  const std::string &output_options = "")
{
    std::string out = sh("ffmpeg -hide_banner -nostats " + input_options + " -i '" + wav + "' " + output_options +
                         " -af silencedetect=n=-30dB:d=0.1 -f null -");
    std::vector<double> v;
    for (size_t at = 0; (at = out.find("silence_end: ", at)) != std::string::npos; at += 13)
        v.push_back(atof(out.c_str() + at + 13));
    return v;
}

/* "<frame> <ms>" lines of a .times file, and the time of any frame from the line before it. */
struct Clock {
    std::vector<std::pair<int64_t, int64_t>> lines;
    explicit Clock(const std::string &path)
    {
        std::istringstream in(read_file(path));
        long long f, ms;
        while (in >> f >> ms)
            lines.emplace_back(f, ms);
    }
    double at(double frame) const
    {
        auto it = std::upper_bound(lines.begin(), lines.end(), frame,
                                   [](double f, const std::pair<int64_t, int64_t> &l) { return f < (double)l.first; });
        if (it == lines.begin())
            return NAN;
        --it;
        return (double)it->second + (frame - (double)it->first) * 1000.0 / kRate;
    }
    int64_t last_frame() const { return lines.empty() ? -1 : lines.back().first; }
};

/* Frequency of one channel of a recording during its bursts, by zero crossings of what ffmpeg
 * extracts: from from_s seconds on, for for_s seconds (0: to the end). */
inline double channel_hz(const std::string &wav, int channel, double from_s = 0, double for_s = 0)
{
    std::string raw = wav + ".c" + std::to_string(channel) + ".raw";
    std::string range = " -ss " + std::to_string(from_s) + (for_s > 0 ? " -t " + std::to_string(for_s) : "");
    std::string cmd = "ffmpeg -v error -y" + range + " -i '" + wav + "' -af 'pan=mono|c0=c" + std::to_string(channel) +
                      "' -f s16le -acodec pcm_s16le '" + raw + "'";
    if (system(cmd.c_str()) != 0)
        return -1;
    std::string d = read_file(raw);
    const int16_t *s = (const int16_t *)d.data();
    /* A crossing goes from below -1000 to above 1000 or back: coding noise around zero does not
     * count. Crossings less than 10 ms apart belong to one burst; the frequency is taken over
     * each burst from its first crossing to its last, so the silence between and the ringing
     * at a coded burst's edges do not count. */
    const size_t n = d.size() / 2, kGap = kRate / 100;
    double half_periods = 0, span = 0;
    size_t first = 0, last = 0, count = 0;
    int side = 0;
    auto close_burst = [&] {
        if (count > 2) {
            half_periods += (double)(count - 1);
            span += (double)(last - first);
        }
        count = 0;
    };
    for (size_t i = 0; i < n; i++) {
        const int v = s[i];
        const int now = v > 1000 ? 1 : v < -1000 ? -1 : side;
        if (side != 0 && now != side) {
            if (count > 0 && i - last > kGap)
                close_burst();
            if (count++ == 0)
                first = i;
            last = i;
        }
        side = now;
    }
    close_burst();
    return span > 0 ? half_periods / 2.0 * kRate / span : 0.0;
}

} // namespace e2e

#endif
