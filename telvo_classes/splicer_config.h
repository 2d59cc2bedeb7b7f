/* Loop-player settings: one process-wide structure filled from a property file
 * (splicer: the file named on its command line; spotd: "/etc/board.conf") and read
 * through one getter per setting. Loaded once at start-up, before the threads that
 * read it run; read without locks afterwards. */
#ifndef SPLICER_CONFIG_H
#define SPLICER_CONFIG_H

#define SPLICER_CONFIG_MAX_AUDIO_PIDS 32

/* Clears the settings, sets the defaults and reads `path` (a board path, resolved
 * through the path seam). Returns the reader's result (0). An input or output mode
 * outside the mode table is kept as text and leaves its derived fields as they were. */
int config_reload_config_file(char *path);

/* 1 when `text` is a mode of the table (1080i50, 1080i60, 576i, 480i, 720p60), else 0. */
int splicer_config_mode_known(const char *text);

/* Visitor of the property-file reader; always returns 1. */
int splicer_property_visitor(void *settings, const char *key, const char *value);

/* spotd writes the visitor's lines to standard error instead of the log. */
void splicer_config_set_log_to_stderr(int on);

int splicer_config_get_frame_delay();
int splicer_config_get_audio_on();
int splicer_config_get_audio_delay();
const char *splicer_config_get_audio_in();
const char *splicer_config_get_audio_out();
int splicer_config_get_afp_tracking_enabled();
int splicer_config_get_vwm_enabled_flag();
int splicer_config_get_awm_enabled_flag();
int splicer_config_get_vfp_enabled_flag();
int splicer_config_get_afp_signature_match_duration();
int splicer_config_lowdb_audio_pulldown_to_zero();
int splicer_config_get_num_audio_channels();
int splicer_config_get_audio_track_type();
int splicer_config_get_vfp_in_use_flag();
int splicer_config_ac3_enabled();
int splicer_config_get_stopi_enable_flag();
int splicer_config_get_relay_enabled();
int splicer_config_get_board_ram_mem();
const char *splicer_config_get_board_type();
const char *splicer_config_get_input_mode();
const char *splicer_config_get_output_mode();
const char *splicer_config_get_input_iface();
const char *splicer_config_get_output_iface();
const char *splicer_config_get_spotd_input_resolution();
int splicer_config_get_spotd_input_width();
int splicer_config_get_spotd_input_height();
const char *splicer_config_get_trigger_config_file();
const char *splicer_config_get_player3_config_file();
int splicer_config_get_display_crop_height_offset();
int splicer_config_get_relay_aloop_normal_state();
int splicer_config_get_relay_aloop_timeout_state();
int splicer_config_get_relay_aloop_fatal_state();
int splicer_config_get_relay_vloop_normal_state();
int splicer_config_get_relay_vloop_timeout_state();
int splicer_config_get_relay_vloop_fatal_state();
int splicer_config_get_relay_splicer_fatal_state();
int splicer_config_get_num_v4l2_bufs();
int splicer_config_get_dec_type();
int splicer_config_ts_ip_input_flag();
int splicer_config_get_ts_port();
int splicer_config_get_clock_port();
int splicer_config_get_scte35_pid();
int splicer_config_get_rovabus_enabled();

int splicer_config_get_input_width();
int splicer_config_get_input_height();
int splicer_config_get_input_framerate();
int splicer_config_get_input_interlaced();
int splicer_config_get_output_width();
int splicer_config_get_output_height();
int splicer_config_get_output_framerate();

/* Always 48000. */
int splicer_config_get_audio_sampling_rate();
/* Copies the PID list into `pids` (room for 32) and returns the count. */
int splicer_config_get_audio_pids(int *pids);
/* "/etc/version_afp_gen". */
const char *splicer_config_get_afp_version_filename();

#endif
