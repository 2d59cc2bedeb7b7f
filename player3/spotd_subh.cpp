#include "spotd_subh.h"

#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_path.h"
#include "tvo_propload.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#define SUBH_LOG(prio, ...) TVO_LOG(SUBH_LOG_CATEGORY, prio, __VA_ARGS__)

namespace {

/* A subtitle also counts as due this close to its start, either side (90 kHz units). */
constexpr int64_t kStartSlack = 40;
constexpr int kTicksPerMs = 90;

struct Subh {
    std::vector<subh_entry_t> entries;
    int last_shown = -1;
    std::string asset_id;
    int enable = 0;
    std::string language;
    std::string mode;
    /* "sub_<language>_<mode>_<asset id>": the folder, the overlay asset and the sequence id */
    std::string name;
};

bool only_blanks(const char *s)
{
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t')
            return false;
    return true;
}

int clamp_int(long long v)
{
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

/* One entry line: fields split at runs of commas, each read as a decimal number; a missing
 * field reads as 0. */
subh_entry_t parse_entry(const std::string &line)
{
    long long field[3] = {0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        pos = line.find_first_not_of(',', pos);
        if (pos == std::string::npos)
            break;
        size_t end = line.find(',', pos);
        std::string token = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        field[i] = strtoll(token.c_str(), nullptr, 10);
        pos = end;
        if (pos == std::string::npos)
            break;
    }
    return subh_entry_t{(int64_t)field[0], clamp_int(field[1]), clamp_int(field[2])};
}

bool is_line_end_only(const std::string &line)
{
    return line == "\n" || line == "\r\n" || line == "\r";
}

bool read_line(FILE *f, std::string *line)
{
    line->clear();
    int c;
    while ((c = fgetc(f)) != EOF) {
        line->push_back((char)c);
        if (c == '\n')
            break;
    }
    return !line->empty();
}

bool is_due(const subh_entry_t &e, int64_t position)
{
    __int128 p = position, s = e.start;
    __int128 end = s + (__int128)e.duration * kTicksPerMs;
    if (s <= p && p < end)
        return true;
    __int128 d = p - s;
    return d <= kStartSlack && d >= -kStartSlack;
}

std::string stop_text(const Subh &h)
{
    return "action=seq_stop, seq_id=" + h.name + "\n";
}

std::string start_text(const Subh &h, const subh_entry_t &e)
{
    return "action=seq_start, assetid=" + h.name + ", seq_id=" + h.name + ", durms=" + std::to_string(e.duration) +
           ", frames=1, stframe=" + std::to_string(e.image_number);
}

int send_text(const std::string &text)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    return sendMsg(buf.data());
}

} // namespace

int subh_populate_config(void *cfg, const char *key, const char *value)
{
    subh_config_t *c = static_cast<subh_config_t *>(cfg);
    if (strcmp(key, "enable") == 0) {
        c->enable = strcmp(value, "1") == 0 ? 1 : 0;
        return 1;
    }
    if (strcmp(key, "language") == 0) {
        if (only_blanks(value)) {
            c->language.clear();
            c->enable = 0;
        } else {
            c->language = value;
        }
        return 1;
    }
    return 0;
}

std::string subh_mode_name(const char *video_mode)
{
    if (!video_mode)
        return "";
    static const struct {
        const char *mode;
        const char *name;
    } kModes[] = {
        {"576i50", "pal"}, {"576i", "pal"}, {"pal", "pal"}, {"480i60", "ntsc"}, {"480i", "ntsc"},
        {"ntsc", "ntsc"},  {"1080i50", "1080i50"}, {"1080i60", "1080i60"},
    };
    for (const auto &m : kModes)
        if (strcmp(video_mode, m.mode) == 0)
            return m.name;
    return "";
}

bool subh_read_meta(FILE *f, std::vector<subh_entry_t> *entries)
{
    entries->clear();
    std::string line;
    if (!read_line(f, &line))
        return false;
    long long count = strtoll(line.c_str(), nullptr, 10);
    /* Only lines that are there become entries: a count above them would have the player show
     * records that no file gave. */
    while ((long long)entries->size() < count && read_line(f, &line)) {
        if (is_line_end_only(line))
            continue;
        entries->push_back(parse_entry(line));
    }
    return true;
}

