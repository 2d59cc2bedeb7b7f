#include "tvo_fbdev.h"
#include "ti81xxfb.h"
#include "tvo_dev.h"
#include "tvo_path.h"
#include "tvo_physalloc.h"
#include "tvo_physmem.h"

#include <linux/fb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint32_t kPage = 4096;

uint64_t now_ns(clockid_t clk)
{
    struct timespec ts;
    clock_gettime(clk, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/* One display clock per process: every plane is blended onto the same output, so all
 * share its vsync. The epoch is the first registration. */
struct DisplayClock {
    std::mutex lock;
    bool started = false;
    uint64_t epoch_ns = 0;
};
/* Function-local statics: planes are registered from static constructors of programs. */
DisplayClock &display_clock()
{
    static DisplayClock c;
    return c;
}

uint64_t clock_epoch()
{
    DisplayClock &c = display_clock();
    std::lock_guard<std::mutex> g(c.lock);
    if (!c.started) {
        c.epoch_ns = now_ns(CLOCK_MONOTONIC);
        c.started = true;
    }
    return c.epoch_ns;
}

struct Model {
    std::string path;
    tvo_fbdev_config cfg{};
    std::string record_path;
    uint64_t period_num = 0; /* frame period = period_num / period_den ns */
    uint64_t period_den = 1;

    std::mutex lock;
    uint32_t phys = 0;
    uint32_t size = 0;
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    ti81xxfb_region_params region{};
    uint64_t pans = 0;
    FILE *rec = nullptr;
    std::map<unsigned long, std::pair<int, int>> failures; /* request -> (count, errno) */

    int opens = 0;
    bool unregistered = false;
};

struct Registry {
    std::mutex lock;
    std::map<std::string, Model *> models;
};

Registry &registry()
{
    static Registry r;
    return r;
}

/* Vsync index counted from the epoch at time t (ns, monotonic): the tick at or before t. */
uint64_t tick_at(const Model *m, uint64_t t)
{
    uint64_t epoch = clock_epoch();
    if (t < epoch)
        return 0;
    return (uint64_t)(((unsigned __int128)(t - epoch) * m->period_den) / m->period_num);
}

uint64_t tick_time(const Model *m, uint64_t tick)
{
    return clock_epoch() + (uint64_t)(((unsigned __int128)tick * m->period_num) / m->period_den);
}

std::string switch_path(unsigned index)
{
    char p[96];
    snprintf(p, sizeof p, TVO_FBDEV_SYSFS_ENABLED, index);
    return tvo::path(p);
}

int read_switch(unsigned index)
{
    int fd = open(switch_path(index).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char c = 0;
    ssize_t n = read(fd, &c, 1);
    close(fd);
    if (n != 1)
        return -1;
    return c == '0' ? 0 : 1;
}

void mkdirs(const std::string &dir)
{
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i == dir.size() || dir[i] == '/')
            mkdir(dir.substr(0, i).c_str(), 0755);
    }
}

/* Publishes the plane for other processes; written whole and renamed into place. */
void publish(Model *m)
{
    char path[512];
    if (!tvo_fbdev_info_path(m->cfg.index, path, sizeof path))
        return;
    std::string tmp = std::string(path) + ".tmp" + std::to_string(getpid());
    FILE *f = fopen(tmp.c_str(), "we");
    if (!f)
        return;
    fprintf(f, "phys=%u size=%u xres=%u yres=%u xres_virtual=%u yres_virtual=%u line_length=%u "
               "bits_per_pixel=%u xoffset=%u yoffset=%u pans=%llu rate=%u/%u\n",
            m->phys, m->size, m->var.xres, m->var.yres, m->var.xres_virtual, m->var.yres_virtual,
            m->fix.line_length, m->var.bits_per_pixel, m->var.xoffset, m->var.yoffset,
            (unsigned long long)m->pans, m->cfg.rate_num, m->cfg.rate_den);
    if (fclose(f) == 0)
        rename(tmp.c_str(), path);
    else
        unlink(tmp.c_str());
}

void set_geometry(Model *m, const fb_var_screeninfo &v)
{
    m->var = v;
    m->fix.line_length = v.xres_virtual * (v.bits_per_pixel / 8);
    m->fix.visual = FB_VISUAL_TRUECOLOR;
    m->fix.type = FB_TYPE_PACKED_PIXELS;
    m->fix.ypanstep = 1;
    m->fix.xpanstep = 1;
}

void default_geometry(Model *m)
{
    fb_var_screeninfo v{};
    v.xres = v.xres_virtual = TVO_FBDEV_MAX_XRES;
    v.yres = v.yres_virtual = TVO_FBDEV_MAX_YRES;
    v.bits_per_pixel = 32;
    v.transp = {24, 8, 0};
    v.red = {16, 8, 0};
    v.green = {8, 8, 0};
    v.blue = {0, 8, 0};
    set_geometry(m, v);
}

int check_var(const Model *m, const fb_var_screeninfo &v)
{
    if (v.bits_per_pixel != 16 && v.bits_per_pixel != 24 && v.bits_per_pixel != 32)
        return -EINVAL;
    if (v.xres == 0 || v.yres == 0 || v.xres > TVO_FBDEV_MAX_XRES || v.yres > TVO_FBDEV_MAX_YRES)
        return -EINVAL;
    if (v.xres_virtual < v.xres || v.yres_virtual < v.yres)
        return -EINVAL;
    if ((uint64_t)v.xoffset + v.xres > v.xres_virtual || (uint64_t)v.yoffset + v.yres > v.yres_virtual)
        return -EINVAL;
    uint64_t need = (uint64_t)v.xres_virtual * (v.bits_per_pixel / 8) * v.yres_virtual;
    if (need > m->size)
        return -EINVAL;
    return 0;
}

/* Appends the frame on air to the record: the box around its non-zero pixels. */
void record_frame(Model *m, uint64_t mono, uint64_t wall, uint64_t vsync)
{
    if (!m->rec || m->var.bits_per_pixel != 32)
        return;
    const uint32_t w = m->var.xres, h = m->var.yres;
    const uint32_t stride = m->fix.line_length;
    uint32_t start = m->phys + m->var.yoffset * stride + m->var.xoffset * 4;
    size_t span = (size_t)(h - 1) * stride + (size_t)w * 4;
    auto *base = static_cast<uint8_t *>(tvo_phys_map_once(start, span));
    if (!base)
        return;
    uint32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < h; y++) {
        const uint32_t *row = reinterpret_cast<const uint32_t *>(base + (size_t)y * stride);
        uint32_t first = w, last = 0;
        for (uint32_t x = 0; x < w; x++) {
            if (row[x]) {
                first = x;
                break;
            }
        }
        if (first == w)
            continue;
        for (uint32_t x = w; x-- > first;) {
            if (row[x]) {
                last = x;
                break;
            }
        }
        if (first < x0)
            x0 = first;
        if (last + 1 > x1)
            x1 = last + 1;
        if (y < y0)
            y0 = y;
        y1 = y + 1;
    }
    tvo_fbdev_rec_hdr hdr{};
    memcpy(hdr.magic, "FBR1", 4);
    hdr.hdr_bytes = sizeof hdr;
    hdr.mono_us = mono / 1000;
    hdr.wall_us = wall / 1000;
    hdr.vsync = vsync;
    hdr.pan = (uint32_t)m->pans;
    hdr.xres = w;
    hdr.yres = h;
    hdr.xoffset = m->var.xoffset;
    hdr.yoffset = m->var.yoffset;
    if (y0 < y1) {
        hdr.box_x = x0;
        hdr.box_y = y0;
        hdr.box_w = x1 - x0;
        hdr.box_h = y1 - y0;
    }
    hdr.enabled = read_switch(m->cfg.index) == 0 ? 0 : 1;
    fwrite(&hdr, sizeof hdr, 1, m->rec);
    for (uint32_t y = 0; y < hdr.box_h; y++)
        fwrite(base + (size_t)(hdr.box_y + y) * stride + hdr.box_x * 4, 4, hdr.box_w, m->rec);
    fflush(m->rec);
    tvo_phys_unmap(base, span);
}

