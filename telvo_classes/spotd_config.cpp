#include "spotd_config.h"

#include "splicer_config.h"
#include "tvo_log.h"
#include "tvo_path.h"
#include "tvo_propload.h"
#include "tvo_util.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#define SPOTD_CAT "com.telvo.rova.player3.spotd"

namespace {

struct SpotdSettings {
    int preload_size_in_ms;
    int auddec_frame_size;
    int num_aud_tsout_bufs;
    int ac3_enabled;
    int dec_type;
    int aud_tsout_bufsize;
    int player3_splicer_enable;
    int num_vid_tsout_bufs;
    int num_viddec_out_sc_inp_buf;
    int vid_out_width;
    int vid_out_height;
    int vid_tsout_bufsize;
    int num_output_aud_channels;
    int rescue_for_missing_ads;
    int rescue_live_hole_onoff_flag;
    int vid_pid;
    int aud_sampling_rate;
    int audio_level_controller_flag;
    int localization_start_timestamp;
    int delta_db_wrto_nw_peak;
    int adjust_last_file_in_island;
    int max_island_dur_adjustment_ms;
    int add_silence_at_start_in_ms;
    int bypassd_player_playing_state;
    int bypassd_player_rescue_state;
    int bypassd_player_timeout_state;
    int bypassd_player_fatal_state;
    int bypassd_liveon_state;
    int num_v4l2_frames;
    int dvb_enable;
    int enable_video_squeeze;
    int vs_final_width;
    int vs_final_height;
    int vs_width_step;
    int vs_height_step;
    int vs_aston_final_height;
    char aud_play_dev_name[32];
    char vid_in_format[32];
    char vid_out_format[32];
    char avfiles_path[128];
    char rescue_files_path[128];
    char rescue_live_hole_filespath[128];
    char dtmf_tones_path[128];
    float dtmf_tone_duration;
    float dtmf_inter_tone_duration;
    int aud_type;
    int dtmf_mix_type;
    int aud_pids[SPOTD_CONFIG_MAX_AUD_PIDS];
    int num_aud_pids;
    int dtmf_track;
    int peak_pcm_value_local_ad;
};

SpotdSettings g_cfg;

/* Integer keys: one table instead of thirty-six near-identical branches. */
struct IntKey {
    const char *key;
    int SpotdSettings::*field;
    const char *fmt;
};

const IntKey kIntKeys[] = {
    {"preload_size_in_ms", &SpotdSettings::preload_size_in_ms, "preload_size_in_ms = %d\n"},
    {"auddec_frame_size", &SpotdSettings::auddec_frame_size, "auddec_frame_size = %d \n"},
    {"num_aud_tsout_bufs", &SpotdSettings::num_aud_tsout_bufs, "num_aud_tsout_bufs = %d \n"},
    {"ac3_enabled", &SpotdSettings::ac3_enabled, "ac3_enabled = %d \n"},
    {"dec_type", &SpotdSettings::dec_type, "Dec_type = %d \n"},
    {"aud_tsout_bufsize", &SpotdSettings::aud_tsout_bufsize, "aud_tsout_bufsize = %d \n"},
    {"player3_splicer_enable", &SpotdSettings::player3_splicer_enable, "player3_splicer_enable = %d \n"},
    {"num_vid_tsout_bufs", &SpotdSettings::num_vid_tsout_bufs, "num_vid_tsout_bufs = %d \n"},
    {"num_viddec_out_sc_inp_buf", &SpotdSettings::num_viddec_out_sc_inp_buf, "num_viddec_out_sc_inp_buf = %d \n"},
    {"vid_out_width", &SpotdSettings::vid_out_width, "vid_out_width = %d \n"},
    {"vid_out_height", &SpotdSettings::vid_out_height, "vid_out_height = %d \n"},
    {"vid_tsout_bufsize", &SpotdSettings::vid_tsout_bufsize, "vid_tsout_bufsize = %d \n"},
    {"num_output_aud_channels", &SpotdSettings::num_output_aud_channels, "num_output_aud_channels = %d \n"},
    {"rescue_for_missing_ads", &SpotdSettings::rescue_for_missing_ads, "rescue_for_missing_ads = %d \n"},
    {"rescue_live_hole_onoff_flag", &SpotdSettings::rescue_live_hole_onoff_flag, "rescue_live_hole_onoff_flag = %d \n"},
    {"vid_pid", &SpotdSettings::vid_pid, "vid_pid = %d \n"},
    {"aud_sampling_rate", &SpotdSettings::aud_sampling_rate, "aud_sampling_rate = %d\n"},
    {"spotd_audio_playback_level_controller_flag", &SpotdSettings::audio_level_controller_flag,
     "spotd_audio_playback_level_controller_flag = %d \n"},
    {"localization_start_timestamp", &SpotdSettings::localization_start_timestamp,
     "localization_start_timestamp = %d \n"},
    {"spotd_delta_db_wrto_nw_peak", &SpotdSettings::delta_db_wrto_nw_peak, "delta_db_wrto_nw_peak = %d \n"},
    {"adjust_last_file_in_island", &SpotdSettings::adjust_last_file_in_island, "adjust_last_file_in_island = %d \n"},
    {"max_island_dur_adjustment_ms", &SpotdSettings::max_island_dur_adjustment_ms,
     "max_island_dur_adjustment_ms = %d \n"},
    {"add_silence_at_start_in_ms", &SpotdSettings::add_silence_at_start_in_ms, "add_silence_at_start_in_ms = %d \n"},
    {"bypassd_player_playing_state", &SpotdSettings::bypassd_player_playing_state,
     "bypassd_player_playing_state = %d \n"},
    {"bypassd_player_rescue_state", &SpotdSettings::bypassd_player_rescue_state,
     "bypassd_player_rescue_state = %d \n"},
    {"bypassd_player_timeout_state", &SpotdSettings::bypassd_player_timeout_state,
     "bypassd_player_timeout_state = %d \n"},
    {"bypassd_player_fatal_state", &SpotdSettings::bypassd_player_fatal_state, "bypassd_player_fatal_state = %d \n"},
    {"bypassd_liveon_state", &SpotdSettings::bypassd_liveon_state, "bypassd_liveon_state = %d \n"},
    {"num_v4l2_frames", &SpotdSettings::num_v4l2_frames, "num_v4l2_frames = %d \n"},
    {"dvb_enable", &SpotdSettings::dvb_enable, "is_dvb_enable= %d \n"},
    {"spotd_enable_video_squeeze", &SpotdSettings::enable_video_squeeze, "spotd_enable_video_squeeze= %d \n"},
    {"spotd_vs_final_width", &SpotdSettings::vs_final_width, "spotd_vs_final_width= %d \n"},
    {"spotd_vs_final_height", &SpotdSettings::vs_final_height, "spotd_vs_final_height= %d \n"},
    {"spotd_vs_width_step", &SpotdSettings::vs_width_step, "spotd_vs_width_step= %d \n"},
    {"spotd_vs_height_step", &SpotdSettings::vs_height_step, "spotd_vs_height_step= %d \n"},
    {"spotd_vs_aston_final_height", &SpotdSettings::vs_aston_final_height, "spotd_vs_aston_final_height= %d \n"},
};

int to_int(const char *v)
{
    long n = std::strtol(v, nullptr, 10);
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return (int)n;
}

template <size_t N>
void copy_text(char (&dst)[N], const char *src)
{
    std::strncpy(dst, src, N - 1);
    dst[N - 1] = '\0';
}

/* A level in whole dB turned into the 16-bit PCM peak it stands for (0 dB = full scale). */
int peak_from_db(int db)
{
    float v = std::pow(10.0f, (float)db / 20.0f) * 32768.0f;
    if (!(v < 32768.0f))
        return 32768;
    return (int)(unsigned)v;
}

[[noreturn]] void fatal(const char *info_text, const char *fatal_text)
{
    TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "%s", info_text);
    TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_FATAL, "%s", fatal_text);
    std::abort();
}

