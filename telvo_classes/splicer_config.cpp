#include "splicer_config.h"

#include "tvo_log.h"
#include "tvo_path.h"
#include "tvo_propload.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define VLOOP_CAT "com.telvo.rova.splicer.vloop"

namespace {

struct SplicerSettings {
    int frame_delay;
    int audio_on;
    int audio_delay;
    char audio_in[256];
    char audio_out[256];
    int afp_tracking_enabled;
    int vwm_enabled_flag;
    int awm_enabled_flag;
    int vfp_enabled_flag;
    int afp_signature_match_duration;
    int lowdb_audio_pulldown_to_zero;
    int num_audio_channels;
    int audio_track_type;
    int vfp_in_use;
    int ac3_enabled;
    int afp_stopi_enabled_flag;
    int relay;
    int board_ram_mem;
    char board_type[32];
    char input_mode[32];
    int input_width;
    int input_height;
    int input_framerate;
    int input_interlaced;
    char output_mode[32];
    int output_width;
    int output_height;
    int output_framerate;
    char input_iface[32];
    char output_iface[32];
    char spotd_input_resolution[32];
    int spotd_input_width;
    int spotd_input_height;
    char trigger_config_file[256];
    char player3_config_file[256];
    int display_crop_height_offset;
    int relay_aloop_normal_state;
    int relay_aloop_timeout_state;
    int relay_aloop_fatal_state;
    int relay_vloop_normal_state;
    int relay_vloop_timeout_state;
    int relay_vloop_fatal_state; /* no key sets it */
    int relay_splicer_fatal_state;
    int num_v4l2_frames;
    int dec_type;
    int ts_ip_input_flag;
    int ts_port;
    int clock_port;
    int scte35_pid;
    int audio_pids[SPLICER_CONFIG_MAX_AUDIO_PIDS];
    int num_audio_pids;
    int rovabus_enabled;
};

SplicerSettings g_cfg;
bool g_log_to_stderr = false;

struct Mode {
    const char *text;
    int width, height, rate, interlaced;
};

const Mode kModes[] = {
    {"1080i50", 1920, 1080, 25, 1},
    {"1080i60", 1920, 1080, 30, 1},
    {"576i", 720, 576, 25, 1},
    {"480i", 720, 480, 30, 1},
    {"720p60", 1280, 720, 60, 0},
};

const Mode kSpotdResolutions[] = {
    {"1080i50", 1920, 1080, 0, 0},
    {"1080i60", 1920, 1080, 0, 0},
    {"576i", 720, 576, 0, 0},
    {"480i", 720, 480, 0, 0},
};

template <size_t N>
const Mode *find_mode(const Mode (&table)[N], const char *text)
{
    for (const Mode &m : table)
        if (std::strcmp(m.text, text) == 0)
            return &m;
    return nullptr;
}

/* strtol as the board's 32-bit long sees it: out-of-range values saturate. */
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

void reset_settings()
{
    std::memset(&g_cfg, 0, sizeof g_cfg);
    g_cfg.audio_track_type = 2;
    g_cfg.board_ram_mem = 128;
    g_cfg.afp_signature_match_duration = 1200;
    g_cfg.num_audio_channels = 2;
}

const char *base_name(const char *file)
{
    const char *s = std::strrchr(file, '/');
    return s ? s + 1 : file;
}

} // namespace

