/* Output half of the TS device user library: /dev/tsemit, one request per call, and the table
 * of each instance's pool buffers with their mappings and owners. The caller serialises the
 * calls of one instance; instances 0 and 1 touch separate entries. */
#include "tppss_api.h"

#include "tvo_dev.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#define TSEMIT_DEV "/dev/tsemit"

int g_tsemit_fd = -1;
tsemit_info g_tso[TSEMIT_MAX_INSTANCES];

/* The driver answers negative results through errno; the library hands them on as numbers. */
static int tso_request(unsigned long req, void *rec)
{
    if (g_tsemit_fd < 0)
        return TSO_IOCTL_STATUS_ERROR;
    int rc = tvo_ioctl(g_tsemit_fd, req, rec);
    return rc < 0 ? -errno : rc;
}

static int tso_id_request(unsigned long req, uint32_t tso_id)
{
    struct tso_ioctl_id_msg m = {tso_id};
    return tso_request(req, &m);
}

int tsemit_open(void)
{
    if (g_tsemit_fd >= 0)
        return 0;
    int fd = tvo_open(TSEMIT_DEV, O_RDWR);
    if (fd < 0) {
        perror("open of /dev/tsemit failed");
        return -1;
    }
    g_tsemit_fd = fd;
    memset(g_tso, 0, sizeof g_tso);
    for (uint32_t i = 0; i < TSEMIT_MAX_INSTANCES; i++)
        g_tso[i].tso_id = i;
    return 0;
}

int tsemit_close(void)
{
    int rc = tvo_close(g_tsemit_fd);
    if (rc == 0)
        g_tsemit_fd = -1;
    return rc;
}

/* ---- requests ---- */

int tsemit_ioctl_create_buf_pool(uint32_t tso_id, uint32_t num_bufs, uint32_t buf_size)
{
    struct tso_ioctl_buf_pool_create_msg m = {tso_id, num_bufs, buf_size};
    return tso_request(TSO_IOCTL_BUF_POOL_CREATE, &m);
}

int tsemit_ioctl_destroy_buf_pool(uint32_t tso_id) { return tso_id_request(TSO_IOCTL_BUF_POOL_DESTROY, tso_id); }
int tsemit_ioctl_reset_bufs(uint32_t tso_id) { return tso_id_request(TSO_IOCTL_RESET_BUFS, tso_id); }
int tsemit_ioctl_start(uint32_t tso_id) { return tso_id_request(TSO_IOCTL_START, tso_id); }
int tsemit_ioctl_stop(uint32_t tso_id) { return tso_id_request(TSO_IOCTL_STOP, tso_id); }
int tsemit_ioctl_teardown(uint32_t tso_id) { return tso_id_request(TSO_IOCTL_TEARDOWN, tso_id); }

int tsemit_ioctl_get_buf(uint32_t tso_id, tppss_priv_buf_info *bi, int timeout_ms)
{
    struct tso_ioctl_get_buf_msg m;
    memset(&m, 0, sizeof m);
    m.tso_id = tso_id;
    m.timeoutms = timeout_ms;
    int rc = tso_request(TSO_IOCTL_GET_BUF, &m);
    if (rc == 0) {
        memset(bi, 0, sizeof *bi);
        bi->id = m.id;
        bi->p_mem_ptr = m.p_mem_ptr;
        bi->max_size = m.max_size;
    }
    return rc;
}

static int tso_buf_request(unsigned long req, uint32_t tso_id, const tppss_priv_buf_info *bi)
{
    struct tso_ioctl_buf_msg m = {tso_id, bi->id, bi->p_mem_ptr, bi->max_size, bi->used_size};
    return tso_request(req, &m);
}

int tsemit_ioctl_commit_buf(uint32_t tso_id, const tppss_priv_buf_info *bi)
{
    return tso_buf_request(TSO_IOCTL_COMMIT_BUF, tso_id, bi);
}

int tsemit_ioctl_release_buf(uint32_t tso_id, const tppss_priv_buf_info *bi)
{
    return tso_buf_request(TSO_IOCTL_RELEASE_BUF, tso_id, bi);
}

int tsemit_ioctl_config(uint32_t tso_id, const tsemit_cfg *cfg)
{
    struct tso_ioctl_config_msg m;
    memset(&m, 0, sizeof m);
    m.tso_id = tso_id;
    m.evt_id = (u32)cfg->evt_id;
    m.evt_map = (u32)cfg->evt_map;
    m.packet_size = (u32)cfg->packet_size;
    m.timed_oe = (u32)cfg->timed_output_enable;
    m.timebase_reset = (u32)cfg->timebase_reset;
    memcpy(&m.tso_ctrl_reg, &cfg->ctrl_reg, sizeof m.tso_ctrl_reg);
    return tso_request(TSO_IOCTL_CONFIG, &m);
}

