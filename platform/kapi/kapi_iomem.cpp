/* Memory-mapped registers of the kernel-API layer (see kapi/iomem.h). */
#include <kapi/iomem.h>
#include <kapi/mem.h>
#include <kapi/printk.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <sys/mman.h>

namespace {

struct Model {
    u32 len;
    kapi_iomem_ops ops;
    void *ctx;
};

/* A mapping made by ioremap: host addresses that no access may touch directly. */
struct Mapping {
    uintptr_t base;
    size_t len;
    u32 phys;
};

std::mutex g_m;
std::map<u32, Model> &models()
{
    static auto *m = new std::map<u32, Model>;
    return *m;
}
std::map<uintptr_t, Mapping> &mappings()
{
    static auto *m = new std::map<uintptr_t, Mapping>;
    return *m;
}

const Model *model_at_locked(u32 phys, u32 len, u32 *start)
{
    auto it = models().upper_bound(phys);
    if (it == models().begin())
        return nullptr;
    --it;
    if ((uint64_t)phys + len > (uint64_t)it->first + it->second.len)
        return nullptr;
    *start = it->first;
    return &it->second;
}

const Mapping *mapping_at_locked(uintptr_t a)
{
    auto it = mappings().upper_bound(a);
    if (it == mappings().begin())
        return nullptr;
    --it;
    return a < it->first + it->second.len ? &it->second : nullptr;
}

} // namespace

extern "C" {

int kapi_iomem_register(u32 phys, u32 len, const struct kapi_iomem_ops *ops, void *ctx)
{
    if (!ops || !len || (uint64_t)phys + len > 0x100000000ULL)
        return -EINVAL;
    std::lock_guard<std::mutex> g(g_m);
    for (auto &m : models())
        if (phys < (uint64_t)m.first + m.second.len && m.first < (uint64_t)phys + len)
            return -EBUSY;
    models()[phys] = Model{len, *ops, ctx};
    return 0;
}

void kapi_iomem_unregister(u32 phys)
{
    std::lock_guard<std::mutex> g(g_m);
    models().erase(phys);
}

void *kapi_ioremap(u32 phys, unsigned long size)
{
    if (!size)
        return nullptr;
    if (void *ram = kapi_phys_to_virt(phys)) {
        if (kapi_phys_to_virt((u32)(phys + size - 1)))
            return ram;
        return nullptr;
    }
    u32 start;
    {
        std::lock_guard<std::mutex> g(g_m);
        if (!model_at_locked(phys, (u32)size, &start))
            return nullptr;
    }
    /* Addresses of its own for the mapping: a stray plain access faults at once. */
    void *p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    std::lock_guard<std::mutex> g(g_m);
    mappings()[(uintptr_t)p] = Mapping{(uintptr_t)p, size, phys};
    return p;
}

void kapi_iounmap(volatile void *addr)
{
    std::lock_guard<std::mutex> g(g_m);
    auto it = mappings().find((uintptr_t)addr);
    if (it == mappings().end())
        return; /* the linear mapping, or nothing */
    munmap((void *)it->first, it->second.len);
    mappings().erase(it);
}

u32 kapi_readl(const volatile void *addr)
{
    kapi_iomem_ops ops;
    void *ctx;
    u32 phys;
    {
        std::lock_guard<std::mutex> g(g_m);
        const Mapping *m = mapping_at_locked((uintptr_t)addr);
        if (!m)
            return *(const volatile u32 *)addr;
        phys = m->phys + (u32)((uintptr_t)addr - m->base);
        u32 start;
        const Model *mod = model_at_locked(phys, 4, &start);
        if (!mod || !mod->ops.read32)
            return 0xffffffffu; /* nothing answers: the bus reads all ones */
        ops = mod->ops;
        ctx = mod->ctx;
    }
    return ops.read32(ctx, phys);
}

void kapi_writel(u32 value, volatile void *addr)
{
    kapi_iomem_ops ops;
    void *ctx;
    u32 phys;
    {
        std::lock_guard<std::mutex> g(g_m);
        const Mapping *m = mapping_at_locked((uintptr_t)addr);
        if (!m) {
            *(volatile u32 *)addr = value;
            return;
        }
        phys = m->phys + (u32)((uintptr_t)addr - m->base);
        u32 start;
        const Model *mod = model_at_locked(phys, 4, &start);
        if (!mod || !mod->ops.write32)
            return;
        ops = mod->ops;
        ctx = mod->ctx;
    }
    ops.write32(ctx, phys, value);
}

} /* extern "C" */
