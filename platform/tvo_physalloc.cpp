#include "tvo_physalloc.h"
#include "tvo_physmem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kMaxEntries = 8192;
constexpr char kMagic[8] = {'T', 'V', 'O', 'P', 'A', 'L', 'C', '1'};

struct Header {
    char magic[8];
    uint32_t count;
    uint32_t reserved;
};

struct Entry {
    uint32_t phys;
    uint32_t len;
    int32_t pid;
    uint32_t pool;
    uint64_t start_time; /* of the owner process, so a reused pid is not taken for it */
};

/* Start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat);
 * 0 when the process does not exist. */
uint64_t proc_start_time(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "re");
    if (!f)
        return 0;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char *p = strrchr(buf, ')'); /* the command name may hold blanks */
    if (!p)
        return 0;
    unsigned long long v = 0;
    /* after ")": field 3 (state) ... field 22 (starttime) */
    int field = 2;
    for (p++; *p && field < 22; p++) {
        if (*p == ' ') {
            field++;
            if (field == 22)
                v = strtoull(p + 1, nullptr, 10);
        }
    }
    return v;
}

uint64_t self_start_time()
{
    static uint64_t t = 0;
    static pid_t for_pid = 0;
    if (for_pid != getpid()) { /* a forked child has a start time of its own */
        t = proc_start_time(getpid());
        for_pid = getpid();
    }
    return t;
}

bool owner_alive(const Entry &e)
{
    if (e.pid == getpid())
        return true;
    uint64_t st = proc_start_time(e.pid);
    return st != 0 && st == e.start_time;
}

/* The allocation table, opened and locked for one operation. A fresh open file
 * description per operation makes the lock exclude threads of this process too. */
class Table {
public:
    Table()
    {
        if (tvo_physmem_fd() < 0) { /* creates the board folder and the memory file */
            err_ = -errno;
            return;
        }
        std::string path = std::string(tvo_physmem_path()) + ".alloc";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            err_ = -errno;
            return;
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                err_ = -errno;
                return;
            }
        }
        Header h;
        if (pread(fd_, &h, sizeof h, 0) == (ssize_t)sizeof h && memcmp(h.magic, kMagic, 8) == 0 &&
            h.count <= kMaxEntries) {
            entries_.resize(h.count);
            ssize_t want = (ssize_t)(h.count * sizeof(Entry));
            if (h.count && pread(fd_, entries_.data(), (size_t)want, sizeof h) != want)
                entries_.clear();
        }
        /* forget the blocks of processes that have ended */
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry &e) { return !owner_alive(e); }),
                       entries_.end());
    }
    ~Table()
    {
        if (fd_ >= 0)
            close(fd_); /* drops the lock */
    }
    int error() const { return err_; }
    std::vector<Entry> &entries() { return entries_; }
    int save()
    {
        Header h;
        memcpy(h.magic, kMagic, 8);
        h.count = (uint32_t)entries_.size();
        h.reserved = 0;
        if (pwrite(fd_, &h, sizeof h, 0) != (ssize_t)sizeof h)
            return -EIO;
        ssize_t want = (ssize_t)(entries_.size() * sizeof(Entry));
        if (want && pwrite(fd_, entries_.data(), (size_t)want, sizeof h) != want)
            return -EIO;
        return 0;
    }

private:
    int fd_ = -1;
    int err_ = 0;
    std::vector<Entry> entries_;
};

struct VirtMap {
    size_t len;
    uint32_t phys;
};

std::mutex &virt_lock()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

std::map<uintptr_t, VirtMap> &virt_maps()
{
    static auto *m = new std::map<uintptr_t, VirtMap>;
    return *m;
}

} // namespace

extern "C" int tvo_phys_pool_range(int pool, uint32_t *start, uint32_t *len)
{
    uint32_t size = tvo_physmem_size();
    uint32_t kernel = std::max<uint32_t>(size / 8, 16u << 20);
    kernel = std::min(kernel, size / 2);
    switch (pool) {
    case TVO_PHYS_POOL_KERNEL:
        *start = TVO_PHYS_BASE;
        *len = kernel;
        return 0;
    case TVO_PHYS_POOL_CMEM:
        *start = TVO_PHYS_BASE + kernel;
        *len = size - kernel;
        return 0;
    default:
        return -EINVAL;
    }
}

extern "C" int tvo_phys_alloc(int pool, size_t len, size_t align, uint32_t *phys)
{
    uint32_t pstart, plen;
    if (!phys || len == 0 || tvo_phys_pool_range(pool, &pstart, &plen) != 0)
        return -EINVAL;
    if (align == 0)
        align = kPage;
    if (align & (align - 1))
        return -EINVAL;
    align = std::max<size_t>(align, kPage);
    if (len > plen || align > plen)
        return -ENOMEM;
    uint64_t want = ((uint64_t)len + kPage - 1) & ~(uint64_t)(kPage - 1);

    Table t;
    if (t.error())
        return t.error();
    if (t.entries().size() >= kMaxEntries)
        return -ENOMEM;
    std::vector<Entry> used;
    for (const Entry &e : t.entries())
        if (e.pool == (uint32_t)pool)
            used.push_back(e);
    std::sort(used.begin(), used.end(), [](const Entry &a, const Entry &b) { return a.phys < b.phys; });

    uint64_t end = (uint64_t)pstart + plen;
    uint64_t cand = ((uint64_t)pstart + align - 1) & ~(uint64_t)(align - 1);
    for (const Entry &e : used) {
        if (cand + want <= e.phys)
            break;
        uint64_t after = (uint64_t)e.phys + e.len;
        if (after > cand)
            cand = (after + align - 1) & ~(uint64_t)(align - 1);
    }
    if (cand + want > end)
        return -ENOMEM;

    Entry ne{(uint32_t)cand, (uint32_t)want, (int32_t)getpid(), (uint32_t)pool, self_start_time()};
    t.entries().push_back(ne);
    int rc = t.save();
    if (rc)
        return rc;
    *phys = (uint32_t)cand;
    return 0;
}

extern "C" int tvo_phys_free(uint32_t phys)
{
    Table t;
    if (t.error())
        return t.error();
    auto &v = t.entries();
    auto it = std::find_if(v.begin(), v.end(), [&](const Entry &e) { return e.phys == phys && e.pid == getpid(); });
    if (it == v.end())
        return -EINVAL;
    v.erase(it);
    return t.save();
}

extern "C" size_t tvo_phys_block_len(uint32_t phys)
{
    Table t;
    if (t.error())
        return 0;
    for (const Entry &e : t.entries())
        if (e.phys == phys)
            return e.len;
    return 0;
}

extern "C" int tvo_phys_register_virt(void *virt, uint32_t phys, size_t len)
{
    if (!virt || len == 0)
        return -EINVAL;
    std::lock_guard<std::mutex> g(virt_lock());
    virt_maps()[(uintptr_t)virt] = VirtMap{len, phys};
    return 0;
}

extern "C" int tvo_phys_unregister_virt(void *virt)
{
    std::lock_guard<std::mutex> g(virt_lock());
    return virt_maps().erase((uintptr_t)virt) ? 0 : -ENOENT;
}

extern "C" uint32_t tvo_virt_to_phys(const void *virt)
{
    uintptr_t a = (uintptr_t)virt;
    std::lock_guard<std::mutex> g(virt_lock());
    auto &m = virt_maps();
    auto it = m.upper_bound(a);
    if (it == m.begin())
        return 0;
    --it;
    if (a - it->first >= it->second.len)
        return 0;
    return it->second.phys + (uint32_t)(a - it->first);
}
