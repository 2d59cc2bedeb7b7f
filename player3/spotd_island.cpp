#include "spotd_island.h"

#include "tvo_log.h"
#include "tvo_q.h"
#include "tvo_util.h"

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#define ISLAND_LOG(prio, ...) TVO_LOG("com.telvo.rova.player3.spotd", prio, __VA_ARGS__)

namespace {

/* A playlist line is read into this much (longer lines go on in the next read). */
constexpr int kLineSize = 1024;
/* Fields of as-run times are counted in 40 ms units whatever the output frame rate. */
constexpr int kAsrunFrameMs = 40;

/* media folder + "/" + base name of `name` with its extension replaced by ".ts". The base
 * name is taken first, so that a '.' in a folder name does not cut the file name. */
std::string media_path(const char *folder, const char *name)
{
    const char *slash = strrchr(name, '/');
    std::string base = slash ? slash + 1 : name;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.erase(dot);
    return std::string(folder) + "/" + base + ".ts";
}

void copy_text(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src);
}

/* The cookie of ad i: its own, or the last one when the list is shorter. */
const char *cookie_of(const spotd_localization_msg_t *island, int i)
{
    int n = island->num_cookies;
    if (n > SPOTD_MAX_COOKIES_IN_ISLAND)
        n = SPOTD_MAX_COOKIES_IN_ISLAND;
    if (n <= 0)
        return "";
    return island->cookies[i < n ? i : n - 1];
}

spotd_player_cmd_t ring_entry(const char *path, const char *cookie, const char *type, int start_timecode_ms,
                              int duration)
{
    spotd_player_cmd_t e;
    memset(&e, 0, sizeof e);
    copy_text(e.command, sizeof e.command, "play_new_file");
    copy_text(e.filename, sizeof e.filename, path);
    copy_text(e.cookie, sizeof e.cookie, cookie);
    copy_text(e.type, sizeof e.type, type);
    e.segment_id = 1;
    e.start_timecode_ms = start_timecode_ms;
    e.duration = duration;
    copy_text(e.timestamp, sizeof e.timestamp, "0.0");
    return e;
}

int send_default(void *, const char *text, int len) { return spotd_send_msg_to_asrund(text, len); }

} // namespace

struct spotd_island_ctx {
    spotd_island_config_t cfg;
    spotd_island_ops_t ops;
    tvo_q *islands;
};

spotd_island_ctx *spotd_island_create(const spotd_island_config_t *cfg, const spotd_island_ops_t *ops)
{
    if (!cfg || !ops || !ops->queue_file)
        return nullptr;
    auto *ctx = new (std::nothrow) spotd_island_ctx;
    if (!ctx)
        return nullptr;
    ctx->cfg = *cfg;
    ctx->ops = *ops;
    if (!ctx->ops.send_to_asrund)
        ctx->ops.send_to_asrund = send_default;
    /* the ring tells empty from full by one free slot: one more slot holds SPOTD_MAX_ISLANDS */
    ctx->islands = tvo_q_create(sizeof(spotd_localization_msg_t), SPOTD_MAX_ISLANDS + 1);
    if (!ctx->islands) {
        ISLAND_LOG(0, "Unable to create av_info_loc_q Queue.");
        delete ctx;
        return nullptr;
    }
    return ctx;
}

void spotd_island_destroy(spotd_island_ctx *ctx)
{
    if (!ctx)
        return;
    tvo_q_destroy(ctx->islands);
    delete ctx;
}

