/* Trigger configuration: the property file of trigger detection, read once at start. */
#ifndef SPLICER_TRIGGER_TRIGGER_CONFIG_H
#define SPLICER_TRIGGER_TRIGGER_CONFIG_H

#define TRIGGER_MAX_NUM_TRACKS 32
#define TRIGGER_VERSION_FILENAME_LEN 64
#define TRIGGER_PIX_FMT_LEN 16
#define TRIGGER_VFP_LOG_THRESHOLD_LEN 32

typedef struct trigger_config {
    int audio_sampling_rate;
    int afp_signature_match_duration;
    int trig_det_afp_win_shift_dur;
    int splice_adjustment_duration_ms;
    char afp_version_filename[TRIGGER_VERSION_FILENAME_LEN];
    int primary_track_to_monitor;
    int primary_track_sig_map[TRIGGER_MAX_NUM_TRACKS];
    int audio_track_type; /* 2 stereo, 1 mono */
    int lowdb_audio_pulldown_to_zero;
    int afp_tracking_enabled;
    int afp_track_fp_completed_threshold;
    int afp_stopi_enabled_flag;
    int awm_enabled_flag;
    int vfp_enabled_flag;
    int frame_width_px;
    int frame_height_px;
    int cache_width;
    char pix_fmt[TRIGGER_PIX_FMT_LEN];
    int fps;
    char vfp_log_threshold[TRIGGER_VFP_LOG_THRESHOLD_LEN];
} trigger_config_t;

/* Zeroes the settings, sets the defaults and reads `path` with processProperties.
 * Returns the reader's result; the reader ends the process on any error, and so does a text
 * value too long for its field. */
int trigger_reload_config_file(const char *path);

/* Stores one key into the settings (a trigger_config_t) and prints its line; returns 1.
 * A text value that does not fit its field is refused: the visitor reports it on standard
 * error and in the log and fails (-1, errno EOVERFLOW), which ends the reading. */
int trigger_property_visitor(void *settings, const char *key, const char *value);

/* Sets the defaults of every key (the structure is zeroed first). */
void trigger_config_set_defaults(trigger_config_t *cfg);

/* The process-wide settings. */
const trigger_config_t *trigger_config_get(void);

int trigger_config_get_audio_sampling_rate(void);
int trigger_config_get_afp_signature_match_duration(void);
int trigger_config_get_trig_det_afp_win_shift_dur(void);
int trigger_config_get_splice_adjustment_dur(void);
const char *trigger_config_get_afp_version_filename(void);
int trigger_config_get_primary_track_to_monitor(void);
int trigger_config_get_audio_track_type(void);
int trigger_config_lowdb_audio_pulldown_to_zero(void);
int trigger_config_get_afp_tracking_enabled(void);
int trigger_config_get_afp_track_fp_completed_threshold(void);
int trigger_config_get_afp_stopi_enabled_flag(void);
int trigger_config_get_awm_enabled_flag(void);
int trigger_config_get_vfp_enabled_flag(void);
int trigger_config_get_frame_width(void);
int trigger_config_get_frame_height(void);
int trigger_config_get_cache_width(void);
int trigger_config_get_fps(void);
const char *trigger_config_get_vfp_log_threshold(void);

/* Copies the pixel format text (TRIGGER_PIX_FMT_LEN bytes with its NUL) into dst. */
void trigger_config_get_pix_fmt(char *dst);

/* Copies the 32 map entries; a len below 32 is fatal. */
void trigger_config_get_afp_primary_track_signature_map(int *map, int len);

/* strtol and strtoul as on the 32-bit board, where long is 32 bits: out-of-range values
 * saturate instead of being cut. */
int trigger_strtol32(const char *s);
unsigned int trigger_strtoul32(const char *s);

#endif