Model *model_of(tvo_dev_file *f)
{
    return static_cast<Model *>(f->model);
}

int fb_open(tvo_dev_file *f)
{
    Model *m = model_of(f);
    std::lock_guard<std::mutex> g(m->lock);
    if (m->unregistered)
        return -ENODEV;
    m->opens++;
    return 0;
}

void free_model(Model *m)
{
    if (m->rec)
        fclose(m->rec);
    if (m->phys)
        tvo_phys_free(m->phys);
    char path[512];
    if (tvo_fbdev_info_path(m->cfg.index, path, sizeof path))
        unlink(path);
    delete m;
}

int fb_release(tvo_dev_file *f)
{
    Model *m = model_of(f);
    bool free_it;
    {
        std::lock_guard<std::mutex> g(m->lock);
        m->opens--;
        free_it = m->unregistered && m->opens == 0;
    }
    if (free_it)
        free_model(m);
    return 0;
}

int wait_vsync(Model *m)
{
    uint64_t now = now_ns(CLOCK_MONOTONIC);
    uint64_t next = tick_time(m, tick_at(m, now) + 1);
    struct timespec ts;
    ts.tv_sec = (time_t)(next / 1000000000ull);
    ts.tv_nsec = (long)(next % 1000000000ull);
    int rc;
    while ((rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr)) == EINTR) {
    }
    return rc ? -rc : 0;
}

