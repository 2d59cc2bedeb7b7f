/* What went to air on the simulated board, read from the recordings alone: the output's
 * air.yuv (one YUYV picture per vsync) with air.yuv.times ("<monotonic ms> <buffer sequence>
 * <repeated>" per vsync), and the capture's capture.log ("<monotonic us> <programme number>" per
 * captured frame). Each picture names its programme frame by the stamp in its first pixels
 * (tvo_frame_stamp.h); the output's buffer sequence does not, so the pictures are read. */
#ifndef TVO_AIR_REPORT_H
#define TVO_AIR_REPORT_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tvo {

/* One vsync of the output. */
struct AirVsync {
    uint64_t ms;
    long number; /* the programme frame shown; kAirBlack or kAirUnreadable */
};
constexpr long kAirBlack = -1;      /* a black picture */
constexpr long kAirUnreadable = -2; /* a picture without a readable stamp */

/* Programme number -> monotonic microseconds at which the capture delivered it. */
using CaptureTimes = std::map<uint32_t, uint64_t>;

struct AirReport {
    size_t vsyncs = 0;
    size_t black = 0;
    size_t unreadable = 0;
    size_t on_air = 0;           /* programme frames shown, each counted once */
    long first_aired = -1;       /* lowest and highest programme number shown */
    long last_aired = -1;
    size_t repeats = 0;          /* vsyncs showing a programme frame that an earlier vsync showed */
    size_t uncaptured_aired = 0; /* shown, yet not in the capture log: no delay for them */
    /* Delay from capture to first vsync on air, in frames, of each frame shown and captured. */
    size_t delays = 0;
    double delay_median = 0, delay_lowest = 0, delay_highest = 0;
    /* Programme frames from the first captured up to the last shown that never went to air. */
    long range_first = -1;
    std::vector<uint32_t> never_aired;
    size_t never_aired_captured = 0; /* of them, captured and then lost inside the program */
};

/* The report of vsyncs in air order; frame_ms is the frame period. */
AirReport air_report_make(const std::vector<AirVsync> &vsyncs, const CaptureTimes &captures, double frame_ms);

/* Reads air.yuv and its .times file (width x height YUYV pictures) into vsyncs. Only vsyncs
 * with both a times line and a whole picture count (a run may stop between the two writes).
 * False, with *err set, when a file cannot be opened. */
bool air_read_vsyncs(const std::string &yuv, int width, int height, std::vector<AirVsync> *out, std::string *err);
/* Reads capture.log. False, with *err set, when it cannot be opened. */
bool air_read_captures(const std::string &path, CaptureTimes *out, std::string *err);

/* The report as a person reads it, a few lines. */
void air_report_print(FILE *f, const AirReport &r, double frame_ms);

} // namespace tvo

#endif
