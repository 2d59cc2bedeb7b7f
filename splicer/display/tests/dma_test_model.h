/* Stand-in for the DMA transfer device /dev/dmaxfer0 in the display tests, used only when no
 * model of the device is registered in the process: the copy command copies bcnt lines of
 * acnt bytes between two physical addresses, line strides acnt + src_bidx and acnt + dst_bidx
 * (each a signed 16-bit value), as the driver does with one EDMA channel. */
#ifndef DMA_TEST_MODEL_H
#define DMA_TEST_MODEL_H

#include "tvo_dev.h"
#include "tvo_physmem.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace display_test {

struct DmaCopyRecord {
    uint32_t acnt;
    int32_t src_bidx;
    int32_t dst_bidx;
    uint32_t bcnt;
    uint32_t ignored0;
    uint32_t ignored1;
    uint32_t src;
    uint32_t dst;
};
static_assert(sizeof(DmaCopyRecord) == 32, "copy record of the DMA device");

constexpr unsigned long kDmaCopyCmd = 0xC0047302UL;

inline long dma_model_ioctl(tvo_dev_file *, unsigned long cmd, void *arg)
{
    if (cmd != kDmaCopyCmd)
        return -ENOTTY;
    if (!arg)
        return -EFAULT;
    DmaCopyRecord r;
    memcpy(&r, arg, sizeof r);
    if (r.bcnt == 0 || r.acnt == 0)
        return 0;
    int64_t ss = (int16_t)(uint16_t)(r.acnt + (uint32_t)r.src_bidx);
    int64_t ds = (int16_t)(uint16_t)(r.acnt + (uint32_t)r.dst_bidx);
    for (uint32_t line = 0; line < r.bcnt; line++) {
        uint32_t s = (uint32_t)((int64_t)r.src + ss * line);
        uint32_t d = (uint32_t)((int64_t)r.dst + ds * line);
        void *sp = tvo_phys_map(s, r.acnt);
        void *dp = tvo_phys_map(d, r.acnt);
        if (!sp || !dp) {
            if (sp)
                tvo_phys_unmap(sp, r.acnt);
            if (dp)
                tvo_phys_unmap(dp, r.acnt);
            return -EFAULT;
        }
        memmove(dp, sp, r.acnt);
        tvo_phys_unmap(sp, r.acnt);
        tvo_phys_unmap(dp, r.acnt);
    }
    return 0;
}

/* Registers the stand-in unless the device already has a model. */
inline void register_dma_model_if_missing()
{
    static const tvo_dev_ops ops = {nullptr, nullptr, nullptr, nullptr, dma_model_ioctl, nullptr, nullptr};
    tvo_dev_register("/dev/dmaxfer0", &ops, nullptr);
}

} // namespace display_test

#endif
