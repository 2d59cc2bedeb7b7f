/* Model of the V4L2 capture device of the simulated board (/dev/video0): the part the
 * system uses to find out what signal is present.
 *
 * Answers VIDIOC_QUERYCAP, VIDIOC_ENUMINPUT, VIDIOC_S_INPUT, VIDIOC_G_INPUT, VIDIOC_QUERYSTD,
 * VIDIOC_S_STD and VIDIOC_G_STD. The input named "HD-SDI" carries the signal of the simulated
 * HD-SDI input (tvo_sdi_input.h): VIDIOC_QUERYSTD reports its standard id, and fails with
 * ENOLINK while there is no signal; the other inputs have no signal. Tests can script the
 * device beyond that: the list of inputs, a fixed id to report, failures of given requests. */
#ifndef TVO_VCAP_DEV_H
#define TVO_VCAP_DEV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TVO_VCAP_MAX_INPUTS 8

/* The board's capture driver asks the SDI receiver's V4L2 subdevice for the standard, when a
 * receiver driver has offered one (platform/kapi/kapi/v4l2_subdev.h installs this): 0 with *id
 * set, the subdevice's negative errno, or -ENODEV when none is offered, in which case the model
 * reports the input's signal itself. The HD-SDI input only; process-wide; null removes it. */
typedef int (*tvo_vcap_std_query)(uint64_t *id);
void tvo_vcap_set_std_query(tvo_vcap_std_query query);

/* Registers the model for `path` ("/dev/video0"). 0, or -EEXIST. */
int tvo_vcap_register(const char *path);
/* 0, or -ENOENT. */
int tvo_vcap_unregister(const char *path);

/* Input names by index (default "HD-SDI", "HDMI"); at most TVO_VCAP_MAX_INPUTS. 0 or -errno. */
int tvo_vcap_set_inputs(const char *path, const char *const *names, int count);
/* Reports `id` from VIDIOC_QUERYSTD on every input instead of the signal; 0 ends the override.
 * With `fail` set, VIDIOC_QUERYSTD fails (ENOLINK) instead. */
int tvo_vcap_set_detected(const char *path, uint64_t id, int fail);
/* Makes the next `count` calls of `request` fail with `err` (a positive errno). */
int tvo_vcap_fail_next(const char *path, unsigned long request, int count, int err);

struct tvo_vcap_stats {
    int opens;          /* successful opens */
    int open_now;       /* opens not yet closed */
    int querystd_calls;
    uint64_t querystd_ms[16]; /* monotonic ms of the first 16 VIDIOC_QUERYSTD calls */
    int s_std_calls;
    uint64_t std_set;   /* last id given to VIDIOC_S_STD */
    int input;          /* selected input, -1 before VIDIOC_S_INPUT */
};
/* 0, or -ENOENT. Resets nothing. */
int tvo_vcap_get_stats(const char *path, struct tvo_vcap_stats *st);
/* Clears the counters, the override and the scripted failures. */
int tvo_vcap_reset(const char *path);

#ifdef __cplusplus
}
#endif

#endif