void parse_aud_pids(SpotdSettings &c, const char *value)
{
    c.num_aud_pids = 0;
    int pids[SPOTD_CONFIG_MAX_AUD_PIDS] = {0};
    int n = 0;
    std::string list(value);
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        if (comma > pos) {
            int pid = to_int(list.substr(pos, comma - pos).c_str());
            if (n < SPOTD_CONFIG_MAX_AUD_PIDS) {
                TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "aud_pid%d: %d\n", n, pid);
                pids[n++] = pid;
            } else {
                TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_WARN, "aud_pids: room for %d PIDs, PID %d ignored",
                        SPOTD_CONFIG_MAX_AUD_PIDS, pid);
            }
        }
        pos = comma + 1;
    }
    std::memcpy(c.aud_pids, pids, sizeof pids);
    if (pids[0] == 0) {
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_FATAL, "First pid cannot be silence PID i.e. 0");
        std::abort();
    }
    c.num_aud_pids = n;
    TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "num_aud_pids: %d\n", n);
    if (c.num_output_aud_channels != c.aud_type * n) {
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO,
                "Total number of output audio channels %d does not match audio pids %d * channels %d\n",
                c.num_output_aud_channels, n, c.aud_type);
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_FATAL,
                "Total number of output audio channels %d does not match audio pids %d * channels %d. "
                "ABORTING ..\n",
                c.num_output_aud_channels, n, c.aud_type);
        std::abort();
    }
}

