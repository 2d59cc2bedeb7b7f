#include "trigger_config.h"

#include "tvo_log.h"
#include "tvo_path.h"
#include "tvo_propload.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define TRIGGER_LOG_CAT "com.telvo.rova.splicer.trigger"

namespace {

trigger_config_t g_trigger_config;

/* Copies a text value into its fixed field; a value that does not fit is refused. */
int set_text(char *dst, size_t size, const char *key, const char *value)
{
    const size_t len = strlen(value);
    if (len >= size) {
        fprintf(stderr,
                "trigger config: the value of %s is %zu characters long, at most %zu fit; "
                "refusing it\n",
                key, len, size - 1);
        TVO_LOG(TRIGGER_LOG_CAT, LOG4C_PRIORITY_ERROR,
                "trigger config: the value of %s is %zu characters long, at most %zu fit; refusing it",
                key, len, size - 1);
        errno = EOVERFLOW;
        return -1;
    }
    memcpy(dst, value, len + 1);
    return 1;
}

/* "tracks:track" items separated by commas; empty items are skipped. */
void parse_track_map(int *map, const char *value)
{
    for (int i = 0; i < TRIGGER_MAX_NUM_TRACKS; i++)
        map[i] = -1;
    const char *p = value;
    while (*p) {
        const char *end = strchr(p, ',');
        if (!end)
            end = p + strlen(p);
        char item[64];
        size_t n = (size_t)(end - p);
        if (n > 0 && n < sizeof item) {
            memcpy(item, p, n);
            item[n] = '\0';
            char *colon = strchr(item, ':');
            if (colon) {
                *colon = '\0';
                const int tracks = trigger_strtol32(item);
                const int track = trigger_strtol32(colon + 1);
                if (tracks >= 0 && tracks < TRIGGER_MAX_NUM_TRACKS)
                    map[tracks] = track;
            }
        }
        p = *end ? end + 1 : end;
    }
}

} // namespace

int trigger_strtol32(const char *s)
{
    long long v = strtoll(s, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int)v;
}

unsigned int trigger_strtoul32(const char *s)
{
    while (isspace((unsigned char)*s))
        s++;
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    if (!isdigit((unsigned char)*s))
        return 0;
    errno = 0;
    unsigned long long mag = strtoull(s, nullptr, 10);
    if (errno == ERANGE || mag > UINT32_MAX)
        return UINT32_MAX;
    const uint32_t m = (uint32_t)mag;
    return neg ? 0u - m : m;
}

void trigger_config_set_defaults(trigger_config_t *cfg)
{
    memset(cfg, 0, sizeof *cfg);
    cfg->afp_signature_match_duration = 1200;
    cfg->trig_det_afp_win_shift_dur = 12;
    cfg->splice_adjustment_duration_ms = 80;
    cfg->primary_track_to_monitor = 1;
    cfg->audio_track_type = 2;
    cfg->afp_track_fp_completed_threshold = 1200;
}

