/* One seek in a process of its own, as a command: `ts_seek_once FILE PID OFFSET_MS FRAME_RATE`
 * prints "byte_offset start_time_code_ms" of the I-frame at or before the first I-frame's time
 * plus OFFSET_MS. The benchmark times it beside ffprobe, both paying for a process start and
 * the file's opening. */
#include "spotd_ts_seek.h"

#include "tvo_log.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s FILE PID OFFSET_MS FRAME_RATE\n", argv[0]);
        return 2;
    }
    tvo_log_init();
    spotd_ts_seek_params_t p{};
    snprintf(p.path, sizeof p.path, "%s", argv[1]);
    p.video_pid = atoi(argv[2]);
    p.offset_ms = atoi(argv[3]);
    p.frame_rate = atoi(argv[4]);
    p.segment_flag = 1;
    spotd_ts_seek_result r{};
    if (spotd_ts_seek(&p, &r) != 0)
        return 1;
    printf("%llu %d\n", (unsigned long long)r.byte_offset, r.start_time_code_ms);
    return 0;
}