void *tsemit_mmap(const tppss_priv_buf_info *bi)
{
    if (!bi)
        return NULL;
    return tvo_mmap(NULL, bi->max_size, PROT_READ | PROT_WRITE, MAP_SHARED, g_tsemit_fd, (off_t)bi->p_mem_ptr);
}

/* ---- instance control ---- */

int tsemit_config(uint32_t tso_id, const tsemit_cfg *cfg)
{
    if (tso_id >= TSEMIT_MAX_INSTANCES)
        return TPPSS_API_ERR_INPUT_PARAM;
    if (!cfg)
        return TPPSS_API_ERR_NULL_INPUT;
    return tsemit_ioctl_config(tso_id, cfg);
}

int tsemit_start(uint32_t tso_id)
{
    return tso_id >= TSEMIT_MAX_INSTANCES ? TPPSS_API_ERR_INPUT_PARAM : tsemit_ioctl_start(tso_id);
}

int tsemit_stop(uint32_t tso_id)
{
    return tso_id >= TSEMIT_MAX_INSTANCES ? TPPSS_API_ERR_INPUT_PARAM : tsemit_ioctl_stop(tso_id);
}

int tsemit_teardown(uint32_t tso_id)
{
    return tso_id >= TSEMIT_MAX_INSTANCES ? TPPSS_API_ERR_INPUT_PARAM : tsemit_ioctl_teardown(tso_id);
}

/* ---- pool ---- */

int tsemit_create_buf_pool(uint32_t tso_id, const user_tso_buf_pool_setup *setup)
{
    if (tso_id >= TSEMIT_MAX_INSTANCES)
        return TPPSS_API_ERR_INPUT_PARAM;
    if (!setup)
        return TPPSS_API_ERR_NULL_INPUT;
    if (setup->num_bufs > TPPSS_MAX_BUFS || setup->buf_size == 0)
        return TPPSS_API_ERR_INPUT_PARAM;

    int rc = tsemit_ioctl_create_buf_pool(tso_id, setup->num_bufs, setup->buf_size);
    if (rc)
        return rc;
    tppss_buf_pool *pool = &g_tso[tso_id].pool;
    pool->num_bufs = setup->num_bufs;
    if (setup->verbose)
        printf("num bufs = %d\n", setup->num_bufs);
    for (uint32_t i = 0; i < setup->num_bufs; i++) {
        tppss_priv_buf_info *bi = &pool->bufs[i];
        rc = tsemit_ioctl_get_buf(tso_id, bi, 0);
        if (rc)
            return rc;
        if (setup->verbose)
            tppss_print_node(bi, 0);
        void *mem = tsemit_mmap(bi);
        if (setup->verbose)
            printf("mapped_mem = %p\n", mem);
        if (mem == MAP_FAILED || !mem) {
            printf("mem mapped failed\n");
            return TPPSS_API_ERR_MAP_FAILED;
        }
        bi->v_mem_ptr = mem;
        bi->used_size = 0;
        bi->state = BUF_USER;
    }
    rc = tsemit_ioctl_reset_bufs(tso_id);
    if (rc)
        return rc;
    for (uint32_t i = 0; i < setup->num_bufs; i++)
        pool->bufs[i].state = BUF_DRVR;
    return 0;
}

int tsemit_destroy_buf_pool(uint32_t tso_id)
{
    if (tso_id >= TSEMIT_MAX_INSTANCES)
        return TPPSS_API_ERR_INPUT_PARAM;
    tppss_buf_pool *pool = &g_tso[tso_id].pool;
    for (uint32_t i = 0; i < TPPSS_MAX_BUFS; i++)
        if (pool->bufs[i].state == BUF_USER)
            return TPPSS_API_ERR_BUF_STATE;
    for (uint32_t i = 0; i < TPPSS_MAX_BUFS; i++) {
        tppss_priv_buf_info *bi = &pool->bufs[i];
        if (bi->v_mem_ptr && tvo_munmap(bi->v_mem_ptr, bi->max_size) != 0)
            printf("error unmapping %p\n", bi->v_mem_ptr);
        bi->v_mem_ptr = NULL;
        bi->state = BUF_RESET;
    }
    return tsemit_ioctl_destroy_buf_pool(tso_id);
}

/* ---- buffers ---- */

