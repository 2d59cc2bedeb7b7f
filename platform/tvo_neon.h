/* The board's NEON copy and fill routines, in portable C++ with the same results.
 * The block fills write whole blocks: a byte count that is not a multiple of the block is
 * rounded up to one, and at least one block is written (callers size their buffers so). */
#ifndef TVO_NEON_H
#define TVO_NEON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies `bytes` bytes (the areas do not overlap). */
void memcpy_neon(void *dst, const void *src, size_t bytes);
/* Fills `count` 32-bit words with `value`; 0 writes nothing. */
void memset4_neon(void *dst, uint32_t value, size_t count);

/* Fill with the byte `value` in blocks (multi-register stores). */
void memset_vstm_pld_256(void *dst, int value, size_t bytes);
void memset_vstm_pld_128(void *dst, int value, size_t bytes);
void memset_vstm_pld_64(void *dst, int value, size_t bytes);
void memset_vstm_pld_32(void *dst, int value, size_t bytes);
void memset_vstm_pld_16(void *dst, int value, size_t bytes);
void memset_vstm_pld_8(void *dst, int value, size_t bytes);
/* The same with single-structure stores. */
void memset_vst1_pld_256(void *dst, int value, size_t bytes);
void memset_vst1_pld_128(void *dst, int value, size_t bytes);
void memset_vst1_pld_64(void *dst, int value, size_t bytes);
void memset_vst1_pld_32(void *dst, int value, size_t bytes);
void memset_vst1_pld_16(void *dst, int value, size_t bytes);
void memset_vst1_pld_8(void *dst, int value, size_t bytes);

#ifdef __cplusplus
}
#endif

#endif