/* A scripted failure of this request, as a negative errno. */
int scripted_failure(Model *m, unsigned long cmd)
{
    std::lock_guard<std::mutex> g(m->lock);
    auto it = m->failures.find(cmd);
    if (it == m->failures.end() || it->second.first <= 0)
        return 0;
    it->second.first--;
    return -it->second.second;
}

long fb_ioctl(tvo_dev_file *f, unsigned long cmd, void *arg)
{
    Model *m = model_of(f);
    if (!arg)
        return -EFAULT;
    if (int e = scripted_failure(m, cmd))
        return e;
    if (cmd == FBIO_WAITFORVSYNC) {
        uint32_t crtc;
        memcpy(&crtc, arg, sizeof crtc);
        if (crtc != 0)
            return -ENODEV;
        return wait_vsync(m);
    }
    std::lock_guard<std::mutex> g(m->lock);
    switch (cmd) {
    case FBIOGET_FSCREENINFO:
        memcpy(arg, &m->fix, sizeof m->fix);
        return 0;
    case FBIOGET_VSCREENINFO:
        memcpy(arg, &m->var, sizeof m->var);
        return 0;
    case FBIOPUT_VSCREENINFO: {
        fb_var_screeninfo v;
        memcpy(&v, arg, sizeof v);
        int rc = check_var(m, v);
        if (rc)
            return rc;
        set_geometry(m, v);
        publish(m);
        return 0;
    }
    case FBIOPAN_DISPLAY: {
        fb_var_screeninfo v;
        memcpy(&v, arg, sizeof v);
        if ((uint64_t)v.xoffset + m->var.xres > m->var.xres_virtual ||
            (uint64_t)v.yoffset + m->var.yres > m->var.yres_virtual)
            return -EINVAL;
        m->var.xoffset = v.xoffset;
        m->var.yoffset = v.yoffset;
        m->pans++;
        uint64_t mono = now_ns(CLOCK_MONOTONIC);
        record_frame(m, mono, now_ns(CLOCK_REALTIME), tick_at(m, mono) + 1);
        publish(m);
        return 0;
    }
    case TIFB_GET_PARAMS:
        memcpy(arg, &m->region, sizeof m->region);
        return 0;
    case TIFB_SET_PARAMS: {
        ti81xxfb_region_params r;
        memcpy(&r, arg, sizeof r);
        if (r.ridx != 0 || r.blendtype > TI81XXFB_BLENDING_PIXEL || r.blendalpha > 255 || r.bbalpha > 255)
            return -EINVAL;
        m->region = r;
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

void *fb_mmap(tvo_dev_file *f, size_t len, int prot, int flags, off_t off, int *err)
{
    Model *m = model_of(f);
    std::lock_guard<std::mutex> g(m->lock);
    uint64_t limit = ((uint64_t)m->size + kPage - 1) / kPage * kPage;
    if (len == 0 || off < 0 || (off % kPage) != 0 || (uint64_t)off + len > limit || !(flags & MAP_SHARED)) {
        *err = -EINVAL;
        return nullptr;
    }
    void *p = tvo_phys_map(m->phys + (uint32_t)off, len);
    if (!p)
        *err = -errno;
    return p;
}

const tvo_dev_ops kOps = {
    fb_open, fb_release, nullptr, nullptr, fb_ioctl, fb_mmap, nullptr,
};

/* Zeroes [phys, phys + len) of the simulated RAM without writing it page by page. */
void clear_phys(uint32_t phys, uint32_t len)
{
    int fd = tvo_physmem_fd();
    if (fd >= 0 && fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t)phys, (off_t)len) == 0)
        return;
    void *p = tvo_phys_map_once(phys, len);
    if (p) {
        memset(p, 0, len);
        tvo_phys_unmap(p, len);
    }
}

bool parse_rate(const char *text, unsigned *num, unsigned *den)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    unsigned long n = strtoul(text, &end, 10);
    unsigned long d = 1;
    if (*end == '/')
        d = strtoul(end + 1, &end, 10);
    if (*end || n == 0 || d == 0)
        return false;
    *num = (unsigned)n;
    *den = (unsigned)d;
    return true;
}

