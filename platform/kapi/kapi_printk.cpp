/* printk, the kernel log and the fault points of the kernel-API layer. */
#include <kapi/control.h>
#include <kapi/printk.h>

#include "kapi_internal.h"
#include "tvo_sim_thread.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxLines = 8192;

struct Log {
    tvo::PiMutex m;
    std::deque<std::string> lines; /* each "<N>text" */
    std::string partial;           /* a line not yet ended by a line feed */
    int partial_level = KAPI_DEFAULT_MESSAGE_LOGLEVEL;
    bool has_partial = false;
    int console = -1; /* echo lines up to this level to standard error */
};

Log &klog()
{
    static Log *l = [] {
        Log *n = new Log;
        const char *c = std::getenv("TVO_KAPI_CONSOLE");
        if (c && *c)
            n->console = std::atoi(c);
        return n;
    }();
    return *l;
}

void store(Log &l, int level, const std::string &text)
{
    std::string line = "<" + std::to_string(level) + ">" + text;
    if (level <= l.console)
        fprintf(stderr, "[kernel] %s\n", line.c_str());
    l.lines.push_back(std::move(line));
    while (l.lines.size() > kMaxLines)
        l.lines.pop_front();
}

void flush_partial(Log &l)
{
    if (l.has_partial) {
        store(l, l.partial_level, l.partial);
        l.partial.clear();
        l.has_partial = false;
    }
}

struct Fault {
    int skip;
    int times;
};

tvo::PiMutex &fault_lock()
{
    static tvo::PiMutex *m = new tvo::PiMutex;
    return *m;
}

std::map<std::string, Fault> &faults()
{
    static auto *f = new std::map<std::string, Fault>;
    return *f;
}

} // namespace

void kapi_log_line(int level, const std::string &text)
{
    Log &l = klog();
    std::lock_guard<tvo::PiMutex> g(l.m);
    flush_partial(l);
    store(l, level, text);
}

extern "C" {

/* The kernel prints %p as bare hex digits; the C library adds "0x". */
static std::string kernel_format(const char *fmt)
{
    std::string out;
    for (const char *p = fmt; *p; p++) {
        if (p[0] == '%' && p[1] == '%') {
            out += "%%";
            p++;
        } else if (p[0] == '%' && p[1] == 'p') {
            out += "%lx";
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

int vprintk(const char *fmt_in, va_list args)
{
    std::string kfmt = kernel_format(fmt_in);
    const char *fmt = kfmt.c_str();
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0)
        return n;
    std::vector<char> buf((size_t)n + 1);
    vsnprintf(buf.data(), buf.size(), fmt, args);
    std::string text(buf.data(), (size_t)n);

    Log &l = klog();
    std::lock_guard<tvo::PiMutex> g(l.m);
    size_t pos = 0;
    int level = -1;
    if (text.size() >= 3 && text[0] == '<' && text[1] >= '0' && text[1] <= '7' && text[2] == '>') {
        level = text[1] - '0';
        pos = 3;
    }
    /* a message with its own level starts a new line; one without continues an open line */
    if (level >= 0 || !l.has_partial) {
        flush_partial(l);
        l.partial_level = level >= 0 ? level : KAPI_DEFAULT_MESSAGE_LOGLEVEL;
    }
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        l.partial += text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        l.has_partial = true;
        if (nl == std::string::npos)
            break;
        int lv = l.partial_level;
        flush_partial(l);
        l.partial_level = lv;
        pos = nl + 1;
    }
    return n;
}

int printk(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vprintk(fmt, ap);
    va_end(ap);
    return n;
}

int kapi_warn(int cond, const char *file, int line, const char *text)
{
    if (cond)
        printk(KERN_WARNING "WARNING: at %s:%d %s\n", file, line, text);
    return cond;
}

void kapi_bug(const char *file, int line)
{
    printk(KERN_EMERG "kernel BUG at %s:%d!\n", file, line);
    fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
    abort();
}

void kapi_dmesg_clear(void)
{
    Log &l = klog();
    std::lock_guard<tvo::PiMutex> g(l.m);
    l.lines.clear();
    l.partial.clear();
    l.has_partial = false;
}

size_t kapi_dmesg_read(char *buf, size_t len)
{
    Log &l = klog();
    std::string all;
    {
        std::lock_guard<tvo::PiMutex> g(l.m);
        for (const auto &s : l.lines)
            all += s + "\n";
        if (l.has_partial)
            all += "<" + std::to_string(l.partial_level) + ">" + l.partial + "\n";
    }
    if (buf && len) {
        size_t n = all.size() < len - 1 ? all.size() : len - 1;
        all.copy(buf, n);
        buf[n] = '\0';
    }
    return all.size();
}

int kapi_dmesg_count(const char *text)
{
    Log &l = klog();
    std::lock_guard<tvo::PiMutex> g(l.m);
    int n = 0;
    for (const auto &s : l.lines)
        n += s.find(text) != std::string::npos;
    if (l.has_partial && ("<" + std::to_string(l.partial_level) + ">" + l.partial).find(text) != std::string::npos)
        n++;
    return n;
}

void kapi_fault_inject(const char *point, int skip, int times)
{
    std::lock_guard<tvo::PiMutex> g(fault_lock());
    faults()[point] = Fault{skip < 0 ? 0 : skip, times};
}

void kapi_fault_clear(void)
{
    std::lock_guard<tvo::PiMutex> g(fault_lock());
    faults().clear();
}

int kapi_fault_hit(const char *point)
{
    std::lock_guard<tvo::PiMutex> g(fault_lock());
    auto it = faults().find(point);
    if (it == faults().end())
        return 0;
    Fault &f = it->second;
    if (f.skip > 0) {
        f.skip--;
        return 0;
    }
    if (f.times == 0)
        return 0;
    if (f.times > 0)
        f.times--;
    return 1;
}

} /* extern "C" */
