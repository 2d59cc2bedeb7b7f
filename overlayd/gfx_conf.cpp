#include "gfx_conf.h"

#include "tvo_path.h"
#include "tvo_propload.h"

#include <uthash.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct ConfEntry {
    char name[64];
    char value[GFX_CONF_MAX_VALUE + 1];
    UT_hash_handle hh;
};

ConfEntry *g_conf = nullptr;
std::mutex g_conf_lock;

bool wanted(const char *key)
{
    return strcmp(key, GFX_CONF_BUGSDIR) == 0 || strcmp(key, GFX_CONF_OUTPUT_MODE) == 0;
}

} // namespace

int properties_visitor(void *context, const char *key, const char *value)
{
    (void)context;
    if (!wanted(key))
        return 1;
    if (strlen(value) > GFX_CONF_MAX_VALUE)
        return -22;
    std::lock_guard<std::mutex> g(g_conf_lock);
    ConfEntry *e = nullptr;
    HASH_FIND_STR(g_conf, key, e);
    if (!e) {
        e = static_cast<ConfEntry *>(calloc(1, sizeof *e));
        if (!e)
            return -12;
        snprintf(e->name, sizeof e->name, "%s", key);
        HASH_ADD_STR(g_conf, name, e);
    }
    snprintf(e->value, sizeof e->value, "%s", value);
    return HASH_COUNT(g_conf) >= 2 ? 0 : 1;
}

int gfx_init_conf_file(const char *path)
{
    processProperties(path, nullptr, properties_visitor);
    return 0;
}

int gfx_init_conf(void)
{
    std::string p = tvo::path(GFX_BOARD_CONF);
    return gfx_init_conf_file(p.c_str());
}

void gfx_deinit_conf(void)
{
    std::lock_guard<std::mutex> g(g_conf_lock);
    ConfEntry *e, *tmp;
    HASH_ITER(hh, g_conf, e, tmp)
    {
        HASH_DEL(g_conf, e);
        free(e);
    }
}

int gfx_get_config_str_str(const char *name, const char **value)
{
    std::lock_guard<std::mutex> g(g_conf_lock);
    ConfEntry *e = nullptr;
    if (name)
        HASH_FIND_STR(g_conf, name, e);
    if (!e)
        return -1;
    *value = e->value;
    return 0;
}

int gfx_get_config_str_int(const char *name, int *value)
{
    (void)name;
    (void)value;
    return 0;
}

int gfx_get_config_fps(const char *name, double *fps)
{
    const char *mode = nullptr;
    *fps = 25.0;
    if (gfx_get_config_str_str(name, &mode) == 0 && (strcmp(mode, "1080i60") == 0 || strcmp(mode, "480i") == 0))
        *fps = 29.97;
    return 0;
}

double gfx_conf_fps(void)
{
    double fps;
    gfx_get_config_fps(GFX_CONF_OUTPUT_MODE, &fps);
    return fps;
}

int gfx_conf_in_bugsdir(const char *board_path)
{
    const char *bugsdir = nullptr;
    if (!board_path || gfx_get_config_str_str(GFX_CONF_BUGSDIR, &bugsdir) != 0 || !*bugsdir)
        return 0;
    char dir[PATH_MAX], file[PATH_MAX];
    if (!realpath(tvo::path(bugsdir).c_str(), dir) || !realpath(tvo::path(board_path).c_str(), file))
        return 0;
    size_t n = strlen(dir);
    if (n == 1) /* bugsdir is "/" */
        return 1;
    return strncmp(file, dir, n) == 0 && file[n] == '/';
}