int unique_pids(int *out)
{
    int n = 1;
    out[0] = g_cfg.aud_pids[0];
    for (int i = 1; i < g_cfg.num_aud_pids; i++) {
        int pid = g_cfg.aud_pids[i];
        if (pid == 0)
            continue;
        bool seen = false;
        for (int j = 0; j < n; j++)
            seen = seen || out[j] == pid;
        if (!seen) {
            out[n++] = pid;
            TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "Got Unique pid=%d\n", pid);
        }
    }
    TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "num_unique_pid = %d\n", n);
    return n;
}

} // namespace

int spotd_property_visitor(void *settings, const char *key, const char *value)
{
    (void)settings;
    SpotdSettings &c = g_cfg;

    for (const IntKey &k : kIntKeys) {
        if (!std::strcmp(key, k.key)) {
            c.*k.field = to_int(value);
            TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, k.fmt, c.*k.field);
            return 1;
        }
    }

    if (!std::strcmp(key, "aud_play_dev_name")) {
        copy_text(c.aud_play_dev_name, value);
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "aud_play_dev_name = %s\n", c.aud_play_dev_name);
    } else if (!std::strcmp(key, "vid_in_format")) {
        copy_text(c.vid_in_format, value);
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "vid_in_format = %s \n", c.vid_in_format);
    } else if (!std::strcmp(key, "vid_out_format")) {
        copy_text(c.vid_out_format, value);
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "vid_out_format = %s \n", c.vid_out_format);
    } else if (!std::strcmp(key, "avfiles_path")) {
        copy_text(c.avfiles_path, value);
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "avfiles_path = %s \n", c.avfiles_path);
    } else if (!std::strcmp(key, "rescue_files_path")) {
        copy_text(c.rescue_files_path, value);
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "rescue_files_path = %s \n", c.rescue_files_path);
    } else if (!std::strcmp(key, "rescue_live_hole_filespath")) {
        copy_text(c.rescue_live_hole_filespath, value);
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "rescue_live_hole_filespath = %s \n",
                c.rescue_live_hole_filespath);
    } else if (!std::strcmp(key, "dtmf_tones_path")) {
        copy_text(c.dtmf_tones_path, value);
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "dtmf_tones_path = %s \n", c.dtmf_tones_path);
    } else if (!std::strcmp(key, "dtmf_tone_duration")) {
        c.dtmf_tone_duration = (float)std::strtod(value, nullptr);
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "dtmf_tone_duration = %f\n", (double)c.dtmf_tone_duration);
    } else if (!std::strcmp(key, "dtmf_inter_tone_duration")) {
        c.dtmf_inter_tone_duration = (float)std::strtod(value, nullptr);
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "dtmf_inter_tone_duration = %f \n",
                (double)c.dtmf_inter_tone_duration);
    } else if (!std::strcmp(key, "aud_type")) {
        if (!std::strcmp(value, "stereo"))
            c.aud_type = SPOTD_AUD_TYPE_STEREO;
        else if (!std::strcmp(value, "mono"))
            c.aud_type = SPOTD_AUD_TYPE_MONO;
        else
            fatal("Unknown aud type in the configuration file\n",
                  "Unknown aud type in the configuration file.. ABORTING");
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "aud_type = %d \n", c.aud_type);
    } else if (!std::strcmp(key, "dtmf_mix_type")) {
        if (!std::strcmp(value, "left_only"))
            c.dtmf_mix_type = SPOTD_DTMF_MIX_LEFT_ONLY;
        else if (!std::strcmp(value, "right_only"))
            c.dtmf_mix_type = SPOTD_DTMF_MIX_RIGHT_ONLY;
        else if (!std::strcmp(value, "stereo"))
            c.dtmf_mix_type = SPOTD_DTMF_MIX_STEREO;
        else
            fatal("Unknown dtmf mix type in the configuration file\n",
                  "Unknown dtmf mix type in the configuration file.. ABORTING");
    } else if (!std::strcmp(key, "aud_pids")) {
        parse_aud_pids(c, value);
    } else if (!std::strcmp(key, "dtmf_track")) {
        int track = to_int(value);
        c.dtmf_track = track > 0 ? track - 1 : 0; /* the file counts tracks from 1 */
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "dtmf_track = %d\n", c.dtmf_track);
        if (c.dtmf_track >= c.num_aud_pids)
            fatal("Invalid dtmf track in the configuration file",
                  "Invalid dtmf track in the configuration file.. ABORTING");
    } else if (!std::strcmp(key, "spotd_peak_pcm_value_local_ad")) {
        c.peak_pcm_value_local_ad = peak_from_db(to_int(value));
    }
    return 1;
}

