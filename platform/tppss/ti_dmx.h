/* Requests and records of the TI TPPSS demultiplexer kit's devices /dev/tppss_dmx and
 * /dev/tppss_dmx_io (modules ti_dmx_dmxdev and ti_dmx_io_ctrl_dev), type 'D'.
 *
 * The kit was built for a 32-bit ARM: its records carry 32-bit pointers and its request codes
 * encode the 32-bit record sizes. Here pointers are full width, so the codes are made from the
 * records as this build lays them out; the *_32 mirrors below restate the 32-bit layouts and
 * the checks at the end hold them to the kit's codes. */
#ifndef TI_DMX_H
#define TI_DMX_H

#include <stdint.h>
#include <sys/ioctl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TI_DMX_IOC_MAGIC 'D'

enum ti_dmx_in { TI_DMX_IN_FRAMER = 0, TI_DMX_IN_INT = 1 };
enum ti_dmx_on {
    TI_DMX_ON_MEM = 1,
    TI_DMX_ON_TO = 2,
    TI_DMX_ON_MMUX = 4,
    TI_DMX_ON_ACODEC = 8,
    TI_DMX_ON_VCODEC = 16
};
enum ti_dmx_hop { TI_DMX_SLICE0 = 0, TI_DMX_SLICE1 = 1 };
enum ti_dmx_ftype {
    TI_DMX_FT_PES = 0,
    TI_DMX_FT_TS0 = 1,
    TI_DMX_FT_TS1 = 2,
    TI_DMX_FT_TS2 = 3,
    TI_DMX_FT_VFRAME = 4,
    TI_DMX_FT_PSI = 5
};
enum ti_dmx_htype { TI_DMX_EVENT_RS = 0, TI_DMX_EVENT_FILTER = 1, TI_DMX_EVENT_PID = 2, TI_DMX_EVENT_ROUTE = 3 };
enum ti_dmx_atype {
    TI_DMX_AT_INDEX = 0,
    TI_DMX_AT_AFFIRST = 1,
    TI_DMX_AT_AFIM = 2,
    TI_DMX_AT_AFLAST = 3,
    TI_DMX_AT_PESHDRFIRST = 4,
    TI_DMX_AT_PESHDRIM = 5,
    TI_DMX_AT_PESHDRLAST = 6
};

/* event flags of a read event */
#define TI_DMX_EVENT_FLAG_TEARDOWN 0x1u

struct ti_dmx_route {
    uint8_t tpp;
    uint8_t mode;
    uint8_t data_type;
    uint8_t pad0;
    uint16_t nonts_size;
    uint8_t pad1[2];
    enum ti_dmx_in ip_node;
    enum ti_dmx_on op_node;
    int8_t n_hops;
    uint8_t pad2[3];
    enum ti_dmx_hop hops[2];
    void *scramble_ctrl;
    int32_t route_id; /* out */
};

struct ti_dmx_route_assign {
    int32_t route_id;
    uint8_t in_num;
    uint8_t on_num;
    uint8_t pad0[2];
    uint32_t event_flag;
    int16_t encr_key_idx;
    int16_t decr_key_idx;
    int16_t sdecr_key_idx;
    uint8_t pad1[2];
    int32_t route_handle; /* out */
};

struct ti_dmx_pid {
    uint32_t pid_flags;
    uint16_t remap_pid;
    uint16_t splice_cnt;
    void *scramble_ctrl;
    int32_t pid_id; /* out */
};

struct ti_dmx_pid_add {
    uint16_t n_pids;
    uint8_t pad0[2];
    uint16_t *pid_ids;
    uint16_t *pids;
    int16_t *encr_key_idxs;
    int16_t *decr_key_idxs;
    int16_t *sdecr_key_idxs;
    int32_t route_handle;
    int32_t *pid_handles; /* out, one per PID */
};

struct ti_dmx_psi_filter {
    uint8_t pattern[16];
    uint8_t mask[16];    /* bits set: not compared */
    uint8_t control[16];
    uint8_t offsets[16];
    uint32_t table_id;
    uint32_t psi_flags;
};

