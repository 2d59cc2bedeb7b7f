#include "gfx_state.h"

#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_path.h"
#include "tvo_relay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#define CAT_OPS_MAIN "com.telvo.rova.ops.overlayd.main"

namespace {

int default_clock(struct timeval *now)
{
    return gettimeofday(now, nullptr);
}

gfx_relay_clock_fn g_clock = default_clock;

int remove_entry(const char *path, const struct stat *, int, struct FTW *ftw)
{
    if (ftw->level == 0) /* the folder itself stays */
        return 0;
    return remove(path) == 0 ? 0 : errno;
}

bool ends_with_kind(const char *name, const char *kind)
{
    size_t n = strlen(name), k = strlen(kind);
    return n > k + 1 && name[n - k - 1] == '.' && strcmp(name + n - k, kind) == 0;
}

} // namespace

int gfx_state_cleanUp(void)
{
    std::string dir = tvo::path(GFX_STATE_DIR);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        int e = errno;
        if (e != ENOENT) {
            TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "stat failed : [errno:%d] %s", e, GFX_STATE_DIR);
            return e;
        }
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_INFO, "Creating directory : %s\n", GFX_STATE_DIR);
        if (mkdir(dir.c_str(), 0700) != 0) {
            e = errno;
            TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "Creating directory failed : [errno:%d] %s\n", e,
                    GFX_STATE_DIR);
            return e;
        }
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "Not a directory : %s\n", GFX_STATE_DIR);
        return -1;
    }
    TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_INFO, "Cleaning up dir : %s\n", GFX_STATE_DIR);
    int rc = nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (rc != 0) {
        int e = rc > 0 ? rc : errno;
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "Directory cleanUp failed : [errno:%d] %s\n", e, GFX_STATE_DIR);
        return e;
    }
    return 0;
}

int gfx_state_add(const char *name, const char *kind, const char *text)
{
    char path[255];
    int n = snprintf(path, sizeof path, "%s/%s.%s", GFX_STATE_DIR, name, kind);
    if (n < 0 || (size_t)n >= sizeof path) {
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "Status file generation failed : [errno:%d] %s\n", ENAMETOOLONG,
                GFX_STATE_DIR);
        return ENAMETOOLONG;
    }
    TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_INFO, "Generating status file %s\n", path);
    FILE *f = fopen(tvo::path(path).c_str(), "we");
    int e = 0;
    if (!f) {
        e = errno;
    } else {
        if (fprintf(f, "%s\n", text ? text : "") < 0)
            e = errno ? errno : EIO;
        if (fclose(f) != 0 && !e)
            e = errno;
    }
    if (e)
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "Status file generation failed : [errno:%d] %s\n", e, path);
    return e;
}

int gfx_state_remove(const char *kind)
{
    TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_INFO, "Removing status file %s/*.%s\n", GFX_STATE_DIR, kind);
    std::string dir = tvo::path(GFX_STATE_DIR);
    DIR *d = opendir(dir.c_str());
    if (!d) {
        int e = errno;
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "Status file cleanup failed : [errno:%d] %s\n", e, GFX_STATE_DIR);
        return e;
    }
    int e = 0;
    while (struct dirent *de = readdir(d)) {
        if (!ends_with_kind(de->d_name, kind))
            continue;
        std::string p = dir + "/" + de->d_name;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (unlink(p.c_str()) != 0 && !e)
            e = errno;
    }
    closedir(d);
    if (e)
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "Status file cleanup failed : [errno:%d] %s\n", e, GFX_STATE_DIR);
    return e;
}

int gfx_relayInit(gfx_relay_state *s)
{
    s->state = 10000;
    s->timeout_state = 5000;
    s->msecs_valid = 480;
    s->min_interval_ms = 160;
    s->last.tv_sec = 0;
    s->last.tv_usec = 0;
    return 0;
}

int relaySendMsg(const char *queue, const char *text)
{
    int q = open_queue(queue);
    if (q < 0)
        return 0;
    char buf[TVO_TEXTQ_MSG_SIZE];
    snprintf(buf, sizeof buf, "%s", text);
    int sent = send_message(q, buf) == 0;
    close_queue(q);
    return sent ? 1 : 0;
}

int gfx_relayKeepalivePlayState(gfx_relay_state *s)
{
    if (!s)
        return 1;
    struct timeval now;
    g_clock(&now);
    long long ms = ((long long)now.tv_sec - s->last.tv_sec) * 1000 + ((long long)now.tv_usec - s->last.tv_usec) / 1000;
    bool first = s->last.tv_sec == 0 && s->last.tv_usec == 0;
    if (!first && ms <= s->min_interval_ms)
        return 0;
    s->last = now;
    char text[TVO_TEXTQ_MSG_SIZE];
    relay_format_keepalive(text, sizeof text, "overlayd", s->msecs_valid, s->state, s->timeout_state);
    relaySendMsg(RELAY_KEEPALIVE_QUEUE, text);
    return 0;
}

void gfx_relay_set_clock(gfx_relay_clock_fn fn)
{
    g_clock = fn ? fn : default_clock;
}
