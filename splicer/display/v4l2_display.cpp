#include "v4l2_display.h"

#include "tvo_dev.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <time.h>

static const char *src_name()
{
    const char *s = strrchr(__FILE__, '/');
    return s ? s + 1 : __FILE__;
}

int v4l2_display_open(v4l2_display_handle *h)
{
    if (!h)
        return -1;
    int fd = tvo_open(V4L2_DISPLAY_DEVICE, O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "Err:%s:%s:%d:Failed to open display device\n", src_name(), __func__, __LINE__);
        h->fd = -1;
        return -1;
    }

    /* The overlay plane's global alpha is cleared so that the video shows through. */
    v4l2_format fmt;
    memset(&fmt, 0, sizeof fmt);
    fmt.type = V4L2_BUF_TYPE_VIDEO_OVERLAY;
    int rc = tvo_ioctl(fd, VIDIOC_G_FMT, &fmt);
    if (rc < 0) {
        fprintf(stderr, "Err:%s:%s:%d:%s: Get Format failed", src_name(), __func__, __LINE__, V4L2_DISPLAY_DEVICE);
        tvo_close(fd);
        h->fd = -1;
        return rc;
    }
    fmt.fmt.win.global_alpha = 0;
    rc = tvo_ioctl(fd, VIDIOC_S_FMT, &fmt);
    if (rc < 0) {
        fprintf(stderr, "Err:%s:%s:%d:%s:Set Format failed\n", src_name(), __func__, __LINE__, V4L2_DISPLAY_DEVICE);
        tvo_close(fd);
        h->fd = -1;
        return rc;
    }

    memset(&fmt, 0, sizeof fmt);
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    fmt.fmt.pix.width = (unsigned)h->width;
    fmt.fmt.pix.height = (unsigned)h->height;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    fmt.fmt.pix.field = V4L2_FIELD_INTERLACED;
    if (tvo_ioctl(fd, VIDIOC_S_FMT, &fmt) < 0) {
        perror("Set Format failed\n");
        tvo_close(fd);
        h->fd = -1;
        return -1;
    }
    memset(&fmt, 0, sizeof fmt);
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (tvo_ioctl(fd, VIDIOC_G_FMT, &fmt) < 0) {
        perror("Get Format failed\n");
        tvo_close(fd);
        h->fd = -1;
        return -2;
    }

    v4l2_requestbuffers req;
    memset(&req, 0, sizeof req);
    req.count = (unsigned)h->num_bufs;
    req.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    req.memory = V4L2_MEMORY_USERPTR;
    if (tvo_ioctl(fd, VIDIOC_REQBUFS, &req) < 0 || req.count == 0) {
        perror("Could not allocate the buffers\n");
        tvo_close(fd);
        h->fd = -1;
        return -3;
    }
    /* The device may grant fewer than asked: only the granted indices may be queued. */
    if ((int)req.count < h->num_bufs) {
        printf("OPS:%s:%s:%d:%d display buffers asked, %u granted\n", src_name(), __func__, __LINE__, h->num_bufs,
               req.count);
        h->num_bufs = (int)req.count;
    }
    h->fd = fd;
    h->index = -1;
    h->shown_ms = 0;
    return 0;
}

v4l2_display_handle *v4l2_display_init(int width, int height, int count)
{
    v4l2_display_handle *h = (v4l2_display_handle *)calloc(1, sizeof *h);
    if (!h)
        return nullptr;
    h->fd = -1;
    h->width = width;
    h->height = height;
    h->num_bufs = count;
    h->index = -1;
    if (v4l2_display_open(h) != 0) {
        free(h);
        return nullptr;
    }
    return h;
}

int v4l2_display_stream_on(v4l2_display_handle *h)
{
    if (!h)
        return -1;
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (tvo_ioctl(h->fd, VIDIOC_STREAMON, &type) < 0) {
        perror("VIDIOC_STREAMON\n");
        return -1;
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    printf("OPS:%s:%s:%d:Switching display ON at :%ld.%ld\n", src_name(), __func__, __LINE__, (long)ts.tv_sec,
           (long)ts.tv_nsec);
    return 0;
}

int v4l2_display_stream_off(v4l2_display_handle *h)
{
    if (!h)
        return -1;
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (tvo_ioctl(h->fd, VIDIOC_STREAMOFF, &type) < 0) {
        perror("STREAMOFF\n");
        return -1;
    }
    /* A fresh open gives the device back in its initial state for the next priming. */
    tvo_close(h->fd);
    h->fd = -1;
    return v4l2_display_open(h);
}

int v4l2_put_video_addr(v4l2_display_handle *h, void *address, unsigned length, int index)
{
    if (!h)
        return -1;
    v4l2_buffer buf;
    memset(&buf, 0, sizeof buf);
    buf.index = (unsigned)index;
    buf.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buf.memory = V4L2_MEMORY_USERPTR;
    buf.m.userptr = (unsigned long)address;
    buf.length = length;
    if (tvo_ioctl(h->fd, VIDIOC_QBUF, &buf) < 0) {
        int e = errno;
        fprintf(stderr, "Err:%s:%s:%d:VIDIOC_QBUF", src_name(), __func__, __LINE__);
        errno = e;
        perror("VIDIOC_QBUF");
        return -7;
    }
    return 0;
}

int v4l2_get_next_video_buffer(v4l2_display_handle *h, void **address)
{
    if (!h)
        return -1;
    v4l2_buffer buf;
    memset(&buf, 0, sizeof buf);
    buf.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buf.memory = V4L2_MEMORY_USERPTR;
    if (tvo_ioctl(h->fd, VIDIOC_DQBUF, &buf) < 0) {
        int e = errno;
        fprintf(stderr, "Err:%s:%s:%d:VIDIOC_DQBUF : %s", src_name(), __func__, __LINE__, strerror(e));
        errno = e;
        perror("VIDIOC_DQBUF\n");
        return -9;
    }
    h->index = (int)buf.index;
    h->shown_ms = (uint64_t)buf.timestamp.tv_sec * 1000 + (uint64_t)buf.timestamp.tv_usec / 1000;
    *address = (void *)buf.m.userptr;
    return 0;
}

void v4l2_display_deinit(v4l2_display_handle *h)
{
    if (!h)
        return;
    if (h->fd >= 0)
        tvo_close(h->fd);
    free(h);
}
