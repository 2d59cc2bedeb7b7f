/* TS device user library, its main header: the output half over /dev/tsemit (tsemit_*) here;
 * the result codes and their texts (tppss_err.h) and the buffer table (tppss_buf.h), shared by
 * both halves; the demultiplexer half with the library set-up tppss_init (tppss_dmx.h) and its
 * filters (tppss_filter.h). Every device is reached through the device seam (tvo_open,
 * tvo_ioctl, tvo_mmap). */
#ifndef TPPSS_API_H
#define TPPSS_API_H

#include <stdint.h>

#include "tppss_buf.h"
#include "tppss_dmx.h"
#include "tppss_err.h"
#include "tppss_filter.h"
#include "tsemit_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- TS output ---- */

#define TSEMIT_MAX_INSTANCES 2

typedef struct tsemit_info {
    uint32_t tso_id;
    tppss_buf_pool pool;
} tsemit_info;

typedef struct user_tso_buf {
    uint32_t id;
    void *mem_ptr; /* mapped address */
    uint32_t max_size;
    uint32_t used_size;
} user_tso_buf;

typedef struct user_tso_buf_pool_setup {
    uint32_t num_bufs;
    uint32_t buf_size;
    uint32_t verbose; /* non-zero: print progress */
} user_tso_buf_pool_setup;

typedef struct tsemit_ctrl_reg_cfg {
    uint8_t src, tpp_num, to_en, ser, lsb, dclk_edge, pval_pol, bstrt_pol, pacerr_pol, ts_ins, timed_out, bstrt_len,
        null_insert;
} tsemit_ctrl_reg_cfg;

typedef struct tsemit_cfg {
    enum i2tevt evt_id;
    enum i2tevtmap evt_map;
    int packet_size;
    int timed_output_enable;
    int timebase_reset;
    tsemit_ctrl_reg_cfg ctrl_reg;
    uint8_t pad[3];
} tsemit_cfg;

#ifdef __cplusplus
static_assert(sizeof(tsemit_cfg) == 36, "tsemit_cfg is 36 bytes");
static_assert(sizeof(user_tso_buf_pool_setup) == 12, "pool set-up is 12 bytes");
#else
_Static_assert(sizeof(tsemit_cfg) == 36, "tsemit_cfg is 36 bytes");
#endif

extern int g_tsemit_fd;                        /* -1 while closed */
extern tsemit_info g_tso[TSEMIT_MAX_INSTANCES]; /* per TS output instance */

int tsemit_open(void);
int tsemit_close(void);
int tsemit_config(uint32_t tso_id, const tsemit_cfg *cfg);
int tsemit_start(uint32_t tso_id);
int tsemit_stop(uint32_t tso_id);
int tsemit_teardown(uint32_t tso_id);
int tsemit_create_buf_pool(uint32_t tso_id, const user_tso_buf_pool_setup *setup);
int tsemit_destroy_buf_pool(uint32_t tso_id);
/* timeout_ms: 0 no wait, > 0 at most that long, < 0 no limit */
int tsemit_get_buf(uint32_t tso_id, user_tso_buf *ubi, int timeout_ms);
int tsemit_commit_buf(uint32_t tso_id, const user_tso_buf *ubi);
int tsemit_release_buf(uint32_t tso_id, const user_tso_buf *ubi);
int tsemit_print_bufs(uint32_t tso_id);

/* internal requests, one ioctl each */
int tsemit_ioctl_create_buf_pool(uint32_t tso_id, uint32_t num_bufs, uint32_t buf_size);
int tsemit_ioctl_destroy_buf_pool(uint32_t tso_id);
int tsemit_ioctl_reset_bufs(uint32_t tso_id);
int tsemit_ioctl_start(uint32_t tso_id);
int tsemit_ioctl_stop(uint32_t tso_id);
int tsemit_ioctl_teardown(uint32_t tso_id);
int tsemit_ioctl_get_buf(uint32_t tso_id, tppss_priv_buf_info *bi, int timeout_ms);
int tsemit_ioctl_commit_buf(uint32_t tso_id, const tppss_priv_buf_info *bi);
int tsemit_ioctl_release_buf(uint32_t tso_id, const tppss_priv_buf_info *bi);
int tsemit_ioctl_config(uint32_t tso_id, const tsemit_cfg *cfg);
void *tsemit_mmap(const tppss_priv_buf_info *bi);
const char *tso_buf_state_string(buf_state state);
void tppss_print_node(const tppss_priv_buf_info *bi, int format);

#ifdef __cplusplus
}
#endif

#endif