/* The value of `key` in a file of key=value lines ("" when missing). */
std::string file_value(const std::string &file, const char *key)
{
    FILE *f = fopen(file.c_str(), "re");
    if (!f)
        return "";
    char line[512];
    std::string value;
    size_t klen = strlen(key);
    while (fgets(line, sizeof line, f)) {
        char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (strncmp(p, key, klen) != 0 || !strchr(" \t=:", p[klen]))
            continue;
        p += klen;
        while (*p == ' ' || *p == '\t' || *p == '=' || *p == ':')
            p++;
        value.assign(p, strcspn(p, " \t\r\n#"));
    }
    fclose(f);
    return value;
}

/* The frame clock of the output in the simulated board's description (tvo_board.h). */
std::string board_display_rate()
{
    const char *conf = getenv("TVO_BOARD_CONF");
    std::string path = conf && *conf ? conf : std::string(tvo_path_root()) + "/.board/board.conf";
    if (!*tvo_path_root() && !(conf && *conf))
        return "";
    return file_value(path, "display_rate");
}

/* The output mode as the board's start-up takes it from /etc/board.conf. */
std::string board_output_mode()
{
    return file_value(tvo::path("/etc/board.conf"), "splicer_output_mode");
}

} // namespace

extern "C" char *tvo_fbdev_info_path(unsigned index, char *buf, size_t len)
{
    int n = snprintf(buf, len, "%s.fb%u", tvo_physmem_path(), index);
    return n > 0 && (size_t)n < len ? buf : nullptr;
}

extern "C" int tvo_fbdev_register(const char *path, const tvo_fbdev_config *cfg)
{
    if (!path || !cfg || cfg->rate_num == 0 || cfg->rate_den == 0 || cfg->index > 9)
        return -EINVAL;
    {
        std::lock_guard<std::mutex> g(registry().lock);
        if (registry().models.count(path))
            return -EEXIST;
    }
    auto *m = new Model;
    m->path = path;
    m->cfg = *cfg;
    m->record_path = cfg->record_path ? cfg->record_path : "";
    m->cfg.record_path = nullptr;
    m->period_num = 1000000000ull * cfg->rate_den;
    m->period_den = cfg->rate_num;
    uint32_t one = TVO_FBDEV_MAX_XRES * TVO_FBDEV_MAX_YRES * 4;
    m->size = cfg->vram_bytes ? cfg->vram_bytes : one * (cfg->index == 0 ? 3 : 2);
    if (tvo_physmem_fd() < 0) {
        int e = -errno;
        delete m;
        return e ? e : -EIO;
    }
    int rc = tvo_phys_alloc(TVO_PHYS_POOL_CMEM, m->size, kPage, &m->phys);
    if (rc) {
        delete m;
        return rc;
    }
    clear_phys(m->phys, (m->size + kPage - 1) / kPage * kPage);
    snprintf(m->fix.id, sizeof m->fix.id, "tvo-fb%u", cfg->index);
    m->fix.smem_start = m->phys;
    m->fix.smem_len = m->size;
    default_geometry(m);
    m->region.ridx = 0;
    m->region.firstregion = 1;
    m->region.lastregion = 1;
    m->region.blendalpha = 255;
    if (!m->record_path.empty()) {
        m->rec = fopen(m->record_path.c_str(), "we");
        if (!m->rec) {
            int e = -errno;
            tvo_phys_free(m->phys);
            delete m;
            return e;
        }
    }
    if (*tvo_path_root()) {
        /* the plane switch the board's kernel offers, on */
        std::string sw = switch_path(cfg->index);
        mkdirs(sw.substr(0, sw.rfind('/')));
        int fd = open(sw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!write(fd, "1\n", 2);
            close(fd);
        }
    }
    clock_epoch();
    publish(m);
    std::lock_guard<std::mutex> g(registry().lock);
    rc = tvo_dev_register(path, &kOps, m);
    if (rc) {
        free_model(m);
        return rc;
    }
    registry().models[path] = m;
    return 0;
}

