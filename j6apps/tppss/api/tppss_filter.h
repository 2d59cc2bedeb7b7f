/* Filters of the TS device user library's input half: a filter described by a
 * tppss_filter_spec gets from the demultiplexer kit the chain of objects it needs (route,
 * PIDs, filter, record set), sharing equal templates and route instances between filters by
 * reference counting, and a pool of mapped buffers that the kit fills. */
#ifndef TPPSS_FILTER_H
#define TPPSS_FILTER_H

#include <stdint.h>
#include <stdio.h>

#include "tppss_dmx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TPPSS_MAX_PIDS 8
#define TPPSS_FILTER_MAGIC1 0x54505053u /* "TPPS" */
#define TPPSS_FILTER_MAGIC2 0x46494C54u /* "FILT" */

typedef enum tppss_data_type { TPPSS_DT_TS = 0, TPPSS_DT_NONTS = 1 } tppss_data_type;
typedef enum tppss_filter_type {
    TPPSS_FT_PES = 0,
    TPPSS_FT_TS0 = 1,
    TPPSS_FT_TS1 = 2,
    TPPSS_FT_TS2 = 3,
    TPPSS_FT_VFARME = 4,
    TPPSS_FT_PSI = 5
} tppss_filter_type;
typedef enum tppss_fpt_pt {
    TPPSS_FPT_PT_MPEG2_VIDEO = 0,
    TPPSS_FPT_PT_H264_VIDEO = 1,
    TPPSS_FPT_PT_VC1_VIDEO = 2,
    TPPSS_FPT_PT_UNKNOWN = 3,
    TPPSS_FPT_PT_MAX = 4
} tppss_fpt_pt;
typedef enum tppss_psi_tid {
    TPPSS_TID_PAT = 0,
    TPPSS_TID_CAT = 1,
    TPPSS_TID_PMT = 2,
    TPPSS_TID_TS_DESC = 3,
    TPPSS_TID_SCENE_DESC = 4,
    TPPSS_TID_OBJ_DESC = 5
} tppss_psi_tid;
typedef enum tppss_filter_mode { QUEUE_ALL = 0, QUEUE_FIRST = 1, QUEUE_LAST = 2 } tppss_filter_mode;

typedef struct tppss_filter_spec {
    tppss_ip_port iport;
    tppss_op_port oport;
    tppss_mode mode;
    tppss_data_type data_type;
    int nonts_size;
    uint32_t pid_flags;
    uint32_t n_pids;
    uint32_t pid[TPPSS_MAX_PIDS];
    tppss_filter_type type;
    union {
        tppss_fpt_pt content_type;
        struct {
            tppss_psi_tid tid;
            tppss_filter_mode mode;
        } psi;
    } info;
    uint32_t num_bufs;
    uint32_t buf_size;
    FILE *logfp;
} tppss_filter_spec;

typedef void *tppss_fid;

typedef struct user_tpp_buf {
    uint32_t id;
    void *mem_ptr;
    uint32_t max_size;
    uint32_t used_size;
} user_tpp_buf;

typedef struct tppss_route_template {
    int ref_cnt;
    struct ti_dmx_route dmx_rt;
} tppss_route_template;

typedef struct tppss_route_instance {
    int ref_cnt;
    struct ti_dmx_route_assign dmx_ri;
} tppss_route_instance;

typedef struct tppss_pid_template {
    int ref_cnt;
    struct ti_dmx_pid dmx_pt;
} tppss_pid_template;

typedef struct tppss_pid_instance {
    int ref_cnt;
    struct ti_dmx_pid_add dmx_pi;
    uint32_t n_pids;
    uint16_t pid_template_ids[TPPSS_MAX_PIDS];
    uint16_t pids[TPPSS_MAX_PIDS];
    int32_t pid_handles[TPPSS_MAX_PIDS];
} tppss_pid_instance;

typedef struct tppss_filter_template {
    int ref_cnt;
    struct ti_dmx_filter dmx_ft;
} tppss_filter_template;

typedef struct tppss_filter_instance {
    int ref_cnt;
    struct ti_dmx_filter_add dmx_fi;
    uint32_t n_pids;
    int32_t filter_handles[TPPSS_MAX_PIDS];
} tppss_filter_instance;

typedef struct tppss_record_set_instance {
    int ref_cnt;
    struct ti_dmx_record_set rsi;
    int32_t rs_handle;
} tppss_record_set_instance;

typedef struct tppss_filter_info {
    uint32_t magic1;
    tppss_filter_spec fspec;
    tppss_tpp_info *tpp;
    tppss_buf_pool buf_pool;
    tppss_route_template *route_tmpl;
    tppss_route_instance *route_inst;
    tppss_pid_template *pid_tmpl;
    tppss_pid_instance *pid_inst;
    tppss_filter_template *filt_tmpl;
    tppss_filter_instance *filt_inst;
    tppss_record_set_instance *rs_inst;
    enum ti_dmx_htype htype;
    FILE *logfp;
    uint32_t magic2;
} tppss_filter_info;

int tppss_tpp_filter_register(tppss_filter_spec *fspec, tppss_fid *fid);
int tppss_tpp_filter_unregister(tppss_fid *fid);
int tppss_tpp_filter_start(tppss_fid *fid);
int tppss_tpp_filter_stop(tppss_fid *fid);
int tppss_tpp_filter_teardown(tppss_fid *fid);
int tppss_tpp_filter_flush_free_bufs(tppss_fid *fid);
/* timeout is not used: the read never waits */
int tppss_tpp_filter_get_buf(tppss_fid *fid, user_tpp_buf *bi, int timeout);
int tppss_tpp_filter_release_buf(tppss_fid *fid, user_tpp_buf *ubi, int timeout);

/* The filter record of an id, NULL for none or one that names no registered filter. */
tppss_filter_info *tppss_fid_to_filter_info(tppss_fid fid);
tppss_fid tppss_filter_info_to_fid(tppss_filter_info *finfo);

#ifdef __cplusplus
}
#endif

#endif
