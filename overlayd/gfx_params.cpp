#include "gfx_params.h"

#include "tvo_util.h"

#include <uthash.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

const char *const kNames[GFX_NUM_PARAMS] = {
    "seq_id", "rep",     "dur",  "prio",    "layer", "x",      "y",          "w",      "h",          "frames",
    "stframe", "enframe", "path", "assetid", "durms", "cookie", "loop_durms", "liveon", "start_time",
};

struct ParamEntry {
    const char *name;
    int number;
    UT_hash_handle hh;
};

ParamEntry *g_table = nullptr;
std::mutex g_table_lock;

/* An optional sign and the leading digits; 0 for anything else. Clamped to int. */
long long decimal(const char *v)
{
    errno = 0;
    long long n = strtoll(v, nullptr, 10);
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return n;
}

int ms_to_frames(const char *v, double fps)
{
    double f = (double)decimal(v) * fps * 0.001;
    if (f >= (double)INT_MAX)
        return INT_MAX;
    if (f <= (double)INT_MIN)
        return INT_MIN;
    return (int)f;
}

bool set_text(char *dst, size_t size, const char *v, gfx_seq_params *p, int number)
{
    if (strlen(v) >= size) {
        /* never cut: a cut asset id or pattern would name another file */
        p->too_long = number + 1;
        return false;
    }
    memcpy(dst, v, strlen(v) + 1);
    return true;
}

} // namespace

int gfx_param_table_init(void)
{
    std::lock_guard<std::mutex> g(g_table_lock);
    if (g_table)
        return 0;
    for (int i = 0; i < GFX_NUM_PARAMS; i++) {
        auto *e = static_cast<ParamEntry *>(calloc(1, sizeof(ParamEntry)));
        if (!e)
            return -12;
        e->name = kNames[i];
        e->number = i;
        HASH_ADD_KEYPTR(hh, g_table, e->name, strlen(e->name), e);
    }
    return 0;
}

void gfx_param_table_free(void)
{
    std::lock_guard<std::mutex> g(g_table_lock);
    ParamEntry *e, *tmp;
    HASH_ITER(hh, g_table, e, tmp)
    {
        HASH_DEL(g_table, e);
        free(e);
    }
}

int gfx_param_lookup(const char *name)
{
    std::lock_guard<std::mutex> g(g_table_lock);
    ParamEntry *e = nullptr;
    if (name)
        HASH_FIND_STR(g_table, name, e);
    return e ? e->number : -1;
}

const char *gfx_param_name(int number)
{
    return number >= 0 && number < GFX_NUM_PARAMS ? kNames[number] : "";
}

void print_string_map(void)
{
    std::lock_guard<std::mutex> g(g_table_lock);
    for (ParamEntry *e = g_table; e; e = static_cast<ParamEntry *>(e->hh.next))
        printf("%s %d \n", e->name, e->number);
}

void gfx_seq_params_default(gfx_seq_params *p)
{
    memset(p, 0, sizeof *p);
    p->rep = p->dur = p->prio = p->layer = -1;
    p->x = p->y = p->w = p->h = -1;
    p->frames = p->stframe = p->enframe = -1;
    p->loop_dur = -1;
    p->liveon = 0;
    snprintf(p->cookie, sizeof p->cookie, "NoCookie");
}

int gfx_seq_params_apply(gfx_seq_params *p, const char *name, const char *value, double fps)
{
    int n = gfx_param_lookup(name);
    if (n < 0)
        return -1;
    p->given |= 1u << n;
    switch (n) {
    case GFX_P_SEQ_ID: set_text(p->seq_id, sizeof p->seq_id, value, p, n); break;
    case GFX_P_REP: p->rep = (int)decimal(value); break;
    case GFX_P_DUR: p->dur = (int)decimal(value); break;
    case GFX_P_PRIO: p->prio = (int)decimal(value); break;
    case GFX_P_LAYER: p->layer = (int)decimal(value); break;
    case GFX_P_X: p->x = (int)decimal(value); break;
    case GFX_P_Y: p->y = (int)decimal(value); break;
    case GFX_P_W: p->w = (int)decimal(value); break;
    case GFX_P_H: p->h = (int)decimal(value); break;
    case GFX_P_FRAMES: p->frames = (int)decimal(value); break;
    case GFX_P_STFRAME: p->stframe = (int)decimal(value); break;
    case GFX_P_ENFRAME: p->enframe = (int)decimal(value); break;
    case GFX_P_PATH: set_text(p->path, sizeof p->path, value, p, n); break;
    case GFX_P_ASSETID: set_text(p->assetid, sizeof p->assetid, value, p, n); break;
    case GFX_P_DURMS: p->dur = ms_to_frames(value, fps); break;
    case GFX_P_COOKIE: set_text(p->cookie, sizeof p->cookie, value, p, n); break;
    case GFX_P_LOOP_DURMS: p->loop_dur = ms_to_frames(value, fps); break;
    case GFX_P_LIVEON: p->liveon = (int)decimal(value); break;
    case GFX_P_START_TIME: {
        /* "%ld.%ld" of a time value: seconds, a point, microseconds */
        p->start_sec = strtol(value, nullptr, 10);
        const char *dot = strchr(value, '.');
        p->start_usec = dot ? strtol(dot + 1, nullptr, 10) : 0;
        break;
    }
    }
    return n;
}

