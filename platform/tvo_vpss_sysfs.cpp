#include "tvo_vpss_sysfs.h"

#include "tvo_dev.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Timings {
    unsigned pclk, w, hfp, hbp, hs, h, vfp, vbp, vs, scan;
};

struct KnownMode {
    const char *name;
    const char *readback;
    Timings t;
};

/* The modes of the driver's table the board uses, with their CEA timings. */
const KnownMode kModes[] = {
    {"1080p-60", "1080p-60", {148500, 1920, 88, 148, 44, 1080, 4, 36, 5, 1}},
    {"1080p-50", "1080p-50", {148500, 1920, 528, 148, 44, 1080, 4, 36, 5, 1}},
    {"1080p-30", "1080p-30", {74250, 1920, 88, 148, 44, 1080, 4, 36, 5, 1}},
    {"1080i-60", "1080i-60", {74250, 1920, 88, 148, 44, 1080, 2, 15, 5, 0}},
    {"1080i-50", "1080i-50", {74250, 1920, 528, 148, 44, 1080, 2, 15, 5, 0}},
    {"720p-60", "720p-60", {74250, 1280, 110, 220, 40, 720, 5, 20, 5, 1}},
    {"720p-50", "720p-50", {74250, 1280, 440, 220, 40, 720, 5, 20, 5, 1}},
    {"576i-50", "720x576@50", {13500, 720, 12, 68, 64, 576, 5, 39, 5, 0}},
    {"pal", "pal", {13500, 720, 12, 68, 64, 576, 5, 39, 5, 0}},
    {"480i-60", "720x480@60", {13500, 720, 16, 58, 62, 480, 9, 30, 3, 0}},
    {"ntsc", "ntsc", {13500, 720, 16, 58, 62, 480, 9, 30, 3, 0}},
    {"1440x576i", "1440x576i@50", {27000, 1440, 24, 138, 126, 576, 5, 39, 5, 0}},
    {"1440x480i", "1440x480i@60", {27000, 1440, 38, 114, 124, 480, 9, 30, 3, 0}},
};

enum FileKind { kEnabled, kMode, kTimings, kFiles };
const char *const kFileNames[kFiles] = {"enabled", "mode", "timings"};

enum Fault { kNone, kOpen, kShortWrite, kMismatch, kNineValues, kStale };

struct FaultState {
    Fault kind = kNone;
    int left = 0; /* < 0: every use */
};

struct Display {
    int enabled = 1;
    std::string mode = "1080p-60";
    Timings t = kModes[0].t;
    FaultState fault[kFiles];
    std::string last_write[kFiles];
};

struct FileCtx {
    unsigned display;
    FileKind kind;
};

/* Built on first use: the board boot runs before this file's statics are constructed. */
struct State {
    std::mutex lock;
    Display disp[TVO_VPSS_DISPLAYS];
    FileCtx ctx[TVO_VPSS_DISPLAYS][kFiles];
};

State &state()
{
    static State *s = new State; /* never destroyed: files may be closed from atexit paths */
    return *s;
}

std::string timings_text(const Timings &t)
{
    char b[128];
    snprintf(b, sizeof b, "%u,%u/%u/%u/%u,%u/%u/%u/%u,%u\n", t.pclk, t.w, t.hfp, t.hbp, t.hs, t.h, t.vfp, t.vbp, t.vs,
             t.scan);
    return b;
}

std::string file_text(const Display &d, FileKind k)
{
    switch (k) {
    case kEnabled: return d.enabled ? "1\n" : "0\n";
    case kMode: return d.mode + "\n";
    default: return timings_text(d.t);
    }
}

/* Takes one use of the file's fault when it is of `kind`. Lock held. */
bool take_fault(FaultState &f, Fault kind)
{
    if (f.kind != kind || f.left == 0)
        return false;
    if (f.left > 0 && --f.left == 0)
        f.kind = kNone;
    return true;
}

struct OpenFile {
    std::string text; /* what a read sees, taken at open as sysfs does */
    size_t pos = 0;
};

int vpss_open(tvo_dev_file *f)
{
    auto *c = static_cast<FileCtx *>(f->model);
    std::lock_guard<std::mutex> g(state().lock);
    Display &d = state().disp[c->display];
    if (take_fault(d.fault[c->kind], kOpen))
        return -EACCES;
    auto *of = new OpenFile;
    of->text = file_text(d, c->kind);
    f->private_data = of;
    return 0;
}

int vpss_release(tvo_dev_file *f)
{
    delete static_cast<OpenFile *>(f->private_data);
    return 0;
}

ssize_t vpss_read(tvo_dev_file *f, void *buf, size_t n)
{
    auto *of = static_cast<OpenFile *>(f->private_data);
    if (of->pos == 0) {
        /* a read-back's faults apply to the read, not to an open for writing */
        auto *c = static_cast<FileCtx *>(f->model);
        std::lock_guard<std::mutex> g(state().lock);
        Display &d = state().disp[c->display];
        if (take_fault(d.fault[c->kind], kMismatch))
            of->text = "garbage\n";
        else if (c->kind == kTimings && take_fault(d.fault[c->kind], kNineValues))
            of->text = of->text.substr(0, of->text.rfind(',')) + "\n";
    }
    size_t k = std::min(n, of->text.size() - of->pos);
    memcpy(buf, of->text.data() + of->pos, k);
    of->pos += k;
    return (ssize_t)k;
}

