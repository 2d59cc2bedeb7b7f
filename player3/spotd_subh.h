/* Subtitle burn-in: each subtitle of a played ad is a prepared image that the overlay daemon
 * shows as a one-frame graphics sequence for the subtitle's duration.
 *
 * The A/V renderer opens the module for each asset (asset id and output video mode), asks it at
 * every frame whether a subtitle is due, and closes it at the asset's end. "/etc/subh.conf"
 * switches it on and names the language; the images and "sub_meta.txt" of an asset are in
 * "/mnt/ops/bugs/sub_<language>_<mode>_<asset id>/". All calls come from the renderer's thread. */
#ifndef SPOTD_SUBH_H
#define SPOTD_SUBH_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#define SUBH_CONF_FILE "/etc/subh.conf"
#define SUBH_FOLDER_ROOT "/mnt/ops/bugs"
#define SUBH_OVERLAYD_QUEUE "/com.telvo.rova.overlayd"
#define SUBH_LOG_CATEGORY "com.telvo.rova.ops.subh"

/* One line of "sub_meta.txt". */
typedef struct {
    int64_t start;    /* 90 kHz units */
    int duration;     /* milliseconds */
    int image_number; /* frame of the sequence to show */
} subh_entry_t;

/* What "/etc/subh.conf" gives. */
typedef struct {
    int enable;
    std::string language;
} subh_config_t;

/* A handle for `asset_id` shown in `video_mode`, or null when subtitles are off or the asset
 * has none. */
void *subh_open(char *asset_id, const char *video_mode);
/* Shows the subtitle due at `position` (90 kHz units). 0 when shown or nothing is due, 1 when
 * a message could not be sent (the subtitle is tried again at the next call while it is due). */
int subh_display(void *handle, int64_t position);
/* Stops the asset's subtitle sequence and frees the handle; 0. */
int subh_close(void *handle);

/* Sends `text` with its NUL to the overlay daemon's queue: 0 when sent, 1 when not (the queue
 * cannot be opened or read, the send fails, or the queue is full). */
int sendMsg(char *text);

/* Property visitor of "/etc/subh.conf" (`cfg` is a subh_config_t): 1 go on, 0 stop. */
int subh_populate_config(void *cfg, const char *key, const char *value);

/* Reads "sub_meta.txt" from `f`: the count on the first line, then up to that many entries
 * (never more than the file holds). False when there is no first line. */
bool subh_read_meta(FILE *f, std::vector<subh_entry_t> *entries);

/* Mode name of the folder for an output video mode; "" for a mode without subtitles. */
std::string subh_mode_name(const char *video_mode);

#endif
