#include "cmem.h"
#include "tvo_physalloc.h"
#include "tvo_physmem.h"

#include <cstdint>
#include <map>
#include <mutex>

CMEM_AllocParams CMEM_DEFAULTPARAMS = {CMEM_HEAP, CMEM_NONCACHED, 0};

namespace {

struct Block {
    uint32_t phys;
    size_t len;
};

struct Cmem {
    std::mutex lock;
    int users = 0;
    std::map<void *, Block> blocks;
};

Cmem &cmem()
{
    static Cmem *c = new Cmem;
    return *c;
}

void release(void *p, const Block &b)
{
    tvo_phys_unregister_virt(p);
    tvo_phys_unmap(p, b.len);
    tvo_phys_free(b.phys);
}

} // namespace

extern "C" int CMEM_init(void)
{
    if (tvo_physmem_fd() < 0)
        return -1;
    Cmem &c = cmem();
    std::lock_guard<std::mutex> g(c.lock);
    c.users++;
    return 0;
}

extern "C" void *CMEM_alloc(size_t size, CMEM_AllocParams *params)
{
    const CMEM_AllocParams *p = params ? params : &CMEM_DEFAULTPARAMS;
    Cmem &c = cmem();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.users == 0 || size == 0)
        return nullptr;
    uint32_t phys = 0;
    if (tvo_phys_alloc(TVO_PHYS_POOL_CMEM, size, p->alignment, &phys) != 0)
        return nullptr;
    void *v = tvo_phys_map(phys, size);
    if (!v) {
        tvo_phys_free(phys);
        return nullptr;
    }
    tvo_phys_register_virt(v, phys, size);
    c.blocks[v] = Block{phys, size};
    return v;
}

extern "C" int CMEM_free(void *ptr, CMEM_AllocParams *)
{
    Cmem &c = cmem();
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.blocks.find(ptr);
    if (it == c.blocks.end())
        return -1;
    release(it->first, it->second);
    c.blocks.erase(it);
    return 0;
}

extern "C" unsigned long CMEM_getPhys(void *ptr)
{
    return tvo_virt_to_phys(ptr);
}

extern "C" int CMEM_exit(void)
{
    Cmem &c = cmem();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.users == 0)
        return -1;
    if (--c.users == 0) {
        for (auto &b : c.blocks)
            release(b.first, b.second);
        c.blocks.clear();
    }
    return 0;
}
