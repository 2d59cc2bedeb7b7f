/* The records of the command queue: "adplayed", "winbegin", "winend" and "quit". */
#include "asrund.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tvo_log.h"

namespace {

const char kSeparators[] = "=, \t\n";

/* The tokens after the record's word, at most `want` of them. */
std::vector<std::string> tokens_after_word(const char *msg, size_t want)
{
    std::vector<std::string> out;
    std::string work(msg ? msg : "");
    char *save = nullptr;
    char *tok = strtok_r(work.data(), kSeparators, &save); /* the word itself */
    while (tok && out.size() < want) {
        tok = strtok_r(nullptr, kSeparators, &save);
        if (tok)
            out.emplace_back(tok);
    }
    return out;
}

int parse_window(asrund_settings *s, const char *what)
{
    s->winbegin_cmd = asrund_window_cmd();
    std::vector<std::string> t = tokens_after_word(s->rx_buf, 2);
    if (t.size() < 2) {
        TVO_LOG(ASRUND_MAIN_CATEGORY, LOG4C_PRIORITY_ERROR, "Malformed %s command \n", what);
        return -EINVAL;
    }
    long long b = asrund_utils_convert_to_time(t[0].c_str());
    long long e = asrund_utils_convert_to_time(t[1].c_str());
    if (b < 0 || e < 0)
        return -EINVAL;
    s->winbegin_cmd.winbegin_txt = t[0];
    s->winbegin_cmd.winend_txt = t[1];
    s->winbegin_cmd.winbegin = (long)(b / 1000);
    s->winbegin_cmd.winend = (long)(e / 1000);
    return 0;
}

} // namespace

asrund_record asrund_record_kind(const char *msg)
{
    if (strncmp(msg, "adplayed", 8) == 0)
        return ASRUND_REC_ADPLAYED;
    if (strncmp(msg, "winbegin", 8) == 0)
        return ASRUND_REC_WINBEGIN;
    if (strncmp(msg, "winend", 6) == 0)
        return ASRUND_REC_WINEND;
    if (strncmp(msg, "quit", 4) == 0)
        return ASRUND_REC_QUIT;
    return ASRUND_REC_UNKNOWN;
}

int asrund_init_adplayed_cmd(asrund_settings *s)
{
    asrund_adplayed_cmd &c = s->adplayed;
    c = asrund_adplayed_cmd();
    std::vector<std::string> t = tokens_after_word(s->rx_buf, 6);
    if (t.size() < 6) {
        TVO_LOG(ASRUND_MAIN_CATEGORY, LOG4C_PRIORITY_ERROR, "Malformed adplayed command \n");
        return -EINVAL;
    }
    c.island_id_txt = t[0];
    c.ad_id_txt = t[1];
    c.airtime_txt = t[2];
    c.duration_txt = t[3];
    c.status_txt = t[4];
    c.winbegin_txt = t[5];
    c.island_id = atoi(t[0].c_str());
    c.ad_id = atoi(t[1].c_str());
    /* A bad air time or duration is kept as -22 ms; the ad still aired. */
    c.airtime_ms = asrund_utils_convert_to_time(t[2].c_str());
    c.duration_ms = asrund_utils_convert_to_time(t[3].c_str());
    c.status = atoi(t[4].c_str());
    long long wb = asrund_utils_convert_to_time(t[5].c_str());
    if (wb < 0)
        return -EINVAL;
    c.winbegin = (long)(wb / 1000);
    return 0;
}

int asrund_init_winbegin_cmd(asrund_settings *s)
{
    return parse_window(s, "winbegin");
}

/* Carried for completeness: the loop never reads the arguments of "winend". */
int asrund_init_winend_cmd(asrund_settings *s)
{
    return parse_window(s, "winend");
}