extern "C" int tvo_fbdev_unregister(const char *path)
{
    Model *m;
    {
        std::lock_guard<std::mutex> g(registry().lock);
        auto it = registry().models.find(path ? path : "");
        if (it == registry().models.end())
            return -ENOENT;
        m = it->second;
        registry().models.erase(it);
        tvo_dev_unregister(path);
    }
    bool free_it;
    {
        std::lock_guard<std::mutex> g(m->lock);
        m->unregistered = true;
        free_it = m->opens == 0;
    }
    if (free_it)
        free_model(m);
    return 0;
}

extern "C" int tvo_fbdev_fail_next(const char *path, unsigned long request, int count, int err)
{
    if (err <= 0 || count < 0)
        return -EINVAL;
    std::lock_guard<std::mutex> g(registry().lock);
    auto it = registry().models.find(path ? path : "");
    if (it == registry().models.end())
        return -ENOENT;
    Model *m = it->second;
    std::lock_guard<std::mutex> mg(m->lock);
    m->failures[request] = {count, err};
    return 0;
}

extern "C" int tvo_fbdev_register_board(void)
{
    unsigned num = 25, den = 1;
    if (!parse_rate(getenv("TVO_FB_RATE"), &num, &den) && !parse_rate(board_display_rate().c_str(), &num, &den)) {
        std::string mode = board_output_mode();
        if (mode == "1080i60" || mode == "480i") {
            num = 30000;
            den = 1001;
        }
    }
    const char *rec_dir = getenv("TVO_FB_RECORD");
    int first_err = 0;
    for (unsigned i = 0; i < 3; i++) {
        char dev[16];
        snprintf(dev, sizeof dev, "/dev/fb%u", i);
        std::string rec;
        if (rec_dir && *rec_dir)
            rec = std::string(rec_dir) + "/fb" + std::to_string(i) + ".rec";
        tvo_fbdev_config cfg{};
        cfg.index = i;
        cfg.rate_num = num;
        cfg.rate_den = den;
        cfg.record_path = rec.c_str();
        int rc = tvo_fbdev_register(dev, &cfg);
        if (rc && rc != -EEXIST && !first_err)
            first_err = rc;
    }
    return first_err;
}

extern "C" int tvo_fbdev_read_info(unsigned index, tvo_fbdev_info *info)
{
    char path[512];
    if (!info || !tvo_fbdev_info_path(index, path, sizeof path))
        return -EINVAL;
    FILE *f = fopen(path, "re");
    if (!f)
        return -ENOENT;
    unsigned long long pans = 0;
    tvo_fbdev_info i{};
    int n = fscanf(f, "phys=%u size=%u xres=%u yres=%u xres_virtual=%u yres_virtual=%u line_length=%u "
                      "bits_per_pixel=%u xoffset=%u yoffset=%u pans=%llu rate=%u/%u",
                   &i.phys, &i.size, &i.xres, &i.yres, &i.xres_virtual, &i.yres_virtual, &i.line_length,
                   &i.bits_per_pixel, &i.xoffset, &i.yoffset, &pans, &i.rate_num, &i.rate_den);
    fclose(f);
    if (n != 13)
        return -EIO;
    i.pans = pans;
    i.enabled = read_switch(index);
    *info = i;
    return 0;
}