int spotd_reload_config_file(char *path)
{
    std::memset(&g_cfg, 0, sizeof g_cfg);
    g_cfg.peak_pcm_value_local_ad = 22940;
    g_cfg.delta_db_wrto_nw_peak = 1;
    g_cfg.audio_level_controller_flag = 0;
    g_cfg.localization_start_timestamp = 2040;
    g_cfg.ac3_enabled = splicer_config_ac3_enabled();

    std::string p = tvo::path(path ? path : "");
    int rc = processProperties(p.c_str(), &g_cfg, spotd_property_visitor);
    if (g_cfg.vid_out_width == 0 || g_cfg.vid_out_height == 0) {
        rc = spotd_util_get_vid_params_from_outvidtype(g_cfg.vid_out_format, &g_cfg.vid_out_width,
                                                       &g_cfg.vid_out_height, nullptr);
    }
    return rc;
}

int spotd_load_config_file(char *path)
{
    std::string p = tvo::path(path ? path : "");
    return processProperties(p.c_str(), &g_cfg, spotd_property_visitor);
}

int spotd_config_preload_size_in_ms() { return g_cfg.preload_size_in_ms; }
int spotd_config_auddec_frame_size() { return g_cfg.auddec_frame_size; }
int spotd_config_num_aud_tsout_bufs() { return g_cfg.num_aud_tsout_bufs; }
int spotd_config_is_ac3_enabled() { return g_cfg.ac3_enabled; }
int spotd_config_get_dec_type() { return g_cfg.dec_type; }
int spotd_config_aud_tsout_bufsize() { return g_cfg.aud_tsout_bufsize; }
int spotd_config_player3_splicer_enable() { return g_cfg.player3_splicer_enable; }
int spotd_config_num_vid_tsout_bufs() { return g_cfg.num_vid_tsout_bufs; }
int spotd_config_num_viddec_out_sc_inp_bufs() { return g_cfg.num_viddec_out_sc_inp_buf; }
int spotd_config_vid_out_width() { return g_cfg.vid_out_width; }
int spotd_config_vid_out_height() { return g_cfg.vid_out_height; }
int spotd_config_vid_tsout_bufsize() { return g_cfg.vid_tsout_bufsize; }
int spotd_config_num_output_aud_channels() { return g_cfg.num_output_aud_channels; }
int spotd_config_rescue_for_missing_ads() { return g_cfg.rescue_for_missing_ads; }
int spotd_config_rescue_live_hole_onoff_flag() { return g_cfg.rescue_live_hole_onoff_flag; }
int spotd_config_vid_pid() { return g_cfg.vid_pid; }
int spotd_config_aud_sampling_rate() { return g_cfg.aud_sampling_rate; }
int spotd_config_audio_level_controller_flag() { return g_cfg.audio_level_controller_flag; }
int spotd_config_localization_start_timestamp() { return g_cfg.localization_start_timestamp; }
int spotd_config_delta_db_wrto_nw_peak() { return g_cfg.delta_db_wrto_nw_peak; }
int spotd_config_adjust_last_file_in_island() { return g_cfg.adjust_last_file_in_island; }
int spotd_config_max_island_dur_adjustment_ms() { return g_cfg.max_island_dur_adjustment_ms; }
int spotd_config_silence_adj_in_ms() { return g_cfg.add_silence_at_start_in_ms; }
int spotd_config_bypassd_player_playing_state() { return g_cfg.bypassd_player_playing_state; }
int spotd_config_bypassd_player_rescue_state() { return g_cfg.bypassd_player_rescue_state; }
int spotd_config_bypassd_player_timeout_state() { return g_cfg.bypassd_player_timeout_state; }
int spotd_config_bypassd_player_fatal_state() { return g_cfg.bypassd_player_fatal_state; }
int spotd_config_bypassd_liveon_state() { return g_cfg.bypassd_liveon_state; }
int spotd_config_num_v4l2_frames() { return g_cfg.num_v4l2_frames; }
int spotd_config_is_dvb_enable() { return g_cfg.dvb_enable; }
int spotd_config_spotd_enable_video_squeeze() { return g_cfg.enable_video_squeeze; }
int spotd_config_spotd_vs_final_width() { return g_cfg.vs_final_width; }
int spotd_config_spotd_vs_final_height() { return g_cfg.vs_final_height; }
int spotd_config_spotd_vs_width_step() { return g_cfg.vs_width_step; }
int spotd_config_spotd_vs_height_step() { return g_cfg.vs_height_step; }
int spotd_config_spotd_vs_aston_final_height() { return g_cfg.vs_aston_final_height; }

