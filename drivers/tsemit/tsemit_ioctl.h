/* Requests and records of /dev/tsemit (character major 234), shared by the driver and the
 * user-side library. All fields are 32-bit little-endian unless noted. */
#ifndef TSEMIT_IOCTL_H
#define TSEMIT_IOCTL_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/ioctl.h>
#else
#include <stdint.h>
#include <sys/ioctl.h>
typedef uint8_t u8;
typedef uint32_t u32;
typedef int32_t s32;
#endif

#define TSEMIT_MAJOR 234
#define TSO_IOCTL_TYPE 'k'
#define TSO_IOCTL_MAX_NR 10

struct tso_ioctl_buf_pool_create_msg {
    u32 tso_id;
    u32 num_bufs;
    u32 buf_size; /* bytes per buffer */
};

/* destroy, reset, start, stop and teardown carry the instance only */
struct tso_ioctl_id_msg {
    u32 tso_id;
};
#define tso_ioctl_buf_pool_destroy_msg tso_ioctl_id_msg
#define tso_ioctl_reset_bufs_msg tso_ioctl_id_msg
#define tso_ioctl_start_msg tso_ioctl_id_msg
#define tso_ioctl_stop_msg tso_ioctl_id_msg
#define tso_ioctl_teardown_msg tso_ioctl_id_msg

struct tso_ioctl_get_buf_msg {
    u32 tso_id;    /* in */
    u32 id;        /* out */
    s32 timeoutms; /* in: 0 no wait, > 0 at most that many ms, < 0 no limit */
    u32 p_mem_ptr; /* out: physical address, the offset to map it at */
    u32 max_size;  /* out */
};

struct tso_ioctl_buf_msg {
    u32 tso_id;
    u32 id;
    u32 p_mem_ptr;
    u32 max_size;
    u32 used_size;
};
#define tso_ioctl_commit_buf_msg tso_ioctl_buf_msg
#define tso_ioctl_release_buf_msg tso_ioctl_buf_msg

/* the TS output port's control fields, one byte each */
struct tso_ctrl_reg_cfg {
    u8 src;
    u8 tpp_num;
    u8 to_en;
    u8 ser;
    u8 lsb;
    u8 dclk_edge;
    u8 pval_pol;
    u8 bstrt_pol;
    u8 pacerr_pol;
    u8 ts_ins;
    u8 timed_out;
    u8 bstrt_len;
    u8 null_insert;
};

struct tso_ioctl_config_msg {
    u32 tso_id;
    u32 evt_id;
    u32 evt_map;
    u32 packet_size;
    u32 timed_oe;
    u32 timebase_reset;
    struct tso_ctrl_reg_cfg tso_ctrl_reg;
    u8 pad[3];
};

#define TSO_IOCTL_BUF_POOL_CREATE _IOWR(TSO_IOCTL_TYPE, 1, struct tso_ioctl_buf_pool_create_msg)
#define TSO_IOCTL_BUF_POOL_DESTROY _IOWR(TSO_IOCTL_TYPE, 2, struct tso_ioctl_id_msg)
/* encoded read-only; the driver also reads tso_id and timeoutms from the record */
#define TSO_IOCTL_GET_BUF _IOR(TSO_IOCTL_TYPE, 3, struct tso_ioctl_get_buf_msg)
#define TSO_IOCTL_COMMIT_BUF _IOWR(TSO_IOCTL_TYPE, 4, struct tso_ioctl_buf_msg)
#define TSO_IOCTL_RELEASE_BUF _IOWR(TSO_IOCTL_TYPE, 5, struct tso_ioctl_buf_msg)
#define TSO_IOCTL_RESET_BUFS _IOW(TSO_IOCTL_TYPE, 6, struct tso_ioctl_id_msg)
#define TSO_IOCTL_START _IOW(TSO_IOCTL_TYPE, 7, struct tso_ioctl_id_msg)
#define TSO_IOCTL_STOP _IOW(TSO_IOCTL_TYPE, 8, struct tso_ioctl_id_msg)
#define TSO_IOCTL_CONFIG _IOW(TSO_IOCTL_TYPE, 9, struct tso_ioctl_config_msg)
/* the code carries the configuration record's size; the record is 4 bytes */
#define TSO_IOCTL_TEARDOWN _IOW(TSO_IOCTL_TYPE, 10, struct tso_ioctl_config_msg)

/* results of the requests */
enum tso_ioctl_status {
    TSO_IOCTL_STATUS_SUCCESS = 0,
    TSO_IOCTL_STATUS_TIMEOUT = 1,
    TSO_IOCTL_STATUS_INTERRUPT = 2,
    TSO_IOCTL_STATUS_NO_BUFS = 3,
    TSO_IOCTL_STATUS_ERROR = -1,
    TSO_IOCTL_STATUS_MEM_ALLOC_ERROR = -2,
    TSO_IOCTL_STATUS_NODE_BUFF_ERROR = -3,
    TSO_IOCTL_STATUS_USER_LIST_COMMIT_FAILURE = -4,
    TSO_IOCTL_STATUS_FREE_LIST_GET_FAILURE = -5,
    TSO_IOCTL_STATUS_USER_LIST_GET_FAILURE = -6,
    TSO_IOCTL_STATUS_USER_LIST_PEEK_FAILURE = -7,
    TSO_IOCTL_STATUS_READY_LIST_COMMIT_FAILURE = -8,
    TSO_IOCTL_STATUS_NODE_MISMATCH = -9
};

/* I2T events and event map values */
enum i2tevt {
    TPPSS_I2TEVT_TPP0_SLICE0, TPPSS_I2TEVT_TPP0_SLICE1, TPPSS_I2TEVT_TPP1_SLICE0, TPPSS_I2TEVT_TPP1_SLICE1,
    TPPSS_I2TEVT_TPP2_SLICE0, TPPSS_I2TEVT_TPP2_SLICE1, TPPSS_I2TEVT_TPP3_SLICE0, TPPSS_I2TEVT_TPP3_SLICE1,
    TPPSS_I2TEVT_MUX0, TPPSS_I2TEVT_MUX1, TPPSS_I2TEVT_MUX2, TPPSS_I2TEVT_MUX3, TPPSS_I2TEVT_MUX4,
    TPPSS_I2TEVT_MUX5, TPPSS_I2TEVT_TSO0, TPPSS_I2TEVT_TSO1
};
enum i2tevtmap {
    TPPSS_I2TEVTMAP_DEFAULT, TPPSS_I2TEVTMAP_TPP0_SLICE1, TPPSS_I2TEVTMAP_TPP1_SLICE1, TPPSS_I2TEVTMAP_RESERVED,
    TPPSS_I2TEVTMAP_TSO0
};

#endif
