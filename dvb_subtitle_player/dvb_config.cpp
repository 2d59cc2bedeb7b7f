#include "dvb_config.h"

#include "tvo_log.h"
#include "tvo_path.h"
#include "tvo_propload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static int32_t leading_number(const char *v) { return (int32_t)strtol(v, nullptr, 10); }

int DvbPropertyVisitor(void *context, const char *key, const char *value)
{
    if (!context) {
        printf("\n Conf Is null ");
        fflush(stdout);
        abort();
    }
    DvbConfig *c = static_cast<DvbConfig *>(context);
    if (!strcmp(key, "dvbs_subtitle_start_pts"))
        c->subtitle_start_pts = leading_number(value);
    else if (!strcmp(key, "dvbs_language"))
        c->language = value;
    else if (!strcmp(key, "dvbs_subtitle_pid"))
        c->subtitle_pid = value;
    else if (!strcmp(key, "dvbs_bit_rate"))
        c->bit_rate = leading_number(value);
    else if (!strcmp(key, "dvbs_pcr_pid"))
        c->pcr_pid = leading_number(value);
    else if (!strcmp(key, "dvbs_pmt_pid"))
        c->pmt_pid = leading_number(value);
    else if (!strcmp(key, "dvbs_comp_id"))
        c->comp_id = leading_number(value);
    else if (!strcmp(key, "dvbs_subtitle_res"))
        c->subtitle_res = value;
    else if (!strcmp(key, "dvbs_relay_playing_state"))
        c->relay_playing_state = leading_number(value);
    else if (!strcmp(key, "dvbs_relay_timeout_state"))
        c->relay_timeout_state = leading_number(value);
    else if (!strcmp(key, "dvbs_subtitle_delay"))
        c->subtitle_delay = leading_number(value);
    return 1;
}

void DvbConfig::DvbParseConfig(const char *path)
{
    if (!path)
        return;
    processProperties(tvo::path(path).c_str(), this, DvbPropertyVisitor);
}

int dvb_split_list(const std::string &list, std::string *out, int max)
{
    if (list.empty())
        return 0;
    int n = 0;
    size_t from = 0;
    for (;;) {
        const size_t comma = list.find(',', from);
        const std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (n < max && out)
            out[n] = item;
        n++;
        if (comma == std::string::npos)
            return n;
        from = comma + 1;
    }
}

static bool pid_ok(long pid) { return pid >= 0 && pid <= 0x1FFF; }

std::string dvb_config_problem(const DvbConfig &cfg)
{
    char msg[160];
    const int languages = dvb_split_list(cfg.language, nullptr, 0);
    if (languages >= 2) {
        snprintf(msg, sizeof msg, "%d subtitle languages configured: only one can be multiplexed", languages);
        return msg;
    }
    if (cfg.bit_rate <= 0) {
        snprintf(msg, sizeof msg, "bit rate %d: it must be above 0", cfg.bit_rate);
        return msg;
    }
    if (!pid_ok(cfg.pmt_pid)) {
        snprintf(msg, sizeof msg, "PMT PID %d does not fit 13 bits", cfg.pmt_pid);
        return msg;
    }
    if (!pid_ok(cfg.pcr_pid)) {
        snprintf(msg, sizeof msg, "PCR PID %d does not fit 13 bits", cfg.pcr_pid);
        return msg;
    }
    std::string pids[32];
    const int n = dvb_split_list(cfg.subtitle_pid, pids, 32);
    for (int i = 0; i < n && i < 32 && i < (languages > 0 ? languages : 0); i++) {
        const long pid = strtol(pids[i].c_str(), nullptr, 10);
        if (!pid_ok(pid)) {
            snprintf(msg, sizeof msg, "subtitle PID %ld does not fit 13 bits", pid);
            return msg;
        }
    }
    return "";
}

void dvb_config_check(const DvbConfig &cfg)
{
    const std::string problem = dvb_config_problem(cfg);
    if (problem.empty())
        return;
    TVO_LOG(DVB_MAIN_CAT, LOG4C_PRIORITY_FATAL, "Configuration refused: %s. ABORT ...", problem.c_str());
    abort();
}