void *subh_open(char *asset_id, const char *video_mode)
{
    std::string conf = tvo::path(SUBH_CONF_FILE);
    struct stat st;
    if (stat(conf.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    subh_config_t cfg{0, ""};
    processProperties(conf.c_str(), &cfg, subh_populate_config);
    if (!cfg.enable)
        return nullptr;
    if (only_blanks(cfg.language.c_str())) {
        SUBH_LOG(300, "subtitle burnin language not set\n");
        return nullptr;
    }
    std::string mode = subh_mode_name(video_mode);
    if (mode.empty()) {
        SUBH_LOG(300, "subtitle burnin inappropiate mode %s\n", video_mode ? video_mode : "");
        return nullptr;
    }
    const char *asset = asset_id ? asset_id : "";
    std::string name = "sub_" + cfg.language + "_" + mode + "_" + asset;
    std::string meta = tvo::path(std::string(SUBH_FOLDER_ROOT) + "/" + name + "/sub_meta.txt");
    FILE *f = fopen(meta.c_str(), "r");
    if (!f) {
        SUBH_LOG(600, "subtitle file not present for asset %s lang %s\n", asset, cfg.language.c_str());
        return nullptr;
    }
    Subh *h = new Subh;
    bool ok = subh_read_meta(f, &h->entries);
    fclose(f);
    if (!ok) {
        delete h;
        return nullptr;
    }
    h->asset_id = asset;
    h->enable = cfg.enable;
    h->language = cfg.language;
    h->mode = mode;
    h->name = name;
    SUBH_LOG(600, "subtitle file ready for asset %s\n", asset);
    return h;
}

int subh_display(void *handle, int64_t position)
{
    if (!handle)
        return 0;
    Subh *h = static_cast<Subh *>(handle);
    for (size_t i = (size_t)(h->last_shown + 1); i < h->entries.size(); ++i) {
        const subh_entry_t &e = h->entries[i];
        if (is_due(e, position)) {
            /* Not marked shown until the overlay daemon has both texts: while the queue is
             * full the next frame tries again, as long as the subtitle is still due. */
            if (send_text(stop_text(*h)) != 0) {
                SUBH_LOG(300, "seq_stop failed\n");
                return 1;
            }
            if (send_text(start_text(*h, e)) != 0) {
                SUBH_LOG(300, "seq_start failed\n");
                return 1;
            }
            h->last_shown = (int)i;
            return 0;
        }
        if (position < e.start)
            return 0;
    }
    return 0;
}

int subh_close(void *handle)
{
    if (!handle)
        return 0;
    Subh *h = static_cast<Subh *>(handle);
    if (send_text(stop_text(*h)) != 0)
        SUBH_LOG(300, "seq_stop failed\n");
    SUBH_LOG(600, "subtitle file closed for asset %s\n", h->asset_id.c_str());
    delete h;
    return 0;
}

int sendMsg(char *text)
{
    tvo_msgq_t *q = tvo_msgq_open(SUBH_OVERLAYD_QUEUE);
    if (!q) {
        SUBH_LOG(300, "Message queue %s could not be opened\n", SUBH_OVERLAYD_QUEUE);
        return 1;
    }
    int rc = 0;
    int max_msgs = 0, cur_msgs = 0;
    if (tvo_msgq_get_attrs(q, &max_msgs, nullptr, &cur_msgs) < 0) {
        SUBH_LOG(300, "message queue get attrs failed\n");
        rc = 1;
    } else if (cur_msgs < max_msgs) {
        if (tvo_msgq_send_message(q, text, (int)strlen(text) + 1) < 0) {
            SUBH_LOG(300, "Message queue send failed\n");
            rc = 1;
        }
    } else {
        /* not sent: the caller keeps the subtitle pending rather than count it shown */
        SUBH_LOG(300, "Message queue is full not attempting to send message\n");
        rc = 1;
    }
    tvo_msgq_close(q);
    /* the handle only, not the queue: it is the overlay daemon's */
    free(q);
    return rc;
}
