#include "spotd_rescue_mgr.h"

#include "tvo_log.h"
#include "tvo_propload.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#define RESCUE_LOG(prio, ...) TVO_LOG("com.telvo.rova.player3.spotd", prio, __VA_ARGS__)

namespace {

struct Clip {
    int duration_in_ms = 0;
    int start_timecode_ms = 0;
    std::string name;
    /* what the .cfg gave, so that a clip without a duration can be left out */
    bool has_duration = false;
};

long default_random(void *) { return random(); }

/* A decimal value as the .cfg holds it; white space after the number belongs to the value. */
bool parse_ms(const char *value, int *out)
{
    errno = 0;
    char *end = nullptr;
    long v = strtol(value, &end, 10);
    if (end == value || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *out = (int)v;
    return true;
}

/* A directory entry is a clip when the second piece of its name, split at '.', is exactly
 * "ts"; the first piece is the clip's name. */
bool clip_name_of(const char *entry, std::string *name)
{
    const char *dot = strchr(entry, '.');
    if (!dot)
        return false;
    const char *second = dot + 1;
    const char *end = strchr(second, '.');
    size_t len = end ? (size_t)(end - second) : strlen(second);
    if (len != 2 || strncmp(second, "ts", 2) != 0)
        return false;
    name->assign(entry, dot - entry);
    return true;
}

} // namespace

struct spotd_rescue_mgr {
    std::string folder;
    /* records of the last scan, in directory order */
    std::vector<Clip> clips;
    /* indices into clips of the clips not chosen yet, shortest first */
    std::vector<int> available;
    /* Names handed out by the last schedule call. Kept apart from the records, which a rescan
     * inside the same call refills with whatever the folder holds by then (rescue folders are
     * filled over the bus while we play). */
    std::string handed_out[SPOTD_RESCUE_MGR_MAX_CLIPS];
    spotd_rescue_random_fn random_fn = default_random;
    void *random_ctx = nullptr;
};

int spotd_rescue_info_visitor(void *clip, const char *key, const char *value)
{
    Clip *c = static_cast<Clip *>(clip);
    int v;
    if (strcmp(key, "duration_in_ms") == 0) {
        c->has_duration = parse_ms(value, &v);
        c->duration_in_ms = c->has_duration ? v : 0;
    } else if (strcmp(key, "start_timecode_ms") == 0) {
        c->start_timecode_ms = parse_ms(value, &v) ? v : 0;
    }
    return 1;
}

namespace {

/* Reads "<folder>/<name>.cfg" into a fresh record. False (logged) when the clip cannot be
 * listed: its .cfg does not parse, or gives no usable duration (a clip of 0 ms would never
 * shorten a hole, and the callers loop until the hole is filled). */
bool read_clip(const std::string &folder, Clip *c)
{
    std::string cfg = folder + "/" + c->name + ".cfg";
    if (processPropertiesLogged(cfg.c_str(), c, spotd_rescue_info_visitor) != 0) {
        RESCUE_LOG(300, "Rescue clip %s left out: %s cannot be read", c->name.c_str(), cfg.c_str());
        return false;
    }
    if (!c->has_duration || c->duration_in_ms < 1) {
        RESCUE_LOG(300, "Rescue clip %s left out: %s gives no duration_in_ms", c->name.c_str(), cfg.c_str());
        return false;
    }
    return true;
}

/* Takes the clip at `pos` of the available list out and writes it to out[k]. */
void hand_out(spotd_rescue_mgr *m, size_t pos, int duration, spotd_rescue_outparams_t *out, int k)
{
    const Clip &c = m->clips[m->available[pos]];
    m->handed_out[k] = c.name;
    out[k].clip_name = m->handed_out[k].c_str();
    out[k].start_timecode_ms = c.start_timecode_ms;
    out[k].duration = duration;
    m->available.erase(m->available.begin() + pos);
}

/* Best fit for `rest` ms in the available list (non-empty, shortest first). */
size_t choose_for(const spotd_rescue_mgr *m, int rest)
{
    const std::vector<int> &a = m->available;
    auto dur = [m, &a](size_t i) { return m->clips[a[i]].duration_in_ms; };
    if (a.size() == 1 || dur(0) >= rest) {
        RESCUE_LOG(700, "return head\n");
        return 0;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (dur(i) == rest) {
            RESCUE_LOG(700, "return diff 0\n");
            return i;
        }
        if (dur(i) > rest) {
            RESCUE_LOG(700, "return between\n");
            return i - 1; /* i > 0: the shortest is below rest */
        }
    }
    RESCUE_LOG(700, "end of loop\n");
    return a.size() - 1;
}

int schedule_unknown(spotd_rescue_mgr *m, spotd_rescue_outparams_t *out)
{
    int k = 0;
    for (;;) {
        long n = (long)m->available.size();
        long r = m->random_fn(m->random_ctx) % n;
        if (r < 0)
            r += n;
        RESCUE_LOG(700, "Random file no.: %d\n", (int)r);
        hand_out(m, (size_t)r, m->clips[m->available[r]].duration_in_ms, out, k++);
        if (k == SPOTD_RESCUE_MGR_MAX_CLIPS)
            return k;
        if (m->available.empty() && spotd_rescue_mgr_update(m) != 0)
            return k;
    }
}

int schedule_known(spotd_rescue_mgr *m, int duration, spotd_rescue_outparams_t *out)
{
    RESCUE_LOG(700, "Hole duration is known : %d ms\n", duration);
    int rest = duration;
    int k = 0;
    for (;;) {
        size_t pos = choose_for(m, rest);
        int full = m->clips[m->available[pos]].duration_in_ms;
        hand_out(m, pos, std::min(rest, full), out, k++);
        if (k == SPOTD_RESCUE_MGR_MAX_CLIPS)
            return k;
        if (m->available.empty() && spotd_rescue_mgr_update(m) != 0)
            return k;
        rest -= full;
        if (rest < 1)
            return k;
    }
}

} // namespace

spotd_rescue_mgr_handle spotd_rescue_mgr_init(const char *folder)
{
    srand((unsigned)time(nullptr));
    auto *m = new spotd_rescue_mgr;
    m->folder = folder ? folder : "";
    m->clips.reserve(SPOTD_RESCUE_MGR_MAX_CLIPS);
    if (spotd_rescue_mgr_update(m) != 0) {
        RESCUE_LOG(0, "spotd_rescue_mgr_update FAILED");
        delete m;
        return nullptr;
    }
    return m;
}

void spotd_rescue_mgr_deinit(spotd_rescue_mgr_handle h) { delete h; }

int spotd_rescue_mgr_update(spotd_rescue_mgr_handle h)
{
    if (!h)
        return -1;
    DIR *dir = opendir(h->folder.c_str());
    h->available.clear();
    h->clips.clear();
    if (!dir) {
        RESCUE_LOG(0, "open dir failed for %s", h->folder.c_str());
        return -1;
    }
    while (h->clips.size() < SPOTD_RESCUE_MGR_MAX_CLIPS) {
        struct dirent *e = readdir(dir);
        if (!e)
            break;
        if (e->d_name[0] == '.')
            continue;
        Clip c;
        if (!clip_name_of(e->d_name, &c.name))
            continue;
        struct stat st;
        if (stat((h->folder + "/" + c.name + ".cfg").c_str(), &st) != 0)
            continue; /* a clip without .cfg is not listed */
        if (!read_clip(h->folder, &c))
            continue;
        h->clips.push_back(std::move(c));
    }
    closedir(dir);
    if (h->clips.empty()) {
        RESCUE_LOG(0, "Number of rescue clips = 0\n");
        return -1;
    }
    for (size_t i = 0; i < h->clips.size(); i++)
        h->available.push_back((int)i);
    /* stable: clips of equal duration keep the directory order */
    std::stable_sort(h->available.begin(), h->available.end(),
                     [h](int a, int b) { return h->clips[a].duration_in_ms < h->clips[b].duration_in_ms; });
    return 0;
}

int spotd_rescue_mgr_schedule(spotd_rescue_mgr_handle h, int duration, spotd_rescue_outparams_t *out)
{
    if (!h || !out || duration == 0 || duration < -1)
        return 0;
    /* A call that handed out the last clip ends without a rescan when it reached the limit;
     * the list is then refilled here rather than chosen from empty. */
    if (h->available.empty() && spotd_rescue_mgr_update(h) != 0)
        return 0;
    return duration == -1 ? schedule_unknown(h, out) : schedule_known(h, duration, out);
}

void spotd_rescue_mgr_set_random(spotd_rescue_mgr_handle h, spotd_rescue_random_fn fn, void *context)
{
    if (!h)
        return;
    h->random_fn = fn ? fn : default_random;
    h->random_ctx = fn ? context : nullptr;
}
