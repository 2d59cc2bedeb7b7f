#include "tvo_physmem.h"
#include "tvo_path.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
/* Built on first use: the board's devices are registered from static constructors of the
 * programs (tvo_fbdev_builtin, ...), which may run before this file's own. Never destroyed:
 * device models use it until the process ends. */
struct State {
    std::mutex lock;
    int fd = -1;
    std::string root;            /* root the descriptor was opened for */
    std::set<std::string> paths; /* every path handed out: callers keep the pointers */
};

State &state()
{
    static State *s = new State;
    return *s;
}

uintptr_t page_size()
{
    static uintptr_t ps = (uintptr_t)sysconf(_SC_PAGESIZE);
    return ps;
}

std::string backing_path()
{
    const char *root = tvo_path_root();
    if (root[0])
        return std::string(root) + "/.board/physmem";
    return "/dev/shm/tvo-physmem-" + std::to_string(getuid());
}
} // namespace

extern "C" uint32_t tvo_physmem_size(void)
{
    const char *mb = std::getenv("TVO_PHYSMEM_MB");
    unsigned long v = mb ? std::strtoul(mb, nullptr, 10) : 512;
    if (v == 0 || v > 1024)
        v = 512;
    return (uint32_t)(v << 20);
}

extern "C" const char *tvo_physmem_path(void)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.paths.insert(backing_path()).first->c_str();
}

extern "C" int tvo_physmem_fd(void)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    std::string root = tvo_path_root();
    if (s.fd >= 0 && root == s.root)
        return s.fd;
    if (s.fd >= 0) {
        close(s.fd);
        s.fd = -1;
    }
    std::string p = backing_path();
    if (root.size())
        mkdir((root + "/.board").c_str(), 0700);
    int fd = open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    off_t want = (off_t)TVO_PHYS_BASE + (off_t)tvo_physmem_size();
    struct stat st;
    /* Sparse: only touched pages take memory. Never shrink a file another process maps. */
    if (fstat(fd, &st) == 0 && st.st_size < want && ftruncate(fd, want) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    s.fd = fd;
    s.root = root;
    return s.fd;
}

extern "C" int tvo_phys_valid(uint32_t phys, size_t len)
{
    uint64_t end = (uint64_t)phys + len;
    return phys >= TVO_PHYS_BASE && end <= (uint64_t)TVO_PHYS_BASE + tvo_physmem_size() && len > 0;
}

namespace {
/* Ranges this process has mapped, for a view that asks later (tvo_phys_set_map_hook). */
struct MapRegistry {
    std::mutex lock;
    std::map<uintptr_t, std::pair<uint32_t, size_t>> ranges; /* address -> phys, len */
    void (*hook)(uint32_t, size_t) = nullptr;
};

MapRegistry &registry()
{
    static MapRegistry *r = new MapRegistry; /* used until the process ends */
    return *r;
}
} // namespace

/* Fresh mappings are slow on their first touch of each page (page tables built lazily, on this
 * machine by the hypervisor as well), some tens of microseconds a page: a frame buffer's first
 * frame would take milliseconds longer than the hardware does. RAM is there when the hardware
 * writes it, so the pages are faulted in writable, then each read once, at mapping time. */
extern "C" void tvo_phys_prefault(void *addr, size_t len)
{
    uintptr_t a = (uintptr_t)addr;
    uintptr_t start = a & ~(page_size() - 1);
    uintptr_t end = a + len;
    (void)madvise((void *)start, end - start, MADV_POPULATE_WRITE);
    volatile const uint8_t *p = (volatile const uint8_t *)start;
    uint8_t sink = 0;
    for (uintptr_t off = 0; start + off < end; off += page_size())
        sink ^= p[off];
    (void)sink;
}

extern "C" void tvo_phys_set_map_hook(void (*hook)(uint32_t phys, size_t len))
{
    MapRegistry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.hook = hook;
}

extern "C" void tvo_phys_for_each_mapping(void (*fn)(uint32_t phys, size_t len, void *ctx), void *ctx)
{
    std::vector<std::pair<uint32_t, size_t>> snapshot;
    {
        MapRegistry &r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        for (auto &e : r.ranges)
            snapshot.push_back(e.second);
    }
    for (auto &e : snapshot)
        fn(e.first, e.second, ctx);
}

extern "C" void *tvo_phys_map_once(uint32_t phys, size_t len)
{
    if (!tvo_phys_valid(phys, len)) {
        errno = EFAULT;
        return nullptr;
    }
    int fd = tvo_physmem_fd();
    if (fd < 0)
        return nullptr;
    uintptr_t delta = phys & (page_size() - 1);
    void *p = mmap(nullptr, len + delta, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)(phys - delta));
    if (p == MAP_FAILED)
        return nullptr;
    return (uint8_t *)p + delta;
}

extern "C" void *tvo_phys_map(uint32_t phys, size_t len)
{
    uint8_t *v = static_cast<uint8_t *>(tvo_phys_map_once(phys, len));
    if (!v)
        return nullptr;
    uintptr_t delta = phys & (page_size() - 1);
    void *p = v - delta;
    tvo_phys_prefault(p, len + delta);
    void (*hook)(uint32_t, size_t);
    {
        MapRegistry &r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        r.ranges[(uintptr_t)p + delta] = {phys, len};
        hook = r.hook;
    }
    if (hook)
        hook(phys, len);
    return (uint8_t *)p + delta;
}

extern "C" int tvo_phys_unmap(void *addr, size_t len)
{
    uintptr_t a = (uintptr_t)addr;
    uintptr_t delta = a & (page_size() - 1);
    {
        MapRegistry &r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        r.ranges.erase(a);
    }
    return munmap((void *)(a - delta), len + delta);
}