bool parse_timings(const std::string &s, Timings *t)
{
    return sscanf(s.c_str(), "%u,%u/%u/%u/%u,%u/%u/%u/%u,%u", &t->pclk, &t->w, &t->hfp, &t->hbp, &t->hs, &t->h,
                  &t->vfp, &t->vbp, &t->vs, &t->scan) == 10;
}

ssize_t vpss_write(tvo_dev_file *f, const void *buf, size_t n)
{
    auto *c = static_cast<FileCtx *>(f->model);
    std::string v(static_cast<const char *>(buf), n);
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ' || v.back() == '\r'))
        v.pop_back();
    std::lock_guard<std::mutex> g(state().lock);
    Display &d = state().disp[c->display];
    size_t taken = n;
    if (take_fault(d.fault[c->kind], kShortWrite) && n > 0)
        taken = n - 1;
    d.last_write[c->kind] = v;
    if (take_fault(d.fault[c->kind], kStale))
        return (ssize_t)taken;
    switch (c->kind) {
    case kEnabled:
        if (v != "0" && v != "1")
            return -EINVAL;
        d.enabled = v == "1";
        break;
    case kMode: {
        const KnownMode *m = nullptr;
        for (const KnownMode &k : kModes)
            if (v == k.name)
                m = &k;
        if (!m)
            return -EINVAL;
        d.mode = m->readback;
        d.t = m->t;
        break;
    }
    default: {
        Timings t;
        if (!parse_timings(v, &t))
            return -EINVAL;
        d.t = t;
        d.mode = "custom";
        break;
    }
    }
    return (ssize_t)taken;
}

const tvo_dev_ops kOps = {vpss_open, vpss_release, vpss_read, vpss_write, nullptr, nullptr, nullptr};

std::string file_path(unsigned d, int k)
{
    return "/sys/devices/platform/vpss/display" + std::to_string(d) + "/" + kFileNames[k];
}

} // namespace

extern "C" int tvo_vpss_sysfs_register(void)
{
    std::lock_guard<std::mutex> g(state().lock);
    for (unsigned d = 0; d < TVO_VPSS_DISPLAYS; d++) {
        state().disp[d] = Display();
        for (int k = 0; k < kFiles; k++) {
            state().ctx[d][k] = FileCtx{d, (FileKind)k};
            int e = tvo_dev_register(file_path(d, k).c_str(), &kOps, &state().ctx[d][k]);
            if (e && e != -EEXIST)
                return e;
        }
    }
    return 0;
}

extern "C" int tvo_vpss_sysfs_fault(unsigned display, const char *file, const char *kind, int n)
{
    if (display >= TVO_VPSS_DISPLAYS || !file || !kind)
        return -EINVAL;
    int k = 0;
    while (k < kFiles && strcmp(file, kFileNames[k]) != 0)
        k++;
    if (k == kFiles)
        return -EINVAL;
    static const struct {
        const char *name;
        Fault f;
    } kinds[] = {{"none", kNone}, {"open", kOpen}, {"short_write", kShortWrite}, {"mismatch", kMismatch},
                 {"nine_values", kNineValues}, {"stale", kStale}};
    for (const auto &e : kinds) {
        if (strcmp(kind, e.name) == 0) {
            if (e.f == kNineValues && k != kTimings)
                return -EINVAL;
            std::lock_guard<std::mutex> g(state().lock);
            state().disp[display].fault[k] = FaultState{e.f, e.f == kNone ? 0 : n};
            return 0;
        }
    }
    return -EINVAL;
}

extern "C" int tvo_vpss_sysfs_state(unsigned display, int *enabled, char *mode, unsigned mode_len, char *timings,
                                    unsigned timings_len)
{
    if (display >= TVO_VPSS_DISPLAYS)
        return -EINVAL;
    std::lock_guard<std::mutex> g(state().lock);
    const Display &d = state().disp[display];
    if (enabled)
        *enabled = d.enabled;
    if (mode && mode_len)
        snprintf(mode, mode_len, "%s", d.mode.c_str());
    if (timings && timings_len) {
        std::string t = timings_text(d.t);
        t.pop_back();
        snprintf(timings, timings_len, "%s", t.c_str());
    }
    return 0;
}

extern "C" int tvo_vpss_sysfs_last_write(unsigned display, const char *file, char *buf, unsigned len)
{
    if (display >= TVO_VPSS_DISPLAYS || !file || !buf || !len)
        return -EINVAL;
    for (int k = 0; k < kFiles; k++) {
        if (strcmp(file, kFileNames[k]) == 0) {
            std::lock_guard<std::mutex> g(state().lock);
            snprintf(buf, len, "%s", state().disp[display].last_write[k].c_str());
            return 0;
        }
    }
    return -EINVAL;
}