int spotd_localization_msg_handler(spotd_island_ctx *ctx, spotd_localization_msg_t *island)
{
    const spotd_island_config_t &cfg = ctx->cfg;
    const int announced = island->num_ads;
    island->num_ads = 0;
    island->curr_ad = 0;
    island->files_done = 0;
    memset(island->ad_file_counts, 0, sizeof island->ad_file_counts);
    if (announced > SPOTD_MAX_ADS_IN_ISLAND) {
        ISLAND_LOG(300, "Island %d announces %d ads, more than %d. Island dropped.", island->island_id, announced,
                   SPOTD_MAX_ADS_IN_ISLAND);
        return 0;
    }

    FILE *f = fopen(island->playlist_file, "r");
    if (!f) {
        ISLAND_LOG(400, "Unable to open Playlist file %s", island->playlist_file);
        return 0;
    }
    if (fseek(f, island->position, SEEK_SET) != 0) {
        ISLAND_LOG(300, "cannot seek to pos %d in file (%s)", island->position, island->playlist_file);
        fclose(f);
        return 0;
    }

    /* Entries are gathered first and queued at the end, so that the last one queued, whatever
     * stopped the reading, is the one marked last in island. */
    std::vector<spotd_player_cmd_t> entries;
    int queued_ads = 0;
    long long sum = 0;
    bool ring_full = false;
    char line[kLineSize];
    for (int i = 0; i < announced && !ring_full; i++) {
        if (!fgets(line, sizeof line, f))
            break;
        char *text = trim(line);
        /* skipped lines use up one of the island's ads, but queue nothing */
        if (!*text || *text == '#')
            continue;
        __spotd_key_value_t pairs[2];
        int n = spotd_util_parse_key_value(text, pairs, 2);
        if (n < 1)
            continue;
        const char *name = pairs[0].value;
        int dur = n > 1 ? (int)strtol(pairs[1].value, nullptr, 10) : 0;
        std::string path = media_path(cfg.media_folder, name);
        const bool last_ad = i == announced - 1;

        /* a path the ring entry cannot hold would name another file */
        bool present = path.size() < sizeof(spotd_player_cmd_t::filename) && access(path.c_str(), R_OK) == 0;
        if (present) {
            if (entries.size() >= SPOTD_RING_ENTRIES) {
                ring_full = true;
                break;
            }
            int duration = dur < 1 ? SPOTD_DURATION_WHOLE_FILE : dur;
            sum += dur;
            if (cfg.localization && cfg.adjust_last_file_in_island && last_ad && dur >= 1 &&
                island->island_duration != 0 && llabs(sum - island->island_duration) < cfg.max_island_dur_adjustment_ms)
                duration = (int)(island->island_duration + dur - sum);
            entries.push_back(ring_entry(path.c_str(), cookie_of(island, i), "normal", cfg.start_timecode_ms, duration));
            island->ad_file_counts[queued_ads++] = 0;
            continue;
        }
        if (dur < 1 || !cfg.rescue_for_missing_ads || !cfg.rescue_mgr) {
            ISLAND_LOG(300, "Media file %s not present. Preloading of island stopped.", path.c_str());
            break;
        }
        ISLAND_LOG(600, "Media file %s not present. Playing Rescue.", path.c_str());
        int remaining = dur;
        int clips_queued = 0;
        spotd_rescue_outparams_t clips[SPOTD_RESCUE_MGR_MAX_CLIPS];
        while (remaining > 0 && !ring_full) {
            int c = spotd_rescue_mgr_schedule(cfg.rescue_mgr, remaining, clips);
            if (c <= 0)
                break;
            for (int j = 0; j < c; j++) {
                if (entries.size() >= SPOTD_RING_ENTRIES) {
                    ring_full = true;
                    break;
                }
                std::string clip_path = std::string(cfg.rescue_folder) + "/" + clips[j].clip_name + ".ts";
                std::string clip_cookie = std::string(clips[j].clip_name) + "-rescue";
                entries.push_back(ring_entry(clip_path.c_str(), clip_cookie.c_str(), "rescue",
                                             clips[j].start_timecode_ms, clips[j].duration));
                clips_queued++;
                remaining -= clips[j].duration;
            }
        }
        /* an ad without any clip queued has no record to wait for */
        if (clips_queued > 0)
            island->ad_file_counts[queued_ads++] = (int16_t)clips_queued;
    }
    fclose(f);
    if (ring_full)
        ISLAND_LOG(300, "Island %d fills the ring of %d files. Preloading of island stopped.", island->island_id,
                   SPOTD_RING_ENTRIES);

    if (!entries.empty())
        entries.back().last_file_in_island = 1;
    for (const spotd_player_cmd_t &e : entries)
        ctx->ops.queue_file(ctx->ops.ctx, &e);
    if (ctx->ops.start_if_idle)
        ctx->ops.start_if_idle(ctx->ops.ctx);
    island->num_ads = queued_ads;
    return queued_ads;
}

int spotd_island_enqueue(spotd_island_ctx *ctx, const spotd_localization_msg_t *island)
{
    if (island->num_ads <= 0)
        return 0;
    if (island->num_ads > SPOTD_MAX_ADS_IN_ISLAND) {
        ISLAND_LOG(300, "Island %d has %d ads, more than %d. Island not queued.", island->island_id, island->num_ads,
                   SPOTD_MAX_ADS_IN_ISLAND);
        return -1;
    }
    if (tvo_q_get_num_queued_elements(ctx->islands) >= SPOTD_MAX_ISLANDS) {
        ISLAND_LOG(300, "Island queue holds %d islands. Island %d not queued.", SPOTD_MAX_ISLANDS, island->island_id);
        return -1;
    }
    tvo_q_enqueue(ctx->islands, island);
    return 0;
}

int spotd_island_count(spotd_island_ctx *ctx) { return tvo_q_get_num_queued_elements(ctx->islands); }

const spotd_localization_msg_t *spotd_island_peek(spotd_island_ctx *ctx, int n)
{
    return static_cast<const spotd_localization_msg_t *>(tvo_q_peek_nth_item(ctx->islands, n));
}

