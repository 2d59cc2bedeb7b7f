#include "display_mode.h"

#include "omx_il.h"
#include "tvo_dev.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

constexpr size_t kPathMax = 127; /* each path at most 126 characters */
const char kCut[] = "\t\r\n ";

} // namespace

extern "C" int vpss_sysfs_write(const char *path, const char *value)
{
    int fd = tvo_open(path, O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "sysfs open %s failed\n", path);
        return OMX_ErrorHardware;
    }
    size_t len = strlen(value);
    ssize_t n = tvo_write(fd, value, len);
    tvo_close(fd);
    if (n != (ssize_t)len) {
        fprintf(stderr, "sysfs write %s to %s failed: %u of %u bytes written\n", value, path,
                (unsigned)(n < 0 ? 0 : n), (unsigned)len);
        return OMX_ErrorHardware;
    }

    size_t cmp_len = strcspn(value, kCut);
    fd = tvo_open(path, O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "sysfs open %s failed\n", path);
        return OMX_ErrorHardware;
    }
    char back[256];
    n = tvo_read(fd, back, sizeof back - 1);
    tvo_close(fd);
    back[n > 0 ? n : 0] = '\0';
    back[strcspn(back, kCut)] = '\0';
    if (!memchr(value, '@', cmp_len))
        if (char *at = strchr(back, '@'))
            *at = '\0';

    bool ok = n >= 0 && strncmp(back, value, cmp_len) == 0;
    /* the driver reports the standard-definition modes by their size */
    if (!ok && n >= 0)
        ok = (strncmp(value, "576i-50", 7) == 0 && strncmp(back, "720x576", 7) == 0) ||
             (strncmp(value, "480i-60", 7) == 0 && strncmp(back, "720x480", 7) == 0);
    if (!ok) {
        fprintf(stderr, "sysfs read from %s failed: wrote [%s], got [%s]\n", path, value, back);
        return OMX_ErrorStreamCorrupt;
    }
    return 0;
}

extern "C" int vpss_sysfs_read(const char *path, char *buf, size_t size)
{
    int fd = tvo_open(path, O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "sysfs open %s failed\n", path);
        return OMX_ErrorHardware;
    }
    ssize_t n = tvo_read(fd, buf, size - 1);
    tvo_close(fd);
    if (n < 0) {
        fprintf(stderr, "sysfs read from %s failed\n", path);
        return OMX_ErrorStreamCorrupt;
    }
    buf[n] = '\0';
    return 0;
}

extern "C" int j6_display_set_vpss_mode(const char *mode, unsigned display, CustomDcMode *t)
{
    memset(t, 0, sizeof *t);
    t->nSize = sizeof *t;
    t->nVersion[0] = 1;
    t->nVersion[1] = 1;

    char dir[64], enabled[kPathMax], mode_path[kPathMax], timings_path[kPathMax];
    snprintf(dir, sizeof dir, "/sys/devices/platform/vpss/display%u", display);
    snprintf(enabled, sizeof enabled, "%s/enabled", dir);
    snprintf(mode_path, sizeof mode_path, "%s/mode", dir);
    snprintf(timings_path, sizeof timings_path, "%s/timings", dir);

    vpss_sysfs_write(enabled, "0\n"); /* the next step's result is the one that counts */

    const char *name = mode;
    if (strncmp(mode, "480i-60", 7) == 0)
        name = display == 0 ? "1440x480i" : display == 2 ? "ntsc" : mode;
    else if (strncmp(mode, "576i-50", 7) == 0)
        name = display == 0 ? "1440x576i" : display == 2 ? "pal" : mode;

    int rc;
    if (strncasecmp(name, "custom:", 7) == 0)
        rc = vpss_sysfs_write(timings_path, name + 7);
    else
        rc = vpss_sysfs_write(mode_path, name);
    if (rc)
        return rc;

    char text[256];
    if ((rc = vpss_sysfs_read(timings_path, text, sizeof text)))
        return rc;
    if (sscanf(text, "%u,%u/%u/%u/%u,%u/%u/%u/%u,%u", &t->pixelClock, &t->width, &t->hFrontPorch, &t->hBackPorch,
               &t->hSyncLen, &t->height, &t->vFrontPorch, &t->vBackPorch, &t->vSyncLen, &t->scanFormat) < 10) {
        fprintf(stderr, "%s: Bad vpss timings [%s]\n", "j6_display_set_vpss_mode", text);
        return OMX_ErrorBadParameter;
    }
    return vpss_sysfs_write(enabled, "1\n");
}