/* Every stored key is reported: on the log in splicer, on standard error in spotd. */
#define VLOG(fmt, ...)                                                                      \
    do {                                                                                    \
        if (g_log_to_stderr)                                                                \
            std::fprintf(stderr, "Info:%s:%s:%d:" fmt, base_name(__FILE__), __func__,       \
                         __LINE__, ##__VA_ARGS__);                                          \
        else                                                                                \
            TVO_LOG(VLOOP_CAT, LOG4C_PRIORITY_INFO, fmt, ##__VA_ARGS__);                    \
    } while (0)

int splicer_config_mode_known(const char *text)
{
    return text && find_mode(kModes, text) ? 1 : 0;
}

void splicer_config_set_log_to_stderr(int on)
{
    g_log_to_stderr = on != 0;
}

int splicer_property_visitor(void *settings, const char *key, const char *value)
{
    (void)settings;
    SplicerSettings &c = g_cfg;

    if (!std::strcmp(key, "splicer_frame_delay")) {
        c.frame_delay = to_int(value);
        VLOG("splicer_frame_delay = %d\n", c.frame_delay);
    } else if (!std::strcmp(key, "splicer_audio_on")) {
        c.audio_on = to_int(value);
        VLOG("splicer_audio_on = %d\n", c.audio_on);
    } else if (!std::strcmp(key, "splicer_audio_delay")) {
        c.audio_delay = to_int(value);
        VLOG("splicer_audio_delay = %d \n", c.audio_delay);
    } else if (!std::strcmp(key, "splicer_audio_in")) {
        copy_text(c.audio_in, value);
        VLOG("splicer_audio_in = %s\n", c.audio_in);
    } else if (!std::strcmp(key, "splicer_audio_out")) {
        copy_text(c.audio_out, value);
        VLOG("splicer_audio_out = %s \n", c.audio_out);
    } else if (!std::strcmp(key, "splicer_afp_tracking_enabled")) {
        c.afp_tracking_enabled = to_int(value);
        VLOG("splicer_afp_tracking_enabled = %d \n", c.afp_tracking_enabled);
    } else if (!std::strcmp(key, "splicer_vwm_enabled_flag")) {
        c.vwm_enabled_flag = to_int(value);
        VLOG("splicer_vwm_enabled_flag = %d \n", c.vwm_enabled_flag);
    } else if (!std::strcmp(key, "splicer_awm_enabled_flag")) {
        c.awm_enabled_flag = to_int(value);
        VLOG("splicer_awm_enabled_flag = %d \n", c.awm_enabled_flag);
    } else if (!std::strcmp(key, "splicer_vfp_enabled_flag")) {
        c.vfp_enabled_flag = to_int(value);
        VLOG("splicer_vfp_enabled_flag = %d \n", c.vfp_enabled_flag);
    } else if (!std::strcmp(key, "splicer_afp_signature_match_duration")) {
        /* matching works in whole steps of 12 */
        c.afp_signature_match_duration = to_int(value) / 12 * 12;
        VLOG("splicer_afp_signature_match_duration = %d \n", c.afp_signature_match_duration);
    } else if (!std::strcmp(key, "splicer_lowdb_audio_pulldown_to_zero")) {
        c.lowdb_audio_pulldown_to_zero = to_int(value);
        VLOG("lowdb_audio_pulldown_to_zero = %d \n", c.lowdb_audio_pulldown_to_zero);
    } else if (!std::strcmp(key, "splicer_num_audio_channels")) {
        c.num_audio_channels = to_int(value);
        VLOG("num_audio_channels = %d \n", c.num_audio_channels);
    } else if (!std::strcmp(key, "splicer_audio_track_type")) {
        if (!std::strcmp(value, "mono"))
            c.audio_track_type = 1;
        else if (!std::strcmp(value, "stereo"))
            c.audio_track_type = 2;
        VLOG("audio_track_type = %d \n", c.audio_track_type);
    } else if (!std::strcmp(key, "vfp_system_in_use")) {
        if (!std::strcmp(value, "color_distance"))
            c.vfp_in_use = 0;
        else if (!std::strcmp(value, "luma_averager"))
            c.vfp_in_use = 1;
        VLOG("vfp_system_in_use = %d [ %s ]\n", c.vfp_in_use, value);
    } else if (!std::strcmp(key, "ac3_enabled")) {
        c.ac3_enabled = to_int(value);
        VLOG("ac3_enabled = %d \n", c.ac3_enabled);
    } else if (!std::strcmp(key, "splicer_afp_stopi_enabled_flag")) {
        c.afp_stopi_enabled_flag = to_int(value);
        VLOG("splicer_afp_stopi_enabled_flag = %d \n", c.afp_stopi_enabled_flag);
    } else if (!std::strcmp(key, "relay")) {
        c.relay = to_int(value);
        VLOG("relay = %d \n", c.relay);
    } else if (!std::strcmp(key, "board_ram_mem")) {
        c.board_ram_mem = to_int(value);
        VLOG("board_ram_mem = %d \n", c.board_ram_mem);
    } else if (!std::strcmp(key, "board_type")) {
        copy_text(c.board_type, value);
        VLOG("board_type = %s \n", c.board_type);
    } else if (!std::strcmp(key, "splicer_input_mode")) {
        copy_text(c.input_mode, value);
        /* Another text leaves the derived fields as they were: spotd reads this file too and
         * uses none of them; splicer refuses a mode it cannot loop where it uses it. */
        if (const Mode *m = find_mode(kModes, value)) {
            c.input_width = m->width;
            c.input_height = m->height;
            c.input_framerate = m->rate;
            c.input_interlaced = m->interlaced;
        }
        VLOG("splicer_input_mode = %s \n", c.input_mode);
        VLOG("splicer_input_width = %d \n", c.input_width);
        VLOG("splicer_input_height = %d \n", c.input_height);
        VLOG("splicer_input_framerate = %d \n", c.input_framerate);
    } else if (!std::strcmp(key, "splicer_output_mode")) {
        copy_text(c.output_mode, value);
        if (const Mode *m = find_mode(kModes, value)) {
            c.output_width = m->width;
            c.output_height = m->height;
            c.output_framerate = m->rate;
        }
        VLOG("splicer_output_mode = %s \n", c.output_mode);
        VLOG("splicer_output_width = %d \n", c.output_width);
        VLOG("splicer_output_height = %d \n", c.output_height);
        VLOG("splicer_output_framerate = %d \n", c.output_framerate);
    } else if (!std::strcmp(key, "splicer_input_iface")) {
        copy_text(c.input_iface, value);
        VLOG("splicer_input_iface = %s \n", c.input_iface);
    } else if (!std::strcmp(key, "splicer_output_iface")) {
        copy_text(c.output_iface, value);
        VLOG("splicer_output_iface = %s \n", c.output_iface);
    } else if (!std::strcmp(key, "spotd_input_resolution")) {
        copy_text(c.spotd_input_resolution, value);
        if (const Mode *m = find_mode(kSpotdResolutions, value)) {
            c.spotd_input_width = m->width;
            c.spotd_input_height = m->height;
        }
        VLOG("spotd_input_resolution = %s \n", c.spotd_input_resolution);
        VLOG("spotd_input_width = %d \n", c.spotd_input_width);
        VLOG("spotd_input_height = %d \n", c.spotd_input_height);
    } else if (!std::strcmp(key, "splicer_trigger_config_file")) {
        copy_text(c.trigger_config_file, value);
        VLOG("trigger_config_file = %s \n", c.trigger_config_file);
    } else if (!std::strcmp(key, "splicer_player3_config_file")) {
        copy_text(c.player3_config_file, value);
        VLOG("player3_config_file = %s \n", c.player3_config_file);
    } else if (!std::strcmp(key, "display_crop_height_offset")) {
        c.display_crop_height_offset = to_int(value);
        VLOG("display_crop_height_offset = %d \n", c.display_crop_height_offset);
    } else if (!std::strcmp(key, "relay_aloop_normal_state")) {
        c.relay_aloop_normal_state = to_int(value);
        VLOG("relay_aloop_normal_state = %d\n", c.relay_aloop_normal_state);
    } else if (!std::strcmp(key, "relay_aloop_timeout_state")) {
        c.relay_aloop_timeout_state = to_int(value);
        VLOG("relay_aloop_timeout_state = %d\n", c.relay_aloop_timeout_state);
    } else if (!std::strcmp(key, "relay_aloop_fatal_state")) {
        c.relay_aloop_fatal_state = to_int(value);
        VLOG("relay_aloop_fatal_state = %d\n", c.relay_aloop_fatal_state);
    } else if (!std::strcmp(key, "relay_vloop_normal_state")) {
        c.relay_vloop_normal_state = to_int(value);
        VLOG("relay_vloop_normal_state = %d\n", c.relay_vloop_normal_state);
    } else if (!std::strcmp(key, "relay_vloop_timeout_state")) {
        c.relay_vloop_timeout_state = to_int(value);
        VLOG("relay_vloop_timeout_state = %d\n", c.relay_vloop_timeout_state);
    } else if (!std::strcmp(key, "relay_splicer_fatal_state")) {
        c.relay_splicer_fatal_state = to_int(value);
        VLOG("relay_splicer_fatal_state = %d\n", c.relay_splicer_fatal_state);
    } else if (!std::strcmp(key, "num_v4l2_frames")) {
        c.num_v4l2_frames = to_int(value);
        VLOG("num_v4l2_frames = %d \n", c.num_v4l2_frames);
    } else if (!std::strcmp(key, "dec_type")) {
        c.dec_type = to_int(value);
        VLOG("Dec_type = %d \n", c.dec_type);
    } else if (!std::strcmp(key, "ts_ip_input_flag")) {
        c.ts_ip_input_flag = to_int(value);
        VLOG("ts_ip_input_flag = %d\n", c.ts_ip_input_flag);
    } else if (!std::strcmp(key, "splicer_ts_port")) {
        c.ts_port = to_int(value);
        VLOG("ts_port = %d\n", c.ts_port);
    } else if (!std::strcmp(key, "clock_port")) {
        c.clock_port = to_int(value);
        VLOG("clock_port = %d\n", c.clock_port);
    } else if (!std::strcmp(key, "scte35_pid")) {
        c.scte35_pid = to_int(value);
        VLOG("scte35_pid = %d\n", c.scte35_pid);
    } else if (!std::strcmp(key, "splicer_audio_pids")) {
        /* a repeated key replaces the list */
        c.num_audio_pids = 0;
        std::string list(value);
        size_t pos = 0;
        while (pos <= list.size()) {
            size_t comma = list.find(',', pos);
            if (comma == std::string::npos)
                comma = list.size();
            if (comma > pos) {
                int pid = to_int(list.substr(pos, comma - pos).c_str());
                if (c.num_audio_pids < SPLICER_CONFIG_MAX_AUDIO_PIDS) {
                    VLOG("aud_pid%d: %d\n", c.num_audio_pids, pid);
                    c.audio_pids[c.num_audio_pids++] = pid;
                } else {
                    TVO_LOG(VLOOP_CAT, LOG4C_PRIORITY_WARN,
                            "splicer_audio_pids: room for %d PIDs, PID %d ignored",
                            SPLICER_CONFIG_MAX_AUDIO_PIDS, pid);
                }
            }
            pos = comma + 1;
        }
    } else if (!std::strcmp(key, "rovabus_enabled")) {
        c.rovabus_enabled = to_int(value);
        VLOG("rovabus_enabled = %d\n", c.rovabus_enabled);
    }
    return 1;
}

int config_reload_config_file(char *path)
{
    reset_settings();
    std::string p = tvo::path(path ? path : "");
    return processProperties(p.c_str(), &g_cfg, splicer_property_visitor);
}

int splicer_config_get_frame_delay() { return g_cfg.frame_delay; }
int splicer_config_get_audio_on() { return g_cfg.audio_on; }
int splicer_config_get_audio_delay() { return g_cfg.audio_delay; }
const char *splicer_config_get_audio_in() { return g_cfg.audio_in; }
const char *splicer_config_get_audio_out() { return g_cfg.audio_out; }
int splicer_config_get_afp_tracking_enabled() { return g_cfg.afp_tracking_enabled; }
int splicer_config_get_vwm_enabled_flag() { return g_cfg.vwm_enabled_flag; }
int splicer_config_get_awm_enabled_flag() { return g_cfg.awm_enabled_flag; }
int splicer_config_get_vfp_enabled_flag() { return g_cfg.vfp_enabled_flag; }
int splicer_config_get_afp_signature_match_duration() { return g_cfg.afp_signature_match_duration; }
int splicer_config_lowdb_audio_pulldown_to_zero() { return g_cfg.lowdb_audio_pulldown_to_zero; }
int splicer_config_get_num_audio_channels() { return g_cfg.num_audio_channels; }
int splicer_config_get_audio_track_type() { return g_cfg.audio_track_type; }
int splicer_config_get_vfp_in_use_flag() { return g_cfg.vfp_in_use; }
int splicer_config_ac3_enabled() { return g_cfg.ac3_enabled; }
int splicer_config_get_stopi_enable_flag() { return g_cfg.afp_stopi_enabled_flag; }
int splicer_config_get_relay_enabled() { return g_cfg.relay; }
int splicer_config_get_board_ram_mem() { return g_cfg.board_ram_mem; }
const char *splicer_config_get_board_type() { return g_cfg.board_type; }
const char *splicer_config_get_input_mode() { return g_cfg.input_mode; }
const char *splicer_config_get_output_mode() { return g_cfg.output_mode; }
const char *splicer_config_get_input_iface() { return g_cfg.input_iface; }
const char *splicer_config_get_output_iface() { return g_cfg.output_iface; }
const char *splicer_config_get_spotd_input_resolution() { return g_cfg.spotd_input_resolution; }
int splicer_config_get_spotd_input_width() { return g_cfg.spotd_input_width; }
int splicer_config_get_spotd_input_height() { return g_cfg.spotd_input_height; }
const char *splicer_config_get_trigger_config_file() { return g_cfg.trigger_config_file; }
const char *splicer_config_get_player3_config_file() { return g_cfg.player3_config_file; }
int splicer_config_get_display_crop_height_offset() { return g_cfg.display_crop_height_offset; }
int splicer_config_get_relay_aloop_normal_state() { return g_cfg.relay_aloop_normal_state; }
int splicer_config_get_relay_aloop_timeout_state() { return g_cfg.relay_aloop_timeout_state; }
int splicer_config_get_relay_aloop_fatal_state() { return g_cfg.relay_aloop_fatal_state; }
int splicer_config_get_relay_vloop_normal_state() { return g_cfg.relay_vloop_normal_state; }
int splicer_config_get_relay_vloop_timeout_state() { return g_cfg.relay_vloop_timeout_state; }
int splicer_config_get_relay_vloop_fatal_state() { return g_cfg.relay_vloop_fatal_state; }
int splicer_config_get_relay_splicer_fatal_state() { return g_cfg.relay_splicer_fatal_state; }
int splicer_config_get_num_v4l2_bufs() { return g_cfg.num_v4l2_frames; }
int splicer_config_get_dec_type() { return g_cfg.dec_type; }
int splicer_config_ts_ip_input_flag() { return g_cfg.ts_ip_input_flag; }
int splicer_config_get_ts_port() { return g_cfg.ts_port; }
int splicer_config_get_clock_port() { return g_cfg.clock_port; }
int splicer_config_get_scte35_pid() { return g_cfg.scte35_pid; }
int splicer_config_get_rovabus_enabled() { return g_cfg.rovabus_enabled; }

int splicer_config_get_input_width() { return g_cfg.input_width; }
int splicer_config_get_input_height() { return g_cfg.input_height; }
int splicer_config_get_input_framerate() { return g_cfg.input_framerate; }
int splicer_config_get_input_interlaced() { return g_cfg.input_interlaced; }
int splicer_config_get_output_width() { return g_cfg.output_width; }
int splicer_config_get_output_height() { return g_cfg.output_height; }
int splicer_config_get_output_framerate() { return g_cfg.output_framerate; }

int splicer_config_get_audio_sampling_rate() { return 48000; }

int splicer_config_get_audio_pids(int *pids)
{
    for (int i = 0; i < g_cfg.num_audio_pids; i++)
        pids[i] = g_cfg.audio_pids[i];
    return g_cfg.num_audio_pids;
}

const char *splicer_config_get_afp_version_filename()
{
    static char name[21];
    std::strncpy(name, "/etc/version_afp_gen", sizeof name - 1);
    name[sizeof name - 1] = '\0';
    return name;
}