struct ti_dmx_non_psi_filter {
    uint8_t content_type;
    uint8_t pad0[3];
    uint32_t event_flags;
    uint8_t zero[64];
};

struct ti_dmx_filter {
    enum ti_dmx_ftype ftype;
    union {
        struct ti_dmx_psi_filter psi;
        struct ti_dmx_non_psi_filter non_psi;
    } f;
    int32_t filter_id; /* out */
};

struct ti_dmx_filter_add {
    uint16_t n_pids;
    uint8_t pad0[2];
    int32_t *pid_handles;
    int32_t filter_id;
    int32_t *filter_handles; /* out, one per PID */
};

struct ti_dmx_record_set {
    int32_t all_pass;
    uint8_t n_pids;
    uint8_t pad0[3];
    int32_t *pid_handles;
    uint8_t ts_size;
    uint8_t pad1[3];
    uint32_t buf_size;
    int32_t route_handle;
    int32_t rs_handle; /* out */
};

struct ti_dmx_sbuf_enq {
    enum ti_dmx_htype htype;
    int32_t handle;
    uint32_t size;
    void *sbuf; /* the buffer's address in the caller's mapping */
};

struct ti_dmx_abuf {
    uint32_t aflags;
    enum ti_dmx_atype atype;
    uint32_t abuf_val_size;
    uint32_t abuf_size;
    void *abuf;
};

struct ti_dmx_event {
    uint32_t flags;
    enum ti_dmx_htype htype;
    int32_t handle;
    uint32_t sbuf_val_size;
    uint32_t sbuf_size;
    uint32_t sbuf_loc;
    void *sbuf; /* physical address of the filled buffer */
    struct ti_dmx_abuf abuf;
};

struct ti_dmx_read_hevent {
    struct ti_dmx_event event;
    uint32_t timeout;
};

struct ti_dmx_buf_desc {
    uint32_t buf_size;
    uint32_t buf_ptr; /* physical address */
};

struct ti_dmx_reg_write {
    uint32_t offset;
    uint32_t val;
};

struct tppss_framer_cfg {
    uint8_t ser, lsb, dclk_edge, pval_pol, bstrt_pol, pacerr_pol, w_ts, stc, pktlenerr_ctl;
};

struct ti_dmx_cnt_64 {
    uint32_t lsb;
    uint32_t msb;
};

struct ti_dmx_framer_cfg {
    struct tppss_framer_cfg framer_cfg;
    uint8_t framer; /* TPP x 2 + framer */
};

struct ti_dmx_framer_resetcntr {
    uint8_t which_cntr;
    uint8_t framer;
};

struct ti_dmx_framer_readcntr {
    struct ti_dmx_cnt_64 cnt64; /* out */
    uint8_t which_cntr;
    uint8_t framer;
    uint8_t pad0[2];
};