int tsemit_get_buf(uint32_t tso_id, user_tso_buf *ubi, int timeout_ms)
{
    if (tso_id >= TSEMIT_MAX_INSTANCES)
        return TPPSS_API_ERR_INPUT_PARAM;
    if (!ubi)
        return TPPSS_API_ERR_NULL_INPUT;
    tppss_priv_buf_info got;
    int rc = tsemit_ioctl_get_buf(tso_id, &got, timeout_ms);
    switch (rc) {
    case 0:
        break;
    case TSO_IOCTL_STATUS_NO_BUFS:
        return TPPSS_API_ERR_NO_BUFS;
    case TSO_IOCTL_STATUS_TIMEOUT:
        return TPPSS_API_TIMEOUT;
    case TSO_IOCTL_STATUS_INTERRUPT:
        return TPPSS_API_INTERRUPT;
    default:
        return rc;
    }
    /* the driver's id indexes the table only after it is checked */
    if (got.id >= TPPSS_MAX_BUFS)
        return TPPSS_API_ERR_BUF_INFO;
    tppss_priv_buf_info *bi = &g_tso[tso_id].pool.bufs[got.id];
    if (bi->state != BUF_DRVR || bi->p_mem_ptr != got.p_mem_ptr || bi->max_size != got.max_size)
        return TPPSS_API_ERR_BUF_INFO;
    bi->state = BUF_USER;
    ubi->id = bi->id;
    ubi->mem_ptr = bi->v_mem_ptr;
    ubi->max_size = bi->max_size;
    ubi->used_size = 0;
    return 0;
}

/* The table's entry for a buffer the caller gives back, after the identity and owner checks. */
static int tso_held_entry(uint32_t tso_id, const user_tso_buf *ubi, tppss_priv_buf_info **out)
{
    if (ubi->id >= TPPSS_MAX_BUFS)
        return TPPSS_API_ERR_BUF_INFO;
    tppss_priv_buf_info *bi = &g_tso[tso_id].pool.bufs[ubi->id];
    if (bi->id != ubi->id || bi->v_mem_ptr != ubi->mem_ptr || bi->max_size != ubi->max_size)
        return TPPSS_API_ERR_BUF_INFO;
    if (bi->state != BUF_USER)
        return TPPSS_API_ERR_BUF_STATE;
    *out = bi;
    return 0;
}

/* The entry becomes the driver's only once the driver has taken it: a refused request leaves
 * it with the caller, who may give it back again in the right order. */
static int tso_give_back(uint32_t tso_id, const user_tso_buf *ubi, int commit)
{
    tppss_priv_buf_info *bi;
    int rc = tso_held_entry(tso_id, ubi, &bi);
    if (rc)
        return rc;
    tppss_priv_buf_info req = *bi;
    req.used_size = ubi->used_size;
    rc = commit ? tsemit_ioctl_commit_buf(tso_id, &req) : tsemit_ioctl_release_buf(tso_id, &req);
    if (rc == 0) {
        bi->used_size = req.used_size;
        bi->state = BUF_DRVR;
    }
    return rc;
}

int tsemit_commit_buf(uint32_t tso_id, const user_tso_buf *ubi)
{
    if (tso_id >= TSEMIT_MAX_INSTANCES)
        return TPPSS_API_ERR_INPUT_PARAM;
    if (!ubi)
        return TPPSS_API_ERR_NULL_INPUT;
    if (ubi->used_size == 0)
        return TPPSS_API_ERR_EMPTY_BUF;
    return tso_give_back(tso_id, ubi, 1);
}

int tsemit_release_buf(uint32_t tso_id, const user_tso_buf *ubi)
{
    if (tso_id >= TSEMIT_MAX_INSTANCES)
        return TPPSS_API_ERR_INPUT_PARAM;
    if (!ubi)
        return TPPSS_API_ERR_NULL_INPUT;
    if (ubi->used_size != 0)
        return TPPSS_API_ERR_NON_EMPTY_BUF;
    return tso_give_back(tso_id, ubi, 0);
}

/* ---- printing ---- */

const char *tso_buf_state_string(buf_state state)
{
    switch (state) {
    case BUF_RESET:
        return "RESET";
    case BUF_DRVR:
        return "DRVR";
    case BUF_USER:
        return "USER";
    default:
        return "UNKN";
    }
}

void tppss_print_node(const tppss_priv_buf_info *bi, int format)
{
    if (format == 0)
        printf("  id:%2d pmem: %x vmem: %p used: %d max %d state: %s\n", bi->id, bi->p_mem_ptr, bi->v_mem_ptr,
               bi->used_size, bi->max_size, tso_buf_state_string(bi->state));
    else
        printf("  %2d %x %p %5d %d %s\n", bi->id, bi->p_mem_ptr, bi->v_mem_ptr, bi->used_size, bi->max_size,
               tso_buf_state_string(bi->state));
}

int tsemit_print_bufs(uint32_t tso_id)
{
    if (tso_id >= TSEMIT_MAX_INSTANCES)
        return TPPSS_API_ERR_INPUT_PARAM;
    printf("  id   pmem      vmem     used   max  state\n  ------------------------------------------\n");
    const tppss_buf_pool *pool = &g_tso[tso_id].pool;
    for (uint32_t i = 0; i < pool->num_bufs && i < TPPSS_MAX_BUFS; i++)
        tppss_print_node(&pool->bufs[i], 1);
    printf("  ------------------------------------------\n");
    return 0;
}
