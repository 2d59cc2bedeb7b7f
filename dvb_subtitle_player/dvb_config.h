/* Settings of the subtitle player, read from the dvbs_ keys of "/etc/dvb.cfg" (the file also
 * carries the media player's keys, which are ignored), and the start-up check that refuses a
 * configuration the multiplexer cannot play. */
#ifndef DVB_CONFIG_H
#define DVB_CONFIG_H

#include <cstdint>
#include <string>

#define DVB_CONFIG_FILE "/etc/dvb.cfg"
#define DVB_SUBTITLE_FOLDER "/mnt/ops/dvb_subtitles/"
#define DVB_MAIN_CAT "com.telvo.rova.subtitle"

class DvbConfig {
public:
    int32_t subtitle_start_pts = 0;  /* dvbs_subtitle_start_pts, ms on the files' time axis */
    std::string language;            /* dvbs_language: comma-separated three-letter codes */
    std::string subtitle_pid;        /* dvbs_subtitle_pid: comma-separated decimal PIDs */
    int32_t bit_rate = 0;            /* dvbs_bit_rate, bits per second */
    int32_t pcr_pid = 0;             /* dvbs_pcr_pid */
    int32_t pmt_pid = 0;             /* dvbs_pmt_pid */
    int32_t comp_id = 0;             /* dvbs_comp_id: composition (and ancillary) page id */
    std::string subtitle_res;        /* dvbs_subtitle_res: comma-separated resolution words */
    int32_t relay_playing_state = 0; /* dvbs_relay_playing_state */
    int32_t relay_timeout_state = 0; /* dvbs_relay_timeout_state */
    int32_t subtitle_delay = 0;      /* dvbs_subtitle_delay, ms, may be negative */

    /* Reads the property file at the fixed path `path` (through the path seam); nothing for a
     * null path. A missing or malformed file ends the process (the property reader). */
    void DvbParseConfig(const char *path);
};

/* Property visitor: stores each dvbs_ key of the table into the DvbConfig `context`; 1 for
 * every key. A null context prints "\n Conf Is null " and aborts. */
int DvbPropertyVisitor(void *context, const char *key, const char *value);

/* Splits a comma-separated list into its entries (empty entries kept). */
int dvb_split_list(const std::string &list, std::string *out, int max);

/* Why the multiplexer could not play this configuration, or "" when it can: two or more
 * languages (it has no mode for them and would send nothing while the queues fill), a bit
 * rate of 0 or less, a PMT, PCR or subtitle PID outside 0..8191. */
std::string dvb_config_problem(const DvbConfig &cfg);

/* Logs the problem at priority 0 on "com.telvo.rova.subtitle" and aborts, as the other
 * configuration errors do; returns when there is none. */
void dvb_config_check(const DvbConfig &cfg);

#endif