/* /dev/tppss_dmx */
#define DMXIOC_CREATE_ROUTE_TEMPLATE _IOWR('D', 0x01, struct ti_dmx_route)
#define DMXIOC_CREATE_ROUTE_INSTANCE _IOWR('D', 0x02, struct ti_dmx_route_assign)
#define DMXIOC_CREATE_PID_TEMPLATE _IOWR('D', 0x03, struct ti_dmx_pid)
#define DMXIOC_ADD_PID _IOWR('D', 0x04, struct ti_dmx_pid_add)
#define DMXIOC_CREATE_FILTER_TEMPLATE _IOWR('D', 0x05, struct ti_dmx_filter)
#define DMXIOC_ADD_FILTER _IOWR('D', 0x06, struct ti_dmx_filter_add)
#define DMXIOC_CREATE_RECORD_SET _IOWR('D', 0x07, struct ti_dmx_record_set)
#define DMXIOC_SBUF_ENQ _IOW('D', 0x09, struct ti_dmx_sbuf_enq)
#define DMXIOC_FILTER_START _IOW('D', 0x0B, int32_t)
#define DMXIOC_FILTER_STOP _IOW('D', 0x0C, int32_t)
#define DMXIOC_RECORD_SET_START _IOW('D', 0x0F, int32_t)
#define DMXIOC_RECORD_SET_STOP _IOW('D', 0x10, int32_t)
#define DMXIOC_DELETE_FILTER _IOWR('D', 0x13, int32_t)
#define DMXIOC_DELETE_PID _IOW('D', 0x14, int32_t)
#define DMXIOC_READ_HEVENT _IOWR('D', 0x17, struct ti_dmx_read_hevent)
#define DMXIOC_DELETE_ROUTE_INSTANCE _IOW('D', 0x19, int32_t)
#define DMXIOC_DELETE_FILTER_TEMPLATE _IOW('D', 0x1A, int32_t)
#define DMXIOC_DELETE_PID_TEMPLATE _IOW('D', 0x1B, int32_t)
#define DMXIOC_DELETE_ROUTE_TEMPLATE _IOW('D', 0x1C, int32_t)
#define DMXIOC_DELETE_RECORD_SET _IOW('D', 0x1D, int32_t)
#define DMXIOC_ALLOC_BUFFER _IOWR('D', 0x22, struct ti_dmx_buf_desc)
#define DMXIOC_FREE_BUFFER _IOW('D', 0x23, struct ti_dmx_buf_desc)
#define DMXIOC_REG_WRITE _IOW('D', 0x24, struct ti_dmx_reg_write)
#define DMXIOC_REG_READ _IOWR('D', 0x25, struct ti_dmx_reg_write)
#define DMXIOC_RECORD_SET_TEARDOWN _IOW('D', 0x26, int32_t)
#define DMXIOC_FILTER_TEARDOWN _IOW('D', 0x27, int32_t)
#define DMXIOC_RECORD_SET_FLUSH_FREE_BUFS _IOW('D', 0x28, int32_t)

/* /dev/tppss_dmx_io */
#define DMXIOC_CONFIG_FRAMER _IOW('D', 0x1D, struct ti_dmx_framer_cfg)
#define DMXIOC_ENABLE_FRAMER _IOW('D', 0x1E, uint8_t)
#define DMXIOC_RESET_FRAMER_CNTR _IOW('D', 0x20, struct ti_dmx_framer_resetcntr)
#define DMXIOC_READ_FRAMER_CNTR _IOWR('D', 0x21, struct ti_dmx_framer_readcntr)

/* The kit's 32-bit layouts of the records that carry pointers. */
struct ti_dmx_route_32 {
    uint8_t tpp, mode, data_type, pad0;
    uint16_t nonts_size;
    uint8_t pad1[2];
    uint32_t ip_node, op_node;
    int8_t n_hops;
    uint8_t pad2[3];
    uint32_t hops[2];
    uint32_t scramble_ctrl;
    int32_t route_id;
};
struct ti_dmx_pid_32 {
    uint32_t pid_flags;
    uint16_t remap_pid, splice_cnt;
    uint32_t scramble_ctrl;
    int32_t pid_id;
};
struct ti_dmx_pid_add_32 {
    uint16_t n_pids;
    uint8_t pad0[2];
    uint32_t pid_ids, pids, encr_key_idxs, decr_key_idxs, sdecr_key_idxs;
    int32_t route_handle;
    uint32_t pid_handles;
};
struct ti_dmx_filter_add_32 {
    uint16_t n_pids;
    uint8_t pad0[2];
    uint32_t pid_handles;
    int32_t filter_id;
    uint32_t filter_handles;
};
struct ti_dmx_record_set_32 {
    int32_t all_pass;
    uint8_t n_pids;
    uint8_t pad0[3];
    uint32_t pid_handles;
    uint8_t ts_size;
    uint8_t pad1[3];
    uint32_t buf_size;
    int32_t route_handle, rs_handle;
};
struct ti_dmx_sbuf_enq_32 {
    uint32_t htype;
    int32_t handle;
    uint32_t size, sbuf;
};
struct ti_dmx_read_hevent_32 {
    uint32_t flags, htype;
    int32_t handle;
    uint32_t sbuf_val_size, sbuf_size, sbuf_loc, sbuf;
    uint32_t aflags, atype, abuf_val_size, abuf_size, abuf;
    uint32_t timeout;
};

