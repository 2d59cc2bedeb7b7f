#include "tvo_util.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

char *trim(char *text)
{
    while (isspace((unsigned char)*text))
        text++;
    char *end = text + strlen(text);
    while (end > text && isspace((unsigned char)end[-1]))
        end--;
    *end = '\0';
    return text;
}

int spotd_util_parse_key_value(char *text, __spotd_key_value_t *pairs, int max)
{
    int count = 0;
    if (!text)
        return 0;
    char *items = nullptr;
    for (char *item = strtok_r(text, ",", &items); item; item = strtok_r(nullptr, ",", &items)) {
        char *parts = nullptr;
        char *name = strtok_r(item, "=", &parts);
        char *value = name ? strtok_r(nullptr, "=", &parts) : nullptr;
        if (!value || count >= max)
            continue;
        pairs[count].name = trim(name);
        pairs[count].value = trim(value);
        count++;
    }
    return count;
}

int get_assetid(const char *path, char *asset_id)
{
    /* The last component as POSIX basename gives it, without touching `path`. */
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/')
        end--;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/')
        start--;
    if (end == 0) {
        strcpy(asset_id, ".");
    } else {
        if (start == end) /* the path is "/" */
            start = end - 1;
        memcpy(asset_id, path + start, end - start);
        asset_id[end - start] = '\0';
    }
    char *dot = strrchr(asset_id, '.');
    if (!dot)
        return 1;
    *dot = '\0';
    return 0;
}

namespace {
struct OutVidType {
    const char *name;
    int width;
    int height;
    int rate;
};
const OutVidType kOutVidTypes[] = {
    {"1080i50", 1920, 1080, 2500}, {"576i50", 720, 576, 2500}, {"1080i60", 1920, 1080, 2997},
    {"480i60", 720, 480, 2997},    {"720p60", 1280, 720, 5994},
};
} // namespace

int spotd_util_get_vid_params_from_outvidtype(const char *format, int *width, int *height, int *rate)
{
    if (!format)
        return -1;
    for (const OutVidType &t : kOutVidTypes) {
        if (strcmp(format, t.name) != 0)
            continue;
        if (width)
            *width = t.width;
        if (height)
            *height = t.height;
        if (rate)
            *rate = t.rate;
        return 0;
    }
    return -1;
}

int spotd_util_get_num_auddec_frames_for_duration(int frame_samples, int sample_rate, int duration_ms)
{
    if (frame_samples <= 0)
        return 0;
    /* 64-bit: at 48 kHz the sample count passes the int range after 44.7 s. */
    long long samples = (long long)duration_ms * sample_rate / 1000;
    return (int)((samples + frame_samples / 2) / frame_samples);
}

int tvo_open_regular_file(const char *path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    int e = 0;
    if (fstat(fd, &st) != 0)
        e = errno;
    else if (!S_ISREG(st.st_mode))
        e = EINVAL;
    if (e) {
        close(fd);
        errno = e;
        return -1;
    }
    /* reads of a regular file never wait; the callers' readers expect a plain descriptor */
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}
