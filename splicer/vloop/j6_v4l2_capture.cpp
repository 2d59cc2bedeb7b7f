#include "j6_v4l2_capture.h"

#include "tvo_dev.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

struct StdEntry {
    uint64_t id;
    int32_t width, height, interval_us, interlaced;
    uint32_t start_x, start_y; /* 0 / 0: none listed */
};

const StdEntry kStds[] = {
    {0x000000000000F900ull, 720, 480, 33333, 1, 122, 46},
    {0x0000000000FF06FFull, 720, 576, 40000, 1, 132, 45},
    {0x0000000010000000ull, 800, 600, 16666, 0, 0, 0},
    {0x0000000020000000ull, 800, 600, 13888, 0, 0, 0},
    {0x0000000040000000ull, 800, 600, 13333, 0, 0, 0},
    {0x0000000080000000ull, 800, 600, 11764, 0, 0, 0},
    {0x0000000100000000ull, 1024, 768, 16666, 0, 0, 0},
    {0x0000000200000000ull, 1024, 768, 14285, 0, 0, 0},
    {0x0000000400000000ull, 1024, 768, 13333, 0, 0, 0},
    {0x0000000800000000ull, 1024, 768, 11764, 0, 0, 0},
    {0x0000001000000000ull, 1280, 600, 16666, 0, 0, 0},
    {0x0000002000000000ull, 1280, 720, 16666, 0, 0, 0},
    {0x0000004000000000ull, 1280, 720, 13333, 0, 0, 0},
    {0x0000008000000000ull, 1280, 720, 11764, 0, 0, 0},
    {0x0000010000000000ull, 1280, 768, 16666, 0, 0, 0},
    {0x0000020000000000ull, 1280, 768, 13333, 0, 0, 0},
    {0x0000040000000000ull, 1280, 768, 11764, 0, 0, 0},
    {0x0000080000000000ull, 1280, 1024, 16666, 0, 0, 0},
    {0x0000100000000000ull, 1280, 1024, 13333, 0, 0, 0},
    {0x0000200000000000ull, 1280, 1024, 11764, 0, 0, 0},
    {0x0000400000000000ull, 1280, 800, 16666, 0, 0, 0},
    {0x0001000000000000ull, 1280, 720, 16666, 0, 260, 25},
    {0x0002000000000000ull, 1920, 1080, 33333, 1, 192, 36},
    {0x0004000000000000ull, 1920, 1080, 40000, 1, 192, 36},
    {0x0008000000000000ull, 720, 480, 16666, 0, 122, 46},
    {0x0010000000000000ull, 720, 576, 20000, 0, 132, 45},
    {0x0020000000000000ull, 1280, 720, 40000, 0, 260, 25},
    {0x0040000000000000ull, 1280, 720, 33333, 0, 260, 25},
    {0x0080000000000000ull, 1280, 720, 20000, 0, 260, 25},
    {0x0100000000000000ull, 1920, 1080, 40000, 0, 192, 36},
    {0x0200000000000000ull, 1920, 1080, 33333, 0, 192, 36},
    {0x0400000000000000ull, 1920, 1080, 41666, 0, 192, 36},
    {0x0800000000000000ull, 1920, 1080, 20000, 0, 192, 36},
    {0x1000000000000000ull, 1920, 1080, 16666, 0, 192, 62},
};

constexpr uint64_t kFlagBits = (1ull << 61) | (1ull << 62);

bool name_has(const char *name, const char *word)
{
    return strcasestr(name, word) != nullptr;
}

OMX_ERRORTYPE fail(int fd, OMX_ERRORTYPE e)
{
    if (fd >= 0)
        tvo_close(fd);
    return e;
}

} // namespace

OMX_ERRORTYPE j6_v4l2_capture_autodetect(uint32_t, const char *input, j6_v4l2_capture_status_t *status,
                                         uint32_t *startX, uint32_t *startY, int retries)
{
    const char *want = input ? input : "HDMI";
    if (status)
        memset(status, 0, sizeof *status);
    if (startX)
        *startX = 0;
    if (startY)
        *startY = 0;

    char dev[32];
    snprintf(dev, sizeof dev, "/dev/video%u", 0u);
    int fd = tvo_open(dev, O_RDWR);
    if (fd < 0)
        return OMX_ErrorHardware;

    int index = -1;
    for (uint32_t i = 0;; i++) {
        struct v4l2_input in;
        memset(&in, 0, sizeof in);
        in.index = i;
        if (tvo_ioctl(fd, VIDIOC_ENUMINPUT, &in) != 0)
            return fail(fd, OMX_ErrorHardware);
        if (strncmp((const char *)in.name, want, sizeof in.name) == 0) {
            index = (int)i;
            break;
        }
    }
    if (tvo_ioctl(fd, VIDIOC_S_INPUT, &index) != 0)
        return fail(fd, OMX_ErrorHardware);
    int current = -1;
    if (tvo_ioctl(fd, VIDIOC_G_INPUT, &current) != 0)
        return fail(fd, OMX_ErrorHardware);

    v4l2_std_id id = 0;
    bool found = false;
    int left = retries;
    for (;;) {
        if (tvo_ioctl(fd, VIDIOC_QUERYSTD, &id) == 0) {
            found = true;
            break;
        }
        if (retries > 0 && --left <= 0)
            break;
        usleep(100 * 1000);
    }
    if (!found || tvo_ioctl(fd, VIDIOC_S_STD, &id) != 0)
        return fail(fd, OMX_ErrorFormatNotDetected);

    id &= ~kFlagBits;
    j6_v4l2_capture_status_t st;
    memset(&st, 0, sizeof st);
    st.vifBusWidth = 16;
    for (const StdEntry &e : kStds) {
        if (e.id != id)
            continue;
        st.isVideoDetect = 1;
        st.frameWidth = e.width;
        st.frameHeight = e.height;
        st.frameInterval = e.interval_us;
        st.isInterlaced = e.interlaced;
        if (e.start_x || e.start_y) {
            if (startX)
                *startX = e.start_x;
            if (startY)
                *startY = e.start_y;
        }
        break;
    }
    if ((id == 0x000000000000F900ull || id == 0x0000000000FF06FFull) &&
        (name_has(want, "SDI") || name_has(want, "TVP5150") || name_has(want, "COMPOSITE")))
        st.vifBusWidth = 8;
    if (status)
        *status = st;
    tvo_close(fd);
    return OMX_ErrorNone;
}
