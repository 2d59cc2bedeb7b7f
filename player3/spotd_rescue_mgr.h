/* Rescue clips: the short TS files of one folder that fill a hole when an ad is missing or
 * the playout has nothing to play. The manager knows the clips of its folder and chooses
 * clips for a hole, at random for a hole of unknown length and by best fit for a known one.
 * A chosen clip is not chosen again until every clip has been used; then the folder is
 * scanned anew.
 *
 * A clip is "<name>.ts" with "<name>.cfg" beside it, a property file holding
 * duration_in_ms and start_timecode_ms (ms, decimal). A manager is used by one thread. */
#ifndef SPOTD_RESCUE_MGR_H
#define SPOTD_RESCUE_MGR_H

/* Clips one manager lists, and the most one schedule call hands out. */
#define SPOTD_RESCUE_MGR_MAX_CLIPS 26

struct spotd_rescue_mgr;
/* Opaque handle; 0 (null) when there is no manager. */
typedef struct spotd_rescue_mgr *spotd_rescue_mgr_handle;

/* One chosen clip. */
typedef struct {
    /* The clip's name, without folder and extension. It points into the manager and stays
     * valid until the next spotd_rescue_mgr_schedule call on the same manager (or its
     * deinit): neither the rescans inside a call nor spotd_rescue_mgr_update change it.
     * A caller that keeps it longer copies it. */
    const char *clip_name;
    int start_timecode_ms;
    /* ms; the clip's full duration, cut to what is left of the hole for the last clip of a
     * hole of known length */
    int duration;
} spotd_rescue_outparams_t;

/* Source of the choices for holes of unknown length: a value >= 0, taken modulo the number
 * of clips left. The product uses random(), seeded with the time by spotd_rescue_mgr_init. */
typedef long (*spotd_rescue_random_fn)(void *context);

/* Seeds random() with the time, creates a manager on `folder` (used as given) and scans it.
 * Returns 0 after logging "spotd_rescue_mgr_update FAILED" when the scan fails (folder
 * unreadable or without clips). */
spotd_rescue_mgr_handle spotd_rescue_mgr_init(const char *folder);

/* Frees a manager (0 is ignored). Names handed out by it are gone with it. */
void spotd_rescue_mgr_deinit(spotd_rescue_mgr_handle h);

/* Rescans the folder and refills the list of available clips (at most
 * SPOTD_RESCUE_MGR_MAX_CLIPS, sorted by duration, shortest first). 0, or -1 when the folder
 * cannot be opened or holds no clip. A clip whose .cfg cannot be read, or gives no duration
 * of 1 ms or more, is left out and logged. */
int spotd_rescue_mgr_update(spotd_rescue_mgr_handle h);

/* Chooses clips for a hole of `duration` ms (-1: length unknown) and writes them, in play
 * order, to `out` (room for SPOTD_RESCUE_MGR_MAX_CLIPS). Returns the number written; 0 when
 * the manager has no clip or the hole is 0 or below -1. */
int spotd_rescue_mgr_schedule(spotd_rescue_mgr_handle h, int duration, spotd_rescue_outparams_t *out);

/* Replaces the source of random choices (null: back to random()). For tests. */
void spotd_rescue_mgr_set_random(spotd_rescue_mgr_handle h, spotd_rescue_random_fn fn, void *context);

/* The property visitor of the .cfg files; `clip` is the clip record being filled. Always 1. */
int spotd_rescue_info_visitor(void *clip, const char *key, const char *value);

#endif
