/* Kernel memory of the kernel-API layer (see kapi/mem.h). */
#include <kapi/control.h>
#include <kapi/mem.h>
#include <kapi/printk.h>

#include "tvo_physalloc.h"
#include "tvo_physmem.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

/* The kernel's linear mapping of the RAM of one board root. Mappings of earlier roots
 * stay, so kernel pointers handed out before a root change stay valid. */
struct Window {
    std::string path;
    uint8_t *base;
    uint32_t size;
};

struct Mem {
    std::mutex m;
    std::vector<Window> windows;
    std::map<const void *, uint32_t> dma_blocks; /* kernel address -> physical start */
};

Mem &mem()
{
    static Mem *m = new Mem;
    return *m;
}

uint8_t *map_window(int fd, uint32_t size)
{
    /* Place it so that the low 32 bits of a kernel address are PAGE_OFFSET + the offset
     * in the RAM, as on the board. */
    for (uint64_t k = 0x40; k < 0x7000; k += 0x17) {
        void *want = (void *)((k << 32) | PAGE_OFFSET);
        void *p = mmap(want, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, TVO_PHYS_BASE);
        if (p == want)
            return (uint8_t *)p;
        if (p != MAP_FAILED)
            munmap(p, size);
    }
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, TVO_PHYS_BASE);
    return p == MAP_FAILED ? nullptr : (uint8_t *)p;
}

/* Pages of the current root's window over RAM that this process maps elsewhere (its buffers)
 * are made ready in the window too, so a DMA's first copy of a buffer runs at full speed. */
void prefault_in(const Window &w, uint32_t phys, size_t len)
{
    if (phys >= TVO_PHYS_BASE && (uint64_t)(phys - TVO_PHYS_BASE) + len <= w.size)
        tvo_phys_prefault(w.base + (phys - TVO_PHYS_BASE), len);
}

Window *current_window();

void prefault_window_range(uint32_t phys, size_t len)
{
    std::lock_guard<std::mutex> g(mem().m);
    if (Window *w = current_window())
        prefault_in(*w, phys, len);
}

/* The window of the current board root; caller holds mem().m. */
Window *current_window()
{
    Mem &mm = mem();
    std::string path = tvo_physmem_path();
    for (auto it = mm.windows.rbegin(); it != mm.windows.rend(); ++it)
        if (it->path == path)
            return &*it;
    int fd = tvo_physmem_fd();
    if (fd < 0)
        return nullptr;
    uint32_t size = tvo_physmem_size();
    uint8_t *base = map_window(fd, size);
    if (!base)
        return nullptr;
    mm.windows.push_back(Window{path, base, size});
    Window *w = &mm.windows.back();
    tvo_phys_for_each_mapping([](uint32_t phys, size_t len, void *ctx) { prefault_in(*(Window *)ctx, phys, len); }, w);
    return w;
}

} // namespace

void kapi_mem_boot()
{
    tvo_phys_set_map_hook(prefault_window_range);
}

namespace {

bool in_window(const Window &w, const void *p)
{
    const uint8_t *a = (const uint8_t *)p;
    return a >= w.base && a < w.base + w.size;
}

bool in_any_window(const void *p)
{
    for (const Window &w : mem().windows)
        if (in_window(w, p))
            return true;
    return false;
}

void *dma_alloc(size_t size)
{
    uint32_t phys = 0;
    if (size == 0 || tvo_phys_alloc(TVO_PHYS_POOL_KERNEL, size, 0, &phys) != 0)
        return nullptr;
    Mem &mm = mem();
    std::lock_guard<std::mutex> g(mm.m);
    Window *w = current_window();
    if (!w) {
        tvo_phys_free(phys);
        return nullptr;
    }
    void *v = w->base + (phys - TVO_PHYS_BASE);
    mm.dma_blocks[v] = phys;
    return v;
}

bool dma_free(const void *p)
{
    uint32_t phys;
    {
        Mem &mm = mem();
        std::lock_guard<std::mutex> g(mm.m);
        auto it = mm.dma_blocks.find(p);
        if (it == mm.dma_blocks.end())
            return false;
        phys = it->second;
        mm.dma_blocks.erase(it);
    }
    tvo_phys_free(phys);
    return true;
}

} // namespace

extern "C" {

void *kmalloc(size_t size, gfp_t flags)
{
    if (kapi_fault_hit("kmalloc"))
        return nullptr;
    void *p;
    if (flags & GFP_DMA) {
        p = dma_alloc(size);
        if (p && (flags & __GFP_ZERO))
            memset(p, 0, size);
        return p;
    }
    p = (flags & __GFP_ZERO) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    return p;
}

void *kzalloc(size_t size, gfp_t flags)
{
    return kmalloc(size, flags | __GFP_ZERO);
}

void *kcalloc(size_t n, size_t size, gfp_t flags)
{
    if (size && n > (size_t)-1 / size)
        return nullptr;
    return kmalloc(n * size, flags | __GFP_ZERO);
}

void kfree(const void *p)
{
    if (!p)
        return;
    bool linear;
    {
        std::lock_guard<std::mutex> g(mem().m);
        linear = in_any_window(p);
    }
    if (linear) {
        if (!dma_free(p))
            printk(KERN_ERR "kfree: %p is not the start of a kernel block\n", p);
        return;
    }
    free(const_cast<void *>(p));
}

void *dma_alloc_coherent(struct device *, size_t size, dma_addr_t *handle, gfp_t)
{
    if (!handle || kapi_fault_hit("dma_alloc_coherent"))
        return nullptr;
    void *p = dma_alloc(size);
    if (!p)
        return nullptr;
    memset(p, 0, size);
    *handle = kapi_virt_to_phys(p);
    return p;
}

void dma_free_coherent(struct device *, size_t, void *cpu_addr, dma_addr_t handle)
{
    if (!cpu_addr)
        return;
    if (kapi_virt_to_phys(cpu_addr) != handle)
        printk(KERN_ERR "dma_free_coherent: %p does not belong to bus address 0x%x\n", cpu_addr, handle);
    if (!dma_free(cpu_addr))
        printk(KERN_ERR "dma_free_coherent: %p was not allocated\n", cpu_addr);
}

phys_addr_t kapi_virt_to_phys(const volatile void *addr)
{
    {
        std::lock_guard<std::mutex> g(mem().m);
        for (const Window &w : mem().windows)
            if (in_window(w, (const void *)addr))
                return TVO_PHYS_BASE + (uint32_t)((const uint8_t *)addr - w.base);
    }
    printk(KERN_WARNING "virt_to_phys: %p is not in the linear mapping\n", (const void *)addr);
    return 0;
}

void *kapi_phys_to_virt(phys_addr_t phys)
{
    std::lock_guard<std::mutex> g(mem().m);
    Window *w = current_window();
    if (!w || phys < TVO_PHYS_BASE || phys - TVO_PHYS_BASE >= w->size)
        return nullptr;
    return w->base + (phys - TVO_PHYS_BASE);
}

} /* extern "C" */