int trigger_property_visitor(void *settings, const char *key, const char *value)
{
    trigger_config_t *c = (trigger_config_t *)settings;
    struct IntKey {
        const char *key;
        int trigger_config_t::*field;
        const char *fmt;
    };
    static const IntKey int_keys[] = {
        {"audio_sampling_rate", &trigger_config_t::audio_sampling_rate, "audio_sampling_rate = %d\n"},
        {"afp_signature_match_duration", &trigger_config_t::afp_signature_match_duration,
         "afp_signature_match_duration = %d\n"},
        {"trig_det_afp_win_shift_dur", &trigger_config_t::trig_det_afp_win_shift_dur,
         "trig_det_afp_win_shift_dur = %d\n"},
        {"splice_adjustment_duration_ms", &trigger_config_t::splice_adjustment_duration_ms,
         "splice_adjustment_duration_ms = %d\n"},
        {"primary_track_to_monitor", &trigger_config_t::primary_track_to_monitor,
         "primary_track_to_monitor = %d\n"},
        {"lowdb_audio_pulldown_to_zero", &trigger_config_t::lowdb_audio_pulldown_to_zero,
         "low_db_audio_pulldown_to_zero = %d\n"},
        {"afp_tracking_enabled", &trigger_config_t::afp_tracking_enabled, "afp_tracking_enabled = %d\n"},
        {"afp_track_fp_completed_threshold", &trigger_config_t::afp_track_fp_completed_threshold,
         "afp_track_fp_completed_threshold = %d\n"},
        {"afp_stopi_enabled_flag", &trigger_config_t::afp_stopi_enabled_flag, "afp_stopi_enabled_flag = %d\n"},
        {"awm_enabled_flag", &trigger_config_t::awm_enabled_flag, "awm_enabled_flag = %d\n"},
        {"vfp_enabled_flag", &trigger_config_t::vfp_enabled_flag, "vfp_enabled_flag = %d\n"},
        {"frame_width_px", &trigger_config_t::frame_width_px, "frame_width_px=%d\n"},
        {"frame_height_px", &trigger_config_t::frame_height_px, "frame_height_px=%d\n"},
        {"cache_width", &trigger_config_t::cache_width, "cache_width=%d\n"},
        {"fps", &trigger_config_t::fps, "fps=%d\n"},
    };
    for (const IntKey &k : int_keys) {
        if (strcmp(key, k.key) == 0) {
            c->*k.field = trigger_strtol32(value);
            printf(k.fmt, c->*k.field);
            return 1;
        }
    }
    if (strcmp(key, "afp_version_filename") == 0) {
        if (set_text(c->afp_version_filename, sizeof c->afp_version_filename, key, value) < 0)
            return -1;
        printf("afp_version_filename = %s\n", c->afp_version_filename);
    } else if (strcmp(key, "pix_fmt") == 0) {
        if (set_text(c->pix_fmt, sizeof c->pix_fmt, key, value) < 0)
            return -1;
        printf("pix_fmt=%s\n", c->pix_fmt);
    } else if (strcmp(key, "vfp_log_threshold") == 0) {
        if (set_text(c->vfp_log_threshold, sizeof c->vfp_log_threshold, key, value) < 0)
            return -1;
        printf("vfp_log_threshold=%s\n", c->vfp_log_threshold);
    } else if (strcmp(key, "primary_track_sig_map") == 0) {
        parse_track_map(c->primary_track_sig_map, value);
        printf("primary_track_to_monitor = %s\n", value);
    } else if (strcmp(key, "audio_track_type") == 0) {
        c->audio_track_type = strcmp(value, "stereo") == 0 ? 2 : 1;
        printf("audio_track_type = %d\n", c->audio_track_type);
    }
    return 1;
}

int trigger_reload_config_file(const char *path)
{
    trigger_config_set_defaults(&g_trigger_config);
    return processProperties(tvo::path(path).c_str(), &g_trigger_config, trigger_property_visitor);
}

const trigger_config_t *trigger_config_get(void) { return &g_trigger_config; }

int trigger_config_get_audio_sampling_rate(void) { return g_trigger_config.audio_sampling_rate; }
int trigger_config_get_afp_signature_match_duration(void) { return g_trigger_config.afp_signature_match_duration; }
int trigger_config_get_trig_det_afp_win_shift_dur(void) { return g_trigger_config.trig_det_afp_win_shift_dur; }
int trigger_config_get_splice_adjustment_dur(void) { return g_trigger_config.splice_adjustment_duration_ms; }
const char *trigger_config_get_afp_version_filename(void) { return g_trigger_config.afp_version_filename; }
int trigger_config_get_primary_track_to_monitor(void) { return g_trigger_config.primary_track_to_monitor; }
int trigger_config_get_audio_track_type(void) { return g_trigger_config.audio_track_type; }
int trigger_config_lowdb_audio_pulldown_to_zero(void) { return g_trigger_config.lowdb_audio_pulldown_to_zero; }
int trigger_config_get_afp_tracking_enabled(void) { return g_trigger_config.afp_tracking_enabled; }
int trigger_config_get_afp_track_fp_completed_threshold(void)
{
    return g_trigger_config.afp_track_fp_completed_threshold;
}
int trigger_config_get_afp_stopi_enabled_flag(void) { return g_trigger_config.afp_stopi_enabled_flag; }
int trigger_config_get_awm_enabled_flag(void) { return g_trigger_config.awm_enabled_flag; }
int trigger_config_get_vfp_enabled_flag(void) { return g_trigger_config.vfp_enabled_flag; }
int trigger_config_get_frame_width(void) { return g_trigger_config.frame_width_px; }
int trigger_config_get_frame_height(void) { return g_trigger_config.frame_height_px; }
int trigger_config_get_cache_width(void) { return g_trigger_config.cache_width; }
int trigger_config_get_fps(void) { return g_trigger_config.fps; }
const char *trigger_config_get_vfp_log_threshold(void) { return g_trigger_config.vfp_log_threshold; }

void trigger_config_get_pix_fmt(char *dst)
{
    memcpy(dst, g_trigger_config.pix_fmt, sizeof g_trigger_config.pix_fmt);
}

void trigger_config_get_afp_primary_track_signature_map(int *map, int len)
{
    if (len < TRIGGER_MAX_NUM_TRACKS) {
        printf("In %s: sizeof_map_array < MAX_NUM_TRACKS FATAL... ABORTING\n", __func__);
        fflush(stdout);
        abort();
    }
    memcpy(map, g_trigger_config.primary_track_sig_map, sizeof g_trigger_config.primary_track_sig_map);
}
