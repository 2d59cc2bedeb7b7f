#include "gfx_fb.h"

#include "dmaxfer_client.h"
#include "gfx_conf.h"
#include "tvo_dev.h"
#include "tvo_log.h"
#include "tvo_neon.h"
#include "tvo_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#define CAT_FB "com.telvo.rova.ops.overlayd.fb"

namespace {

/* Offset of the region-parameter word that selects per-pixel alpha blending. */
constexpr size_t kRegionBlendOffset = 32;
constexpr uint32_t kRegionBlendPixel = 3;

bool layer_open(const gfx_fb *fb, int layer)
{
    return fb && layer >= 0 && layer < fb->num_layers && fb->layers[layer].fd >= 0;
}

std::string switch_path(int layer)
{
    char p[96];
    snprintf(p, sizeof p, GFX_FB_SYSFS_ENABLED, layer);
    return p;
}

/* Writes the text with its terminating NUL, as the board's sysfs switches take it. */
int sysfs_write(const std::string &path, const char *text)
{
    int fd = open(tvo::path(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("Failed to open %s for writing\n", path.c_str());
        TVO_LOG(CAT_FB, LOG4C_PRIORITY_ERROR, "Failed to open %s for writing\n", path.c_str());
        return -1;
    }
    size_t n = strlen(text) + 1;
    int rc = write(fd, text, n) == (ssize_t)n ? 0 : -1;
    close(fd);
    if (rc) {
        printf("Failed to write sysfs variable %s to %s\n", path.c_str(), text);
        TVO_LOG(CAT_FB, LOG4C_PRIORITY_ERROR, "Failed to write sysfs variable %s to %s\n", path.c_str(), text);
    }
    return rc;
}

void close_layer(gfx_fb_layer *l)
{
    if (l->map)
        tvo_munmap(l->map, l->map_len);
    if (l->fd >= 0)
        tvo_close(l->fd);
    l->map = nullptr;
    l->fd = -1;
}

/* Opens and configures one layer. 0 or the failing call's result. */
int openfb(gfx_fb_layer *l, int width, int height)
{
    int fd = tvo_open(l->dev, O_RDWR);
    if (fd < 0) /* descriptor 0 is a valid descriptor */
        return -1;
    l->fd = fd;
    int rc;
    if ((rc = tvo_ioctl(fd, FBIOGET_FSCREENINFO, &l->fix)) != 0)
        goto fail;
    if ((rc = tvo_ioctl(fd, FBIOGET_VSCREENINFO, &l->var)) != 0) {
        perror("Error reading variable information.\n");
        TVO_LOG(CAT_FB, LOG4C_PRIORITY_ERROR, "Error reading variable information.\n");
        goto fail;
    }
    if ((rc = tvo_ioctl(fd, TIFB_GET_PARAMS, &l->region)) != 0)
        goto fail;

    l->var.xres = (uint32_t)width;
    l->var.yres = (uint32_t)height;
    l->var.xres_virtual = (uint32_t)width;
    l->var.yres_virtual = (uint32_t)height * 2;
    l->var.xoffset = 0;
    l->var.yoffset = 0;
    l->var.bits_per_pixel = 32;
    l->var.transp = {24, 8, 0};
    l->var.red = {16, 8, 0};
    l->var.green = {8, 8, 0};
    l->var.blue = {0, 8, 0};
    if ((rc = tvo_ioctl(fd, FBIOPUT_VSCREENINFO, &l->var)) != 0)
        goto fail;
    if ((rc = tvo_ioctl(fd, FBIOGET_FSCREENINFO, &l->fix)) != 0 || (rc = tvo_ioctl(fd, FBIOGET_VSCREENINFO, &l->var)) != 0 ||
        (rc = tvo_ioctl(fd, TIFB_GET_PARAMS, &l->region)) != 0)
        goto fail;
    memcpy(reinterpret_cast<uint8_t *>(&l->region) + kRegionBlendOffset, &kRegionBlendPixel, 4);
    if ((rc = tvo_ioctl(fd, TIFB_SET_PARAMS, &l->region)) != 0)
        goto fail;

    l->buf_size = (size_t)l->fix.line_length * (size_t)height;
    l->map_len = l->buf_size * (size_t)l->nbufs;
    {
        void *m = tvo_mmap(nullptr, l->map_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) {
            rc = -1;
            goto fail;
        }
        l->map = static_cast<uint8_t *>(m);
    }
    l->buf_virt[0] = l->map;
    l->buf_virt[1] = l->map + l->buf_size;
    l->buf_phys[0] = (uint32_t)l->fix.smem_start;
    l->buf_phys[1] = (uint32_t)(l->fix.smem_start + l->buf_size);
    memset_vstm_pld_256(l->buf_virt[0], 0, l->buf_size * 2);
    l->back_virt = l->buf_virt[0];
    l->back_phys = l->buf_phys[0];
    l->width = width;
    l->height = height;
    return 0;
fail:
    close_layer(l);
    return rc ? rc : -1;
}

void close_all(gfx_fb *fb)
{
    for (auto &l : fb->layers)
        close_layer(&l);
}

int open_all_fbs(gfx_fb *fb, int width, int height)
{
    for (int i = 0; i < fb->num_layers; i++) {
        gfx_fb_layer *l = &fb->layers[i];
        int rc = openfb(l, width, height);
        if (rc) {
            TVO_LOG(CAT_FB, LOG4C_PRIORITY_ERROR, "Failed to open %s\n", l->dev);
            close_all(fb);
            return rc;
        }
        /* off and on again, so the plane takes the new settings */
        std::string sw = switch_path(i);
        TVO_LOG(CAT_FB, LOG4C_PRIORITY_INFO, "Disabling %s\n", sw.c_str());
        sysfs_write(sw, "0");
        usleep(40 * 1000);
        TVO_LOG(CAT_FB, LOG4C_PRIORITY_INFO, "Enabling %s\n", sw.c_str());
        sysfs_write(sw, "1");
    }
    return 0;
}

void blit(gfx_fb_layer *l, const gfx_surface *s, int x, int y)
{
    if (x < 0 || y < 0 || x >= l->width || y >= l->height || s->width <= 0 || s->height <= 0)
        return;
    int rows = y + s->height < l->height ? s->height : l->height - y;
    int cols = x + s->width < l->width ? s->width : l->width - x;
    auto *dst = reinterpret_cast<uint32_t *>(l->back_virt);
    for (int i = 0; i < rows; i++)
        memcpy_neon(dst + (size_t)l->width * (size_t)(y + i) + x, s->pixels + (size_t)s->pitch * i, (size_t)cols * 4);
}

int update_layer_state(gfx_fb *fb, int layer, char val)
{
    std::string sw = switch_path(layer);
    TVO_LOG(CAT_FB, LOG4C_PRIORITY_INFO, "updating layer[%s] state to [%c]\n", sw.c_str(), val);
    pthread_mutex_lock(&fb->mutex);
    int rc = 0;
    int fd = open(tvo::path(sw).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        TVO_LOG(CAT_FB, LOG4C_PRIORITY_ERROR, "file open failed : %s\n", sw.c_str());
        rc = 1;
    } else {
        if (write(fd, &val, 1) != 1) {
            TVO_LOG(CAT_FB, LOG4C_PRIORITY_ERROR, "file write failed : %s. val : %c\n", sw.c_str(), val);
            rc = -1;
        }
        if (close(fd) != 0) {
            TVO_LOG(CAT_FB, LOG4C_PRIORITY_ERROR, "file close failed : %s\n", sw.c_str());
            rc = -1;
        }
    }
    pthread_mutex_unlock(&fb->mutex);
    return rc;
}

} // namespace

void gfx_fb_mode_geometry(const char *mode, int *num_layers, int *width, int *height)
{
    *num_layers = 2;
    *width = 1920;
    *height = 1080;
    if (mode && strcmp(mode, "576i") == 0) {
        *num_layers = 3;
        *width = 720;
        *height = 576;
    } else if (mode && strcmp(mode, "480i") == 0) {
        *width = 720;
        *height = 480;
    }
}

int gfx_fb_create(gfx_fb **layers, int argc, char **argv)
{
    (void)argc;
    (void)argv;
    auto *fb = static_cast<gfx_fb *>(calloc(1, sizeof(gfx_fb)));
    if (!fb)
        return -1;
    const char *mode = "";
    gfx_get_config_str_str(GFX_CONF_OUTPUT_MODE, &mode);
    snprintf(fb->mode, sizeof fb->mode, "%s", mode);
    int width, height;
    gfx_fb_mode_geometry(fb->mode, &fb->num_layers, &width, &height);
    for (int i = 0; i < GFX_MAX_LAYERS; i++) {
        snprintf(fb->layers[i].dev, sizeof fb->layers[i].dev, "/dev/fb%d", i);
        fb->layers[i].nbufs = i == 0 ? 3 : 2;
        fb->layers[i].fd = -1;
    }
    fb->dma_fd = -1;
    if (open_all_fbs(fb, width, height) != 0) {
        free(fb);
        return -1;
    }
    gfx_fb_layer *l0 = &fb->layers[0];
    fb->clear_virt = l0->map + 2 * l0->buf_size;
    fb->clear_phys = (uint32_t)(l0->fix.smem_start + 2 * l0->buf_size);
    memset_vstm_pld_256(fb->clear_virt, 0, l0->buf_size);

    fb->dma_fd = dmaxfer_init();
    if (fb->dma_fd < 0) {
        TVO_LOG(CAT_FB, LOG4C_PRIORITY_ERROR, "ERROR: Failed to open device %s\n", DMAXFER_DEVICE);
        close_all(fb);
        free(fb);
        return -1;
    }
    pthread_mutex_init(&fb->mutex, nullptr);
    *layers = fb;
    gfx_fb_clearscreen(fb);
    return 0;
}

void gfx_fb_destroy(gfx_fb *fb)
{
    if (!fb)
        return;
    if (fb->dma_fd >= 0 && dmaxfer_exit(fb->dma_fd) != 0)
        TVO_LOG(CAT_FB, LOG4C_PRIORITY_ERROR, "ERROR: Failed to close device %s\n", DMAXFER_DEVICE);
    close_all(fb);
    pthread_mutex_destroy(&fb->mutex);
    free(fb);
}

int gfx_fb_create_surface(gfx_fb *fb, gfx_surface **surface, const uint32_t *pixels, int width, int height, int pitch,
                          int fheight)
{
    (void)fb;
    *surface = nullptr;
    if (!pixels)
        return -22;
    auto *s = static_cast<gfx_surface *>(calloc(1, sizeof(gfx_surface)));
    if (!s) {
        TVO_LOG("com.telvo.rova.overlayd.fb", LOG4C_PRIORITY_ERROR, "Error creating surface \n");
        return -12;
    }
    s->pixels = pixels;
    s->width = width;
    s->height = height;
    s->pitch = pitch;
    s->fheight = fheight;
    *surface = s;
    return 0;
}

void gfx_fb_destroy_surface(gfx_fb *fb, gfx_surface *surface)
{
    (void)fb;
    free(surface);
}

int gfx_fb_blit_surface(gfx_fb *fb, const gfx_surface *surface, int x, int y, int layer)
{
    if (!layer_open(fb, layer) || !surface)
        return -22;
    blit(&fb->layers[layer], surface, x, y);
    return 0;
}

int gfx_fb_clearscreen_dmaxfer_layer(gfx_fb *fb, int layer)
{
    if (!layer_open(fb, layer))
        return -22;
    gfx_fb_layer *l = &fb->layers[layer];
    dmaxfer_copy_params p{};
    p.acnt = (uint32_t)l->width * 4;
    p.src_bidx = 0;
    p.dst_bidx = 0;
    p.bcnt = (uint32_t)l->height;
    /* informational words of the record: 32 bits, so only the low half of our addresses */
    p.src_vaddr = (uint32_t)(uintptr_t)fb->clear_virt;
    p.dst_vaddr = (uint32_t)(uintptr_t)l->back_virt;
    p.src = fb->clear_phys;
    p.dst = l->back_phys;
    if (dmaxfer_trigger_dma(fb->dma_fd, &p) != 0)
        TVO_LOG(CAT_FB, LOG4C_PRIORITY_ERROR, "gfx_fb_clearscreen_dmaxfer_layer FAILED for buffer : %d\n", layer);
    return 0;
}

int gfx_fblayers_clearscreen_dmaxfer(gfx_fb *fb, const int *flags)
{
    for (int i = 0; i < fb->num_layers; i++) {
        if (flags[i] == 1)
            gfx_fb_clearscreen_dmaxfer_layer(fb, i);
    }
    return 0;
}

int gfx_fb_clearscreen_dmaxfer(gfx_fb *fb)
{
    for (int i = 0; i < fb->num_layers; i++)
        gfx_fb_clearscreen_dmaxfer_layer(fb, i);
    return 0;
}

int gfx_fb_flip_layer(gfx_fb *fb, int layer)
{
    if (!layer_open(fb, layer))
        return -22;
    gfx_fb_layer *l = &fb->layers[layer];
    pthread_mutex_lock(&fb->mutex);
    bool back0 = l->back_virt == l->buf_virt[0];
    l->var.xoffset = 0;
    l->var.yoffset = back0 ? 0 : (uint32_t)l->height;
    if (tvo_ioctl(l->fd, FBIOPAN_DISPLAY, &l->var) != 0)
        TVO_LOG(CAT_FB, LOG4C_PRIORITY_ERROR, "Error panning : %d\n", errno);
    int next = back0 ? 1 : 0;
    l->back_virt = l->buf_virt[next];
    l->back_phys = l->buf_phys[next];
    pthread_mutex_unlock(&fb->mutex);
    return 0;
}

int gfx_fblayers_flip(gfx_fb *fb, const int *flags)
{
    for (int i = 0; i < fb->num_layers; i++) {
        if (flags[i] == 1)
            gfx_fb_flip_layer(fb, i);
    }
    return 0;
}

int gfx_fb_flip(gfx_fb *fb)
{
    for (int i = 0; i < fb->num_layers; i++)
        gfx_fb_flip_layer(fb, i);
    return 0;
}

int gfx_fb_waitforvsync(gfx_fb *fb)
{
    if (!layer_open(fb, 0))
        return -1;
    uint32_t arg = 0;
    return tvo_ioctl(fb->layers[0].fd, FBIO_WAITFORVSYNC, &arg) == 0 ? 0 : -1;
}

int gfx_fb_clearscreen(gfx_fb *fb)
{
    for (int i = 0; i < fb->num_layers; i++) {
        gfx_fb_layer *l = &fb->layers[i];
        if (l->fd >= 0)
            memset_vstm_pld_256(l->back_virt, 0, (size_t)l->width * (size_t)l->height * 4);
    }
    return 0;
}

int gfx_fb_clearrect(gfx_fb *fb, int x, int y, int width, int height, int layer)
{
    if (!layer_open(fb, layer))
        return -22;
    gfx_fb_layer *l = &fb->layers[layer];
    if (x < 0 || y < 0 || x >= l->width || y >= l->height || width <= 0 || height <= 0)
        return 0;
    if (x + width > l->width)
        width = l->width - x;
    if (y + height > l->height)
        height = l->height - y;
    for (int b = 0; b < 2; b++) {
        auto *base = reinterpret_cast<uint32_t *>(l->buf_virt[b]);
        for (int i = 0; i < height; i++)
            memset(base + (size_t)l->width * (size_t)(y + i) + x, 0, (size_t)width * 4);
    }
    return 0;
}

int gfx_fb_enable_layer(gfx_fb *fb, int layer)
{
    if (!layer_open(fb, layer))
        return 1;
    return update_layer_state(fb, layer, '1');
}

int gfx_fb_disable_layer(gfx_fb *fb, int layer)
{
    if (!layer_open(fb, layer))
        return 1;
    return update_layer_state(fb, layer, '0');
}
