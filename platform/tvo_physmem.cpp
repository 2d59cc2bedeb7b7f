#include "tvo_physmem.h"
#include "tvo_path.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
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

extern "C" void *tvo_phys_map(uint32_t phys, size_t len)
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

extern "C" int tvo_phys_unmap(void *addr, size_t len)
{
    uintptr_t a = (uintptr_t)addr;
    uintptr_t delta = a & (page_size() - 1);
    return munmap((void *)(a - delta), len + delta);
}