extern "C" int tvo_fbdev_read_frame(unsigned index, tvo_fbdev_info *info, uint32_t *pixels, size_t max_pixels)
{
    tvo_fbdev_info i;
    int rc = tvo_fbdev_read_info(index, &i);
    if (rc)
        return rc;
    if (info)
        *info = i;
    if (i.bits_per_pixel != 32)
        return -EINVAL;
    if ((size_t)i.xres * i.yres > max_pixels)
        return -ENOSPC;
    uint32_t start = i.phys + i.yoffset * i.line_length + i.xoffset * 4;
    size_t span = (size_t)(i.yres - 1) * i.line_length + (size_t)i.xres * 4;
    auto *base = static_cast<const uint8_t *>(tvo_phys_map_once(start, span));
    if (!base)
        return -EFAULT;
    for (uint32_t y = 0; y < i.yres; y++)
        memcpy(pixels + (size_t)y * i.xres, base + (size_t)y * i.line_length, (size_t)i.xres * 4);
    tvo_phys_unmap(const_cast<uint8_t *>(base), span);
    return 0;
}

extern "C" int tvo_fbdev_record_next(FILE *f, tvo_fbdev_frame *fr)
{
    tvo_fbdev_rec_hdr h;
    size_t n = fread(&h, 1, sizeof h, f);
    if (n == 0)
        return 0;
    if (n != sizeof h || memcmp(h.magic, "FBR1", 4) != 0 || h.hdr_bytes != sizeof h)
        return -1;
    if (h.xres > TVO_FBDEV_MAX_XRES || h.yres > TVO_FBDEV_MAX_YRES || (uint64_t)h.box_x + h.box_w > h.xres ||
        (uint64_t)h.box_y + h.box_h > h.yres)
        return -1;
    size_t need = (size_t)h.xres * h.yres;
    if (fr->capacity < need) {
        auto *p = static_cast<uint32_t *>(realloc(fr->pixels, need * 4));
        if (!p)
            return -1;
        fr->pixels = p;
        fr->capacity = need;
    }
    memset(fr->pixels, 0, need * 4);
    for (uint32_t y = 0; y < h.box_h; y++) {
        if (fread(fr->pixels + (size_t)(h.box_y + y) * h.xres + h.box_x, 4, h.box_w, f) != h.box_w)
            return -1;
    }
    fr->hdr = h;
    return 1;
}

extern "C" void tvo_fbdev_frame_release(tvo_fbdev_frame *fr)
{
    free(fr->pixels);
    fr->pixels = nullptr;
    fr->capacity = 0;
}

extern "C" int tvo_fbdev_write_png(const uint32_t *pixels, unsigned w, unsigned h, const char *png_path)
{
    if (!pixels || !w || !h || !png_path)
        return -1;
    /* ARGB words in memory are the bytes B, G, R, A: ffmpeg's "bgra". A file rather than a
     * pipe, so a failing ffmpeg cannot raise SIGPIPE in the caller. */
    std::string raw = std::string(png_path) + ".raw." + std::to_string(getpid());
    FILE *f = fopen(raw.c_str(), "we");
    if (!f)
        return -1;
    bool ok = fwrite(pixels, 4, (size_t)w * h, f) == (size_t)w * h;
    ok = fclose(f) == 0 && ok;
    char size[32];
    snprintf(size, sizeof size, "%ux%u", w, h);
    pid_t pid = ok ? fork() : -1;
    if (pid == 0) {
        int nul = open("/dev/null", O_RDWR);
        if (nul >= 0) {
            dup2(nul, 0);
            dup2(nul, 1);
            dup2(nul, 2);
        }
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra",
               "-s", size, "-i", raw.c_str(), "-frames:v", "1", png_path, (char *)nullptr);
        _exit(127);
    }
    int st = 0;
    if (pid > 0) {
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    unlink(raw.c_str());
    return pid > 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : -1;
}
