/* TS device user library: the output half over /dev/tsemit (tsemit_*), the library set-up
 * (tppss_init) and the error codes with their texts, shared with the demultiplexer half.
 * Every device is reached through the device seam (tvo_open, tvo_ioctl, tvo_mmap). */
#ifndef TPPSS_API_H
#define TPPSS_API_H

#include <stdint.h>

#include "tsemit_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the library. The driver's own results (1, 2, 3, -1, -2, -9, ...) pass through. */
enum tppss_api_status {
    TPPSS_API_SUCCESS = 0,
    TPPSS_API_TIMEOUT = 5001,
    TPPSS_API_INTERRUPT = 5002,
    TPPSS_API_WARN_NO_BUF = 5003,
    TPPSS_API_TEARDOWN_COMPLETE = 5004,
    TPPSS_API_ERR_INPUT_PARAM = -5001,
    TPPSS_API_ERR_NULL_INPUT = -5002,
    TPPSS_API_ERR_MAP_FAILED = -5003,
    TPPSS_API_ERR_NO_BUFS = -5004,
    TPPSS_API_ERR_BUF_INFO = -5005,
    TPPSS_API_ERR_BUF_STATE = -5006,
    TPPSS_API_ERR_NOT_IMPLEMENTED = -5007,
    TPPSS_API_ERR_BAD_PID = -5008,
    TPPSS_API_ERR_BAD_FID = -5009,
    TPPSS_API_MEM_ALLOC_FAILED = -5010,
    TPPSS_API_TPP_STRUCT_ERROR = -5011,
    TPPSS_API_ERR_RELEASE_RT = -5012,
    TPPSS_API_RI_ALLOC_FAILED = -5013,
    TPPSS_API_ERR_RELEASE_RI = -5014,
    TPPSS_API_ERR_RELEASE_PT = -5015,
    TPPSS_API_ERR_RELEASE_FT = -5016,
    TPPSS_API_ERR_RELEASE_FI = -5017,
    TPPSS_API_ERR_RELEASE_FILTER = -5018,
    TPPSS_API_ERR_EMPTY_BUF = -5019,
    TPPSS_API_ERR_NON_EMPTY_BUF = -5020,
    TPPSS_API_ERR_RELEASE_RS = -5021,
    TPPSS_API_ERR_WR_ST0CTL = -5022,
    TPPSS_API_ERR_BUF_NOT_FOUND = -5023,
    TPPSS_API_ERR_TOO_MANY_BUFS_REQUESTED = -5024,
    TPPSS_API_ERR_FILTER_NOT_VALID = -5025
};

/* The text of a library or driver result; "UNKNOWN" for any other code. */
const char *tppss_error_string(int code);

/* ---- buffer table, shared by both halves ---- */

#define TPPSS_MAX_POOL_BUFS 64

typedef enum { BUF_RESET = 0, BUF_DRVR = 1, BUF_USER = 2 } buf_state;

typedef struct tppss_priv_buf_info {
    uint32_t id;        /* driver's buffer id: the index in the pool */
    uint32_t p_mem_ptr; /* physical address */
    void *v_mem_ptr;    /* this process's mapping */
    uint32_t used_size;
    uint32_t max_size;
    buf_state state;
} tppss_priv_buf_info;

typedef struct tppss_buf_pool {
    uint32_t num_bufs;
    tppss_priv_buf_info bufs[TPPSS_MAX_POOL_BUFS];
} tppss_buf_pool;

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

/* ---- library set-up ---- */

typedef enum { TPPSS_MODE_NORMAL = 0, TPPSS_MODE_ARMBUF = 1, TPPSS_MODE_DDR = 2 } tppss_mode;
typedef enum { TPPSS_NO_LOOPBACK = 0, TPPSS_LOOP_TSIN_TO_TSOUT = 1, TPPSS_LOOP_TSOUT_TO_TSIN = 2 } loopback_mode;

typedef struct tppss_init_spec {
    tppss_mode mode;
    loopback_mode lb_mode;
} tppss_init_spec;

/* Opens the demultiplexer devices and /dev/tsemit and sets the library up: 0, -1 when a
 * demultiplexer device cannot be opened (before /dev/tsemit is tried), -5022 when the first
 * register write fails, else the result of the loopback register write. */
int tppss_init(const tppss_init_spec *ispec);

#ifdef __cplusplus
}
#endif

#endif
