/* Contiguous memory allocator of the board (the TI CMEM user interface, the calls the
 * system uses), over the simulated physical memory: blocks come from the CMEM pool of
 * tvo_physalloc.h and are mapped into the process, so CMEM_getPhys() gives the physical
 * address of any byte of a block. Safe across the processes of one board root.
 * Buffers are coherent here, so the cached and non-cached kinds behave alike. */
#ifndef TVO_CMEM_H
#define TVO_CMEM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CMEM_POOL = 0,
    CMEM_HEAP = 1,
} CMEM_Type;

#define CMEM_NONCACHED 0x0000
#define CMEM_CACHED 0x0020

typedef struct CMEM_AllocParams {
    CMEM_Type type;   /* both kinds come from the one heap here */
    int flags;        /* CMEM_CACHED or CMEM_NONCACHED */
    size_t alignment; /* power of two, 0 for the default (a page) */
} CMEM_AllocParams;

extern CMEM_AllocParams CMEM_DEFAULTPARAMS;

/* 0, or -1 when the physical memory cannot be opened. Counted: each CMEM_init needs its
 * CMEM_exit. */
int CMEM_init(void);
/* A block of size bytes, or NULL (no memory, bad alignment, CMEM_init not called). */
void *CMEM_alloc(size_t size, CMEM_AllocParams *params);
/* 0, or -1 when ptr is not the start of a block of this process. */
int CMEM_free(void *ptr, CMEM_AllocParams *params);
/* Physical address of any byte of a block; 0 for other addresses. */
unsigned long CMEM_getPhys(void *ptr);
/* Ends one CMEM_init; the last one frees the blocks still allocated. 0, or -1 when not
 * initialised. */
int CMEM_exit(void);

#ifdef __cplusplus
}
#endif

#endif
