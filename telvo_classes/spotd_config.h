/* Player settings of the media player engine and the playout daemon: one process-wide
 * structure filled from the player file and then "/etc/dvb.cfg" on top, read through one
 * getter per setting. Filled at start-up, read without locks afterwards. */
#ifndef SPOTD_CONFIG_H
#define SPOTD_CONFIG_H

#define SPOTD_CONFIG_MAX_AUD_PIDS 8

/* Audio type and DTMF mix type values. */
#define SPOTD_AUD_TYPE_MONO 1
#define SPOTD_AUD_TYPE_STEREO 2
#define SPOTD_DTMF_MIX_LEFT_ONLY 1
#define SPOTD_DTMF_MIX_RIGHT_ONLY 2
#define SPOTD_DTMF_MIX_STEREO 3

/* Clears the settings, sets the defaults (ac3_enabled from the loop-player settings as
 * loaded now) and reads `path` (a board path). When the output width or height is still 0
 * both are taken from vid_out_format; the result of that lookup is returned then (0 for a
 * known format), else the reader's result. */
int spotd_reload_config_file(char *path);
/* Reads `path` on top of the current values (no reset, no defaults, no derivation). */
int spotd_load_config_file(char *path);

/* Visitor of the property-file reader: returns 1, or ends the process on a bad value. */
int spotd_property_visitor(void *settings, const char *key, const char *value);

int spotd_config_preload_size_in_ms();
int spotd_config_auddec_frame_size();
int spotd_config_num_aud_tsout_bufs();
int spotd_config_is_ac3_enabled();
int spotd_config_get_dec_type();
int spotd_config_aud_tsout_bufsize();
int spotd_config_player3_splicer_enable();
int spotd_config_num_vid_tsout_bufs();
int spotd_config_num_viddec_out_sc_inp_bufs();
int spotd_config_vid_out_width();
int spotd_config_vid_out_height();
int spotd_config_vid_tsout_bufsize();
int spotd_config_num_output_aud_channels();
int spotd_config_rescue_for_missing_ads();
int spotd_config_rescue_live_hole_onoff_flag();
int spotd_config_vid_pid();
int spotd_config_aud_sampling_rate();
int spotd_config_audio_level_controller_flag();
int spotd_config_localization_start_timestamp();
int spotd_config_delta_db_wrto_nw_peak();
int spotd_config_adjust_last_file_in_island();
int spotd_config_max_island_dur_adjustment_ms();
int spotd_config_silence_adj_in_ms();
int spotd_config_bypassd_player_playing_state();
int spotd_config_bypassd_player_rescue_state();
int spotd_config_bypassd_player_timeout_state();
int spotd_config_bypassd_player_fatal_state();
int spotd_config_bypassd_liveon_state();
int spotd_config_num_v4l2_frames();
int spotd_config_is_dvb_enable();
int spotd_config_spotd_enable_video_squeeze();
int spotd_config_spotd_vs_final_width();
int spotd_config_spotd_vs_final_height();
int spotd_config_spotd_vs_width_step();
int spotd_config_spotd_vs_height_step();
int spotd_config_spotd_vs_aston_final_height();

const char *spotd_config_aud_play_dev_name();
const char *spotd_config_vid_in_format();
const char *spotd_config_vid_out_format();
const char *spotd_config_avfiles_path();
const char *spotd_config_rescue_files_path();
const char *spotd_config_rescue_live_hole_filespath();
const char *spotd_config_dtmf_tones_path();
float spotd_config_dtmf_tone_duration();
float spotd_config_dtmf_inter_tone_duration();
int spotd_config_aud_inp_type();
int spotd_config_dtmf_mix_type();
int spotd_config_dtmf_track();
int spotd_config_peak_pcm_value_local_ad();

/* Copies the PID list (room for 8) and returns the count. */
int spotd_config_aud_pids(int *pids);
int spotd_config_num_aud_pids();
/* Stores the output size; returns the height. */
int spotd_config_get_final_out_vid_wxh(int *width, int *height);
/* Distinct non-silent PIDs in order (the first configured PID always first); returns
 * their number (1 even without PIDs, the entry then 0). Room for 8. */
int spotd_config_get_unique_pids(int *pids);
/* map[i] = index of configured PID i in the unique list, 65535 for a silent track;
 * *num_unique = number of unique PIDs; returns the number of configured PIDs. */
int spotd_config_get_out_aud_to_inp_aud_map(int *map, int *num_unique);

#endif
