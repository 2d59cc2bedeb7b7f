/* tvo-airreport: what went to air on the simulated board, from the recordings.
 *   tvo-airreport <mode> <air.yuv> <capture.log>
 * reads air.yuv with <air.yuv>.times, and capture.log; <mode> is the output's (1080i50, ...). */
#include "air_report.h"
#include "tvo_sdi_input.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 4 || strcmp(argv[1], "-h") == 0) {
        fprintf(stderr, "usage: tvo-airreport <1080i50|1080i60|720p60|576i|480i> <air.yuv> <capture.log>\n");
        return 2;
    }
    const tvo_sdi_standard *mode = tvo_sdi_standard_find(argv[1]);
    if (!mode) {
        fprintf(stderr, "tvo-airreport: unknown mode %s\n", argv[1]);
        return 2;
    }
    std::vector<tvo::AirVsync> vsyncs;
    tvo::CaptureTimes captures;
    std::string err;
    if (!tvo::air_read_vsyncs(argv[2], mode->width, mode->height, &vsyncs, &err) ||
        !tvo::air_read_captures(argv[3], &captures, &err)) {
        fprintf(stderr, "tvo-airreport: %s\n", err.c_str());
        return 1;
    }
    double frame_ms = 1000.0 * mode->rate_den / mode->rate_num;
    tvo::air_report_print(stdout, tvo::air_report_make(vsyncs, captures, frame_ms), frame_ms);
    return 0;
}
