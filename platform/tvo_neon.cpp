#include "tvo_neon.h"

#include <cstring>

namespace {
/* Bytes a block fill writes: whole blocks, at least one. */
inline size_t whole_blocks(size_t bytes, size_t block)
{
    size_t n = (bytes + block - 1) / block;
    return (n ? n : 1) * block;
}
}

extern "C" void memcpy_neon(void *dst, const void *src, size_t bytes)
{
    memcpy(dst, src, bytes);
}

extern "C" void memset4_neon(void *dst, uint32_t value, size_t count)
{
    auto *d = static_cast<uint32_t *>(dst);
    size_t i = 0;
    for (; i + 4 < count; i += 4) { /* four words per store while more than four remain */
        d[i] = value;
        d[i + 1] = value;
        d[i + 2] = value;
        d[i + 3] = value;
    }
    for (; i < count; i++)
        d[i] = value;
}

#define TVO_BLOCK_FILL(name, block)                                      \
    extern "C" void name(void *dst, int value, size_t bytes)             \
    {                                                                    \
        memset(dst, (unsigned char)value, whole_blocks(bytes, block));   \
    }

TVO_BLOCK_FILL(memset_vstm_pld_256, 256)
TVO_BLOCK_FILL(memset_vstm_pld_128, 128)
TVO_BLOCK_FILL(memset_vstm_pld_64, 64)
TVO_BLOCK_FILL(memset_vstm_pld_32, 32)
TVO_BLOCK_FILL(memset_vstm_pld_16, 16)
TVO_BLOCK_FILL(memset_vstm_pld_8, 8)
TVO_BLOCK_FILL(memset_vst1_pld_256, 256)
TVO_BLOCK_FILL(memset_vst1_pld_128, 128)
TVO_BLOCK_FILL(memset_vst1_pld_64, 64)
TVO_BLOCK_FILL(memset_vst1_pld_32, 32)
TVO_BLOCK_FILL(memset_vst1_pld_16, 16)
TVO_BLOCK_FILL(memset_vst1_pld_8, 8)