#ifdef __cplusplus
#define TI_DMX_CHECK(c, m) static_assert(c, m)
#else
#define TI_DMX_CHECK(c, m) _Static_assert(c, m)
#endif
#define TI_DMX_RW(nr, rec) _IOC(_IOC_READ | _IOC_WRITE, 'D', nr, sizeof(rec))
#define TI_DMX_W(nr, rec) _IOC(_IOC_WRITE, 'D', nr, sizeof(rec))
TI_DMX_CHECK(TI_DMX_RW(0x01, struct ti_dmx_route_32) == 0xC0244401u, "route template");
TI_DMX_CHECK(TI_DMX_RW(0x02, struct ti_dmx_route_assign) == 0xC0184402u, "route instance");
TI_DMX_CHECK(TI_DMX_RW(0x03, struct ti_dmx_pid_32) == 0xC0104403u, "pid template");
TI_DMX_CHECK(TI_DMX_RW(0x04, struct ti_dmx_pid_add_32) == 0xC0204404u, "pid add");
TI_DMX_CHECK(DMXIOC_CREATE_FILTER_TEMPLATE == 0xC0504405u, "filter template");
TI_DMX_CHECK(TI_DMX_RW(0x06, struct ti_dmx_filter_add_32) == 0xC0104406u, "filter add");
TI_DMX_CHECK(TI_DMX_RW(0x07, struct ti_dmx_record_set_32) == 0xC01C4407u, "record set");
TI_DMX_CHECK(TI_DMX_W(0x09, struct ti_dmx_sbuf_enq_32) == 0x40104409u, "enqueue");
TI_DMX_CHECK(TI_DMX_RW(0x17, struct ti_dmx_read_hevent_32) == 0xC0344417u, "read event");
TI_DMX_CHECK(DMXIOC_FILTER_START == 0x4004440Bu && DMXIOC_FILTER_STOP == 0x4004440Cu, "filter start/stop");
TI_DMX_CHECK(DMXIOC_RECORD_SET_START == 0x4004440Fu && DMXIOC_RECORD_SET_STOP == 0x40044410u, "rs start/stop");
TI_DMX_CHECK(DMXIOC_DELETE_FILTER == 0xC0044413u && DMXIOC_DELETE_PID == 0x40044414u, "deletes");
TI_DMX_CHECK(DMXIOC_DELETE_ROUTE_INSTANCE == 0x40044419u && DMXIOC_DELETE_FILTER_TEMPLATE == 0x4004441Au, "deletes");
TI_DMX_CHECK(DMXIOC_DELETE_PID_TEMPLATE == 0x4004441Bu && DMXIOC_DELETE_ROUTE_TEMPLATE == 0x4004441Cu, "deletes");
TI_DMX_CHECK(DMXIOC_DELETE_RECORD_SET == 0x4004441Du, "delete record set");
TI_DMX_CHECK(DMXIOC_ALLOC_BUFFER == 0xC0084422u && DMXIOC_FREE_BUFFER == 0x40084423u, "buffers");
TI_DMX_CHECK(DMXIOC_REG_WRITE == 0x40084424u && DMXIOC_REG_READ == 0xC0084425u, "registers");
TI_DMX_CHECK(DMXIOC_RECORD_SET_TEARDOWN == 0x40044426u && DMXIOC_FILTER_TEARDOWN == 0x40044427u, "teardown");
TI_DMX_CHECK(DMXIOC_RECORD_SET_FLUSH_FREE_BUFS == 0x40044428u, "flush");
TI_DMX_CHECK(DMXIOC_CONFIG_FRAMER == 0x400A441Du && DMXIOC_ENABLE_FRAMER == 0x4001441Eu, "framer");
TI_DMX_CHECK(DMXIOC_RESET_FRAMER_CNTR == 0x40024420u && DMXIOC_READ_FRAMER_CNTR == 0xC00C4421u, "counters");
TI_DMX_CHECK(sizeof(struct ti_dmx_filter) == 80, "filter record");
#undef TI_DMX_RW
#undef TI_DMX_W
#undef TI_DMX_CHECK

#ifdef __cplusplus
}
#endif

#endif