void gfx_seq_params_override(gfx_seq_params *f, const gfx_seq_params *c)
{
    struct {
        int *dst;
        int src;
    } nums[] = {
        {&f->rep, c->rep},         {&f->dur, c->dur},       {&f->prio, c->prio},       {&f->layer, c->layer},
        {&f->x, c->x},             {&f->y, c->y},           {&f->w, c->w},             {&f->h, c->h},
        {&f->frames, c->frames},   {&f->stframe, c->stframe}, {&f->enframe, c->enframe}, {&f->loop_dur, c->loop_dur},
    };
    for (auto &n : nums) {
        if (n.src != -1)
            *n.dst = n.src;
    }
    if (c->seq_id[0])
        memcpy(f->seq_id, c->seq_id, sizeof f->seq_id);
    if (c->path[0])
        memcpy(f->path, c->path, sizeof f->path);
    if (c->assetid[0])
        memcpy(f->assetid, c->assetid, sizeof f->assetid);
    /* The command's defaults ("NoCookie", live-on 0) would always replace what meta.txt
     * says; the file's values stand unless the command names the parameter. */
    if ((c->given & (1u << GFX_P_COOKIE)) && c->cookie[0])
        memcpy(f->cookie, c->cookie, sizeof f->cookie);
    if ((c->given & (1u << GFX_P_LIVEON)) && c->liveon != -1)
        f->liveon = c->liveon;
    if (c->start_sec != 0) {
        f->start_sec = c->start_sec;
        f->start_usec = c->start_usec;
    }
    if (c->too_long && !f->too_long)
        f->too_long = c->too_long;
}

int gfx_parse_meta(const char *file, gfx_seq_params *p, double fps)
{
    /* a FIFO or a device in place of meta.txt must not hold the command loop up */
    int fd = tvo_open_regular_file(file);
    if (fd < 0)
        return -2;
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return -2;
    }
    char line[256];
    int rc = 0;
    while (fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        if (len == sizeof line - 1 && line[len - 1] != '\n' && !feof(f)) {
            rc = -22; /* a line above 254 characters */
            break;
        }
        char *t = trim(line);
        if (!*t || *t == '#')
            continue;
        __spotd_key_value_t kv[1];
        if (spotd_util_parse_key_value(t, kv, 1) < 1) {
            rc = -22;
            break;
        }
        gfx_seq_params_apply(p, kv[0].name, kv[0].value, fps);
    }
    fclose(f);
    return rc;
}

int gfx_assetid_is_safe(const char *assetid)
{
    return assetid && *assetid && !strchr(assetid, '/') && !strstr(assetid, "..");
}

int gfx_pattern_is_safe(const char *pattern)
{
    if (!pattern)
        return 0;
    int conversions = 0;
    for (const char *s = pattern; *s; s++) {
        if (*s != '%')
            continue;
        s++;
        if (*s == '%')
            continue;
        if (*s == '0')
            s++;
        int digits = 0;
        while (*s >= '0' && *s <= '9') {
            s++;
            digits++;
        }
        if (*s != 'd' || digits > 2) /* widths below 100 */
            return 0;
        conversions++;
    }
    return conversions == 1;
}

int gfx_path_is_safe(const char *path)
{
    if (!path || !*path || path[0] == '/' || strstr(path, ".."))
        return 0;
    return gfx_pattern_is_safe(path);
}

int get_cmd_fields(char *text, char **fields, int n)
{
    int count = 0;
    char *save = nullptr;
    for (char *t = strtok_r(text, "=, \t\n", &save); t && count < n; t = strtok_r(nullptr, "=, \t\n", &save))
        fields[count++] = t;
    return count;
}
