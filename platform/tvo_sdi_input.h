/* The HD-SDI input of the simulated board: the signal that the capture device (/dev/video0,
 * tvo_vcap_dev.h) detects and the capture component "OMX.TI.VPSSM3.VFCC" (omx/vfcc_capture.cpp)
 * captures.
 *
 * The input carries a numbered programme (tvo_frame_stamp.h): frame k of the programme is due
 * at start + k x frame period, on the monotonic clock, whether or not anyone captures it. A
 * change of standard keeps the numbering going. Tests script the input in this process through
 * the calls below; another process (a test driving the `splicer` program) appends the same
 * commands as lines to a control file that the input watches:
 *
 *   standard <name>   1080i50, 1080i60 (29.97 frames/s), 720p60 (59.94), 576i, 480i, or none
 *   stall <ms>        the capture hardware delivers no frame for that long (signal stays)
 *   short <n>         the next n captured frames come back one byte short
 *   swap <n>          the next n captured frames complete out of order (second buffer first)
 *
 * Process-wide; every call is thread-safe. */
#ifndef TVO_SDI_INPUT_H
#define TVO_SDI_INPUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tvo_sdi_standard {
    const char *name;  /* "1080i50" */
    uint64_t v4l2_id;  /* what VIDIOC_QUERYSTD reports */
    int width, height;
    int interlaced;
    unsigned rate_num; /* frames per second = rate_num / rate_den */
    unsigned rate_den;
};

/* Table lookup; null for an unknown name. */
const struct tvo_sdi_standard *tvo_sdi_standard_find(const char *name);

/* Selects the signal on the input; "none" (or null) removes it. 0, or -EINVAL. */
int tvo_sdi_input_set_standard(const char *name);
/* The signal present now; null when there is none. */
const struct tvo_sdi_standard *tvo_sdi_input_standard(void);

/* Frame period of the present signal in nanoseconds; 0 without a signal. */
uint64_t tvo_sdi_input_period_ns(void);
/* Number and due time (monotonic ns) of the first programme frame due at or after `now_ns`.
 * 0 without a signal. */
int tvo_sdi_input_next_frame(uint64_t now_ns, uint32_t *number, uint64_t *due_ns);

/* Injections, consumed by the capture component. */
void tvo_sdi_input_stall(unsigned ms);
void tvo_sdi_input_inject_short(int frames);
void tvo_sdi_input_inject_swap(int frames);
/* 1 while a stall covers `now_ns`. */
int tvo_sdi_input_stalled(uint64_t now_ns);
/* Takes one pending injection of that kind: 1 when there was one. */
int tvo_sdi_input_take_short(void);
int tvo_sdi_input_take_swap(void);

/* Applies one command line (the control file's vocabulary). 0, or -EINVAL. */
int tvo_sdi_input_command(const char *line);
/* Watches `path` for appended command lines (it need not exist yet) on a thread of its own,
 * every 20 ms. One watch at a time; a new call replaces it; null stops watching. 0 or -errno. */
int tvo_sdi_input_watch(const char *path);

/* Capture log: with a path, the capture component appends "<monotonic us> <number>" for every
 * frame it delivers, the time being when the frame was complete at the input (its due time on
 * the input's clock). Null or "" switches it off. */
void tvo_sdi_input_set_capture_log(const char *path);
void tvo_sdi_input_log_capture(uint64_t due_ns, uint32_t number);

/* Back to the start: no signal, no injections, no watch, no log. */
void tvo_sdi_input_reset(void);

#ifdef __cplusplus
}
#endif

#endif
