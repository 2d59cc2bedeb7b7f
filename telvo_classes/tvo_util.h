/* Text and media helpers of the media player engine and the playout daemon. */
#ifndef TVO_UTIL_H
#define TVO_UTIL_H

/* One name=value pair of a command message, pointing into the split text. */
typedef struct {
    char *name;
    char *value;
} __spotd_key_value_t;

/* Cuts the white space (isspace) off both ends in place; returns the first kept character
 * (the terminating NUL for an all-blank text). */
char *trim(char *text);

/* Splits "name=value, name=value, ..." in place: items at commas (empty ones skipped),
 * the name before the first "=" and the value up to the next "=", both trimmed. Items
 * without a value are skipped. Fills at most `max` pairs; returns how many. */
int spotd_util_parse_key_value(char *text, __spotd_key_value_t *pairs, int max);

/* Copies the last component of `path` into `asset_id` (which must hold strlen(path) + 1
 * bytes) and cuts it at its last "."; returns 0, or 1 when the name has no ".". */
int get_assetid(const char *path, char *asset_id);

/* Width, height and frame rate (frames per 100 s) of an output format such as "1080i50";
 * each output may be null. Returns 0, or -1 for an unknown format (outputs untouched). */
int spotd_util_get_vid_params_from_outvidtype(const char *format, int *width, int *height, int *rate);

/* Decoder frames of `frame_samples` samples that cover `duration_ms` at `sample_rate`,
 * rounded to the nearest; 0 when frame_samples is not positive. */
int spotd_util_get_num_auddec_frames_for_duration(int frame_samples, int sample_rate, int duration_ms);

/* Opens a file for reading that comes from outside (an asset, an image): without waiting
 * on it (a FIFO without a writer or a device would hold the caller up for good) and only
 * when it is a regular file (links are followed). The descriptor, in blocking mode, or -1
 * with errno set (EINVAL for anything but a regular file). */
int tvo_open_regular_file(const char *path);

#endif