namespace {

void split_display_start(const char *display_start, long *secs, long *usecs)
{
    char *end = nullptr;
    *secs = strtol(display_start, &end, 10);
    *usecs = (end && *end == '.') ? strtol(end + 1, nullptr, 10) : 0;
}

} // namespace

int spotd_island_format_adplayed(char *out, int size, int island_id, int ad_id, const char *display_start,
                                 int duration_ms, int status, const char *cookie)
{
    long secs, usecs;
    split_display_start(display_start, &secs, &usecs);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    time_t t = (time_t)secs;
    if (!localtime_r(&t, &tm))
        memset(&tm, 0, sizeof tm);
    int frames = (int)(usecs / 40000);
    int d = duration_ms;
    return snprintf(out, size, "adplayed %04d %02d %02d:%02d:%02d.%02d %02d:%02d:%02d.%02d %04d %s", island_id, ad_id,
                    tm.tm_hour, tm.tm_min, tm.tm_sec, frames, d / 3600000, (d % 3600000) / 60000, (d % 60000) / 1000,
                    (d % 1000) / kAsrunFrameMs, status, cookie);
}

void spotd_localization_send_msg_to_asrund(spotd_island_ctx *ctx, const char *filename, const char *display_start,
                                           int duration_ms, const char *cookie, int aborting)
{
    auto *island = static_cast<spotd_localization_msg_t *>(tvo_q_peek(ctx->islands));
    if (!island) {
        ISLAND_LOG(600, "In %s : %s played duration %d too small", __func__, filename, duration_ms);
        return;
    }
    const int status = aborting == 1 ? SPOTD_ASRUN_STATUS_ABORTED : SPOTD_ASRUN_STATUS_PLAYED;
    bool complete;
    int files = island->curr_ad < SPOTD_MAX_ADS_IN_ISLAND ? island->ad_file_counts[island->curr_ad] : 0;
    if (files == 0) {
        island->curr_ad++;
        char record[512];
        int len = spotd_island_format_adplayed(record, sizeof record, island->island_id, island->curr_ad,
                                               display_start, duration_ms, status, cookie);
        if (len >= (int)sizeof record)
            len = (int)sizeof record - 1;
        ctx->ops.send_to_asrund(ctx->ops.ctx, record, len);
        long secs, usecs;
        split_display_start(display_start, &secs, &usecs);
        ISLAND_LOG(600,
                   "adplayed: filename=%s, segment_id=1, dur_in_ms=%d, ts=%d.%d, island_id=%d, ad_id=%d, status=%d, "
                   "cookie=%s",
                   filename, duration_ms, (int)secs, (int)usecs, island->island_id, island->curr_ad, status, cookie);
        complete = island->curr_ad >= island->num_ads || status == SPOTD_ASRUN_STATUS_ABORTED;
    } else {
        /* no record for an ad replaced by rescue clips; a stopi ends the island here too */
        if (++island->files_done >= files) {
            island->files_done = 0;
            island->curr_ad++;
        }
        complete = island->curr_ad >= island->num_ads || status == SPOTD_ASRUN_STATUS_ABORTED;
    }
    if (!complete)
        return;
    memset(island, 0, sizeof *island);
    tvo_q_deque(ctx->islands);
    ISLAND_LOG(600, "Island completed.");
    if (status == SPOTD_ASRUN_STATUS_ABORTED) {
        /* the stopi emptied the ring, so the islands behind it lost their files too */
        int dropped = tvo_q_get_num_queued_elements(ctx->islands);
        if (dropped > 0) {
            tvo_q_reset(ctx->islands);
            ISLAND_LOG(600, "Dropped %d islands queued behind the aborted island.", dropped);
        }
    }
}

int spotd_send_msg_to_asrund(const char *text, int len)
{
    mqd_t q = mq_open(SPOTD_ASRUND_QUEUE, O_WRONLY);
    if (q == (mqd_t)-1) {
        ISLAND_LOG(300, "Could not open %s message queue. Skipping sending message.", SPOTD_ASRUND_QUEUE);
        return -1;
    }
    int rc = -1;
    struct mq_attr attr;
    if (mq_getattr(q, &attr) != 0) {
        ISLAND_LOG(300, "%s: mq_getattr FAILED", __func__);
    } else if (attr.mq_curmsgs >= attr.mq_maxmsg) {
        ISLAND_LOG(300, "ASRUND Message queue is full not attempting to send message");
    } else if (mq_send(q, text, (size_t)len + 1, 0) == 0) {
        rc = 0;
    } else {
        ISLAND_LOG(300, "%s: mq_send FAILED: %s", __func__, strerror(errno));
    }
    mq_close(q);
    return rc;
}
