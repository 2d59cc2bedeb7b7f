#include "air_report.h"

#include "tvo_frame_stamp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sys/types.h>

namespace tvo {

namespace {

/* Black of either kind the output shows: luma 0 or 16, chroma about neutral. */
constexpr int kBlackLumaMax = 31;
constexpr int kNeutralChromaSlack = 8;
/* Runs of numbers listed by the printed report; more are summed up. */
constexpr size_t kListedRuns = 8;

bool is_black(const uint8_t *line)
{
    for (int i = 0; i < TVO_FRAME_STAMP_PIXELS; i++) {
        int y = line[i * 2], c = line[i * 2 + 1];
        if (y > kBlackLumaMax || c < 128 - kNeutralChromaSlack || c > 128 + kNeutralChromaSlack)
            return false;
    }
    return true;
}

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

AirReport air_report_make(const std::vector<AirVsync> &vsyncs, const CaptureTimes &captures, double frame_ms)
{
    AirReport r;
    r.vsyncs = vsyncs.size();
    std::set<uint32_t> shown;
    std::vector<double> delays;
    for (const AirVsync &v : vsyncs) {
        if (v.number == kAirBlack) {
            r.black++;
            continue;
        }
        if (v.number < 0) {
            r.unreadable++;
            continue;
        }
        uint32_t n = (uint32_t)v.number;
        if (!shown.insert(n).second) {
            r.repeats++;
            continue;
        }
        auto c = captures.find(n);
        if (c == captures.end())
            r.uncaptured_aired++;
        else
            delays.push_back(((double)v.ms - (double)c->second / 1000.0) / frame_ms);
    }
    r.on_air = shown.size();
    if (shown.empty())
        return r;
    r.first_aired = *shown.begin();
    r.last_aired = *shown.rbegin();

    r.delays = delays.size();
    if (!delays.empty()) {
        r.delay_median = median_of(delays);
        r.delay_lowest = *std::min_element(delays.begin(), delays.end());
        r.delay_highest = *std::max_element(delays.begin(), delays.end());
    }

    /* Frames captured before the first one shown count too: a loop that drops its first
     * frames loses them as much as any later ones. */
    long from = r.first_aired;
    if (!captures.empty() && (long)captures.begin()->first < from)
        from = captures.begin()->first;
    r.range_first = from;
    for (long n = from; n <= r.last_aired; n++) {
        if (shown.count((uint32_t)n))
            continue;
        r.never_aired.push_back((uint32_t)n);
        if (captures.count((uint32_t)n))
            r.never_aired_captured++;
    }
    return r;
}

bool air_read_vsyncs(const std::string &yuv, int width, int height, std::vector<AirVsync> *out, std::string *err)
{
    out->clear();
    if (width < TVO_FRAME_STAMP_PIXELS || height <= 0) {
        *err = "picture size too small";
        return false;
    }
    FILE *times = fopen((yuv + ".times").c_str(), "r");
    if (!times) {
        *err = yuv + ".times: " + strerror(errno);
        return false;
    }
    FILE *pics = fopen(yuv.c_str(), "rb");
    if (!pics) {
        *err = yuv + ": " + strerror(errno);
        fclose(times);
        return false;
    }
    const off_t frame = (off_t)width * height * 2;
    std::vector<uint8_t> line((size_t)width * 2);
    unsigned long long ms;
    unsigned seq;
    int repeated;
    for (off_t i = 0; fscanf(times, "%llu %u %d", &ms, &seq, &repeated) == 3; i++) {
        if (fseeko(pics, i * frame, SEEK_SET) != 0 || fread(line.data(), 1, line.size(), pics) != line.size())
            break;
        /* the last picture must be whole */
        if (fseeko(pics, (i + 1) * frame - 1, SEEK_SET) != 0 || fgetc(pics) == EOF)
            break;
        AirVsync v{ms, kAirUnreadable};
        uint32_t n;
        if (tvo_frame_stamp_read(line.data(), line.size(), width, 0, &n))
            v.number = n;
        else if (is_black(line.data()))
            v.number = kAirBlack;
        out->push_back(v);
    }
    fclose(pics);
    fclose(times);
    return true;
}

bool air_read_captures(const std::string &path, CaptureTimes *out, std::string *err)
{
    out->clear();
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        *err = path + ": " + strerror(errno);
        return false;
    }
    unsigned long long us;
    unsigned n;
    while (fscanf(f, "%llu %u", &us, &n) == 2)
        out->emplace(n, us);
    fclose(f);
    return true;
}

void air_report_print(FILE *f, const AirReport &r, double frame_ms)
{
    fprintf(f, "On air (read from air.yuv, air.yuv.times and capture.log):\n");
    fprintf(f, "  vsyncs                   %zu (%.1f s): %zu with a programme frame, %zu black, %zu unreadable\n",
            r.vsyncs, (double)r.vsyncs * frame_ms / 1000.0, r.vsyncs - r.black - r.unreadable, r.black,
            r.unreadable);
    if (r.on_air == 0) {
        fprintf(f, "  programme frames on air  none\n");
        return;
    }
    fprintf(f, "  programme frames on air  %zu, numbers %ld to %ld\n", r.on_air, r.first_aired, r.last_aired);
    if (r.delays)
        fprintf(f, "  delay in frames          median %.1f, lowest %.1f, highest %.1f", r.delay_median,
                r.delay_lowest, r.delay_highest);
    else
        fprintf(f, "  delay in frames          not measured");
    if (r.uncaptured_aired)
        fprintf(f, " (%zu frames on air are not in capture.log)", r.uncaptured_aired);
    fprintf(f, "\n");
    fprintf(f, "  repeats                  %zu %s a programme frame again\n", r.repeats,
            r.repeats == 1 ? "vsync showed" : "vsyncs showed");
    if (r.never_aired.empty()) {
        fprintf(f, "  never aired              none from %ld to %ld\n", r.range_first, r.last_aired);
        return;
    }
    fprintf(f, "  never aired              %zu programme %s from %ld to %ld:", r.never_aired.size(),
            r.never_aired.size() == 1 ? "frame" : "frames", r.range_first, r.last_aired);
    size_t runs = 0;
    for (size_t i = 0; i < r.never_aired.size();) {
        size_t j = i;
        while (j + 1 < r.never_aired.size() && r.never_aired[j + 1] == r.never_aired[j] + 1)
            j++;
        if (runs++ == kListedRuns) {
            fprintf(f, " ...");
            break;
        }
        if (j == i)
            fprintf(f, " %u", r.never_aired[i]);
        else
            fprintf(f, " %u-%u", r.never_aired[i], r.never_aired[j]);
        i = j + 1;
    }
    fprintf(f, " (%zu captured, %zu never captured)\n", r.never_aired_captured,
            r.never_aired.size() - r.never_aired_captured);
}

} // namespace tvo
