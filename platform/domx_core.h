/* The DOMX core's translation of user addresses of media buffers (capture, decoder and
 * scaler buffers) into physical addresses for the media cores. In the simulation it
 * answers for every mapping of simulated physical memory registered with
 * tvo_phys_register_virt (CMEM blocks included), which is how the media component
 * stand-ins must allocate their buffers. Full-width pointer in, 0 for an unknown
 * address. */
#ifndef TVO_DOMX_CORE_H
#define TVO_DOMX_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t DomxCore_mapUsrVirtualAddr2phy(const void *usr_virt);

#ifdef __cplusplus
}
#endif

#endif
