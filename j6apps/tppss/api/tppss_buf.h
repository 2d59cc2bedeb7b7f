/* The buffer table of the TS device user library, kept per TS output instance and per
 * demultiplexer filter: one entry per buffer with its addresses and who holds it. */
#ifndef TPPSS_BUF_H
#define TPPSS_BUF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TPPSS_MAX_BUFS 64

typedef enum buf_state { BUF_RESET = 0, BUF_DRVR = 1, BUF_USER = 2 } buf_state;

typedef struct tppss_priv_buf_info {
    uint32_t id;        /* driver's buffer id, its index in the table */
    uint32_t p_mem_ptr; /* physical address */
    void *v_mem_ptr;    /* this process's mapping */
    uint32_t used_size;
    uint32_t max_size;
    buf_state state;
} tppss_priv_buf_info;

typedef struct tppss_buf_pool {
    uint32_t num_bufs;
    tppss_priv_buf_info bufs[TPPSS_MAX_BUFS];
} tppss_buf_pool;

#ifdef __cplusplus
}
#endif

#endif