const char *spotd_config_aud_play_dev_name() { return g_cfg.aud_play_dev_name; }
const char *spotd_config_vid_in_format() { return g_cfg.vid_in_format; }
const char *spotd_config_vid_out_format() { return g_cfg.vid_out_format; }
const char *spotd_config_avfiles_path() { return g_cfg.avfiles_path; }
const char *spotd_config_rescue_files_path() { return g_cfg.rescue_files_path; }
const char *spotd_config_rescue_live_hole_filespath() { return g_cfg.rescue_live_hole_filespath; }
const char *spotd_config_dtmf_tones_path() { return g_cfg.dtmf_tones_path; }
float spotd_config_dtmf_tone_duration() { return g_cfg.dtmf_tone_duration; }
float spotd_config_dtmf_inter_tone_duration() { return g_cfg.dtmf_inter_tone_duration; }
int spotd_config_aud_inp_type() { return g_cfg.aud_type; }
int spotd_config_dtmf_mix_type() { return g_cfg.dtmf_mix_type; }
int spotd_config_dtmf_track() { return g_cfg.dtmf_track; }
int spotd_config_peak_pcm_value_local_ad() { return g_cfg.peak_pcm_value_local_ad; }

int spotd_config_aud_pids(int *pids)
{
    for (int i = 0; i < g_cfg.num_aud_pids; i++)
        pids[i] = g_cfg.aud_pids[i];
    return g_cfg.num_aud_pids;
}

int spotd_config_num_aud_pids() { return g_cfg.num_aud_pids; }

int spotd_config_get_final_out_vid_wxh(int *width, int *height)
{
    *width = g_cfg.vid_out_width;
    *height = g_cfg.vid_out_height;
    return g_cfg.vid_out_height;
}

int spotd_config_get_unique_pids(int *pids)
{
    return unique_pids(pids);
}

int spotd_config_get_out_aud_to_inp_aud_map(int *map, int *num_unique)
{
    int uniq[SPOTD_CONFIG_MAX_AUD_PIDS];
    int n = unique_pids(uniq);
    map[0] = 0;
    for (int i = 1; i < g_cfg.num_aud_pids; i++) {
        int pid = g_cfg.aud_pids[i];
        int idx = 0xFFFF; /* a silent output track */
        if (pid != 0) {
            for (int j = 0; j < n; j++) {
                if (uniq[j] == pid) {
                    idx = j;
                    break;
                }
            }
        }
        map[i] = idx;
        TVO_LOG(SPOTD_CAT, LOG4C_PRIORITY_INFO, "out_aud_to_inp_map[%d] = %d\n", i, idx);
    }
    *num_unique = n;
    return g_cfg.num_aud_pids;
}
