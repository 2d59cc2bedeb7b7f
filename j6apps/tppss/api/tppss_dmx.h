/* Input half of the TS device user library: the TI demultiplexer kit's devices /dev/tppss_dmx
 * and /dev/tppss_dmx_io (requests and records in tppss/ti_dmx.h), the library's initialisation
 * and the TS input framers. Every request wrapper answers 0 or the kit's error as a negative
 * errno. */
#ifndef TPPSS_DMX_H
#define TPPSS_DMX_H

#include <stdint.h>
#include <stdio.h>

#include "tppss/ti_dmx.h"
#include "tppss_buf.h"
#include "tppss_err.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TPPSS_DMX_DEVICE "/dev/tppss_dmx"
#define TPPSS_DMX_IO_DEVICE "/dev/tppss_dmx_io"
#define TPPSS_MAX_TPP 4

typedef enum tppss_mode { TPPSS_MODE_NORMAL = 0, TPPSS_MODE_ARMBUF = 1, TPPSS_MODE_DDR = 2 } tppss_mode;
typedef enum loopback_mode {
    TPPSS_NO_LOOPBACK = 0,
    TPPSS_LOOP_TSIN_TO_TSOUT = 1,
    TPPSS_LOOP_TSOUT_TO_TSIN = 2
} loopback_mode;

typedef enum tppss_ip_port {
    TPPSS_EXT_PORT_0 = 0, TPPSS_EXT_PORT_1, TPPSS_EXT_PORT_2, TPPSS_EXT_PORT_3,
    TPPSS_EXT_PORT_4, TPPSS_EXT_PORT_5, TPPSS_EXT_PORT_6, TPPSS_EXT_PORT_7,
    TPPSS_INT_PORT_0 = 256, TPPSS_INT_PORT_1, TPPSS_INT_PORT_2, TPPSS_INT_PORT_3,
    TPPSS_INT_PORT_4, TPPSS_INT_PORT_5, TPPSS_INT_PORT_6, TPPSS_INT_PORT_7
} tppss_ip_port;

typedef enum tppss_op_port {
    TPPSS_ON_MEM = 0x10000,
    TPPSS_ON_TO_0 = 0x20000,
    TPPSS_ON_TO_1 = 0x20001,
    TPPSS_ON_MMUX_0 = 0x40000,
    TPPSS_ON_MMUX_1 = 0x40001,
    TPPSS_ON_MMUX_2 = 0x40002,
    TPPSS_ON_MMUX_3 = 0x40003
} tppss_op_port;

typedef struct tppss_init_spec {
    tppss_mode mode;
    loopback_mode lb_mode;
} tppss_init_spec;

typedef struct tppss_framer_cfg tppss_tpp_framer_cfg;
typedef struct ti_dmx_cnt_64 tppss_cnt_64;

typedef struct tppss_framer_info {
    int framer_no;
    struct tppss_framer_cfg cfg;
    struct ti_dmx_cnt_64 cntr[3];
} tppss_framer_info;

/* Object tables of the filter layer (tppss_filter.h): slots, NULL when free. */
#define TPPSS_MAX_ROUTE_TMPL 2
#define TPPSS_MAX_ROUTE_INST 4
#define TPPSS_MAX_PID_TMPL 32
#define TPPSS_MAX_PID_INST 32
#define TPPSS_MAX_FILT_TMPL 32
#define TPPSS_MAX_FILT_INST 32
#define TPPSS_MAX_RS_INST 8
#define TPPSS_MAX_FILTERS 32

struct tppss_route_template;
struct tppss_route_instance;
struct tppss_pid_template;
struct tppss_pid_instance;
struct tppss_filter_template;
struct tppss_filter_instance;
struct tppss_record_set_instance;
struct tppss_filter_info;

typedef struct tppss_tpp_info {
    int tpp_no;
    tppss_framer_info framer[2];
    struct tppss_route_template *route_tmpl[TPPSS_MAX_ROUTE_TMPL];
    struct tppss_route_instance *route_inst[TPPSS_MAX_ROUTE_INST];
    struct tppss_pid_template *pid_tmpl[TPPSS_MAX_PID_TMPL];
    struct tppss_pid_instance *pid_inst[TPPSS_MAX_PID_INST];
    struct tppss_filter_template *filt_tmpl[TPPSS_MAX_FILT_TMPL];
    struct tppss_filter_instance *filt_inst[TPPSS_MAX_FILT_INST];
    struct tppss_record_set_instance *rs_inst[TPPSS_MAX_RS_INST];
    struct tppss_filter_info *filters[TPPSS_MAX_FILTERS];
} tppss_tpp_info;

extern int g_dmx_fd;
extern int g_dmx_io_fd;
extern int g_max_num_tpp;
extern loopback_mode g_tpp_loopback_mode;
extern tppss_tpp_info g_tpp[TPPSS_MAX_TPP];

/* Opens the demultiplexer devices, then /dev/tsemit (tsemit_open, tppss_api.h; its failure
 * does not stop the set-up), numbers g_tpp and writes the enable and loopback registers: 0,
 * -1 when a demultiplexer device cannot be opened (before /dev/tsemit is tried), -5022 when the
 * first register write fails, else the result of the loopback register write. */
int tppss_init(const tppss_init_spec *ispec);
int tppss_tpp_setup(int tpp, int framer, tppss_tpp_framer_cfg *fcfg);
int tppss_tpp_config_framer(int tpp, int framer, tppss_tpp_framer_cfg *cfg);
int tppss_tpp_enable_framer(int tpp, int framer);
int tppss_tpp_reset_counters(int tpp, int framer);
int tppss_tpp_read_framer_counters(int tpp, int framer);
int tppss_tpp_read_framer_counter(unsigned iport, int n, tppss_cnt_64 *cnt);
int tppss_tpp_start(unsigned iport);
tppss_tpp_info *tppss_get_tpp_info(int tpp);

/* Requests to the kit */
int tppss_tpp_ioctl_route_template_create(struct ti_dmx_route *rt, FILE *log);
int tppss_tpp_ioctl_route_instance_create(struct ti_dmx_route_assign *ri, FILE *log);
int tppss_tpp_ioctl_pid_template_create(struct ti_dmx_pid *pt, FILE *log);
int tppss_tpp_ioctl_pid_instance_create(struct ti_dmx_pid_add *pi, FILE *log);
int tppss_tpp_ioctl_filter_template_create(struct ti_dmx_filter *ft, FILE *log);
int tppss_tpp_ioctl_filter_instance_create(struct ti_dmx_filter_add *fi, FILE *log);
int tppss_tpp_ioctl_record_set_instance_create(struct ti_dmx_record_set *rs, FILE *log);
int tppss_tpp_ioctl_enqueue_buf(int32_t handle, enum ti_dmx_htype htype, tppss_priv_buf_info *bi, FILE *log);
int tppss_tpp_ioctl_filter_start(int32_t h);
int tppss_tpp_ioctl_filter_stop(int32_t h);
int tppss_tpp_ioctl_record_set_start(int32_t h);
int tppss_tpp_ioctl_record_set_stop(int32_t h);
int tppss_tpp_ioctl_filter_instance_delete(int32_t h, FILE *log);
int tppss_tpp_ioctl_pid_instance_delete(int32_t h, FILE *log);
int tppss_tpp_ioctl_read_hevent(struct ti_dmx_read_hevent *ev);
int tppss_tpp_ioctl_route_instance_delete(int32_t h, FILE *log);
int tppss_tpp_ioctl_filter_template_delete(struct ti_dmx_filter *ft, FILE *log);
int tppss_tpp_ioctl_pid_template_delete(int32_t id, FILE *log);
int tppss_tpp_ioctl_route_template_delete(int32_t id, FILE *log);
int tppss_tpp_ioctl_record_set_instance_delete(struct ti_dmx_record_set *rs, FILE *log);
int tppss_tpp_ioctl_alloc_buffer(uint32_t size, tppss_priv_buf_info *bi);
int tppss_tpp_ioctl_free_buffer(tppss_priv_buf_info *bi);
int tppss_tpp_ioctl_reg_write(uint32_t offset, uint32_t val);
int tppss_tpp_ioctl_reg_read(uint32_t offset, uint32_t *val);
int tppss_tpp_ioctl_record_set_teardown(int32_t h);
int tppss_tpp_ioctl_filter_teardown(int32_t h);
int tppss_tpp_ioctl_record_set_flush_free_bufs(int32_t h);
int tppss_tpp_ioctl_config_framer(int tpp, int framer, tppss_tpp_framer_cfg *cfg);
int tppss_ioctl_enable_framer(int tpp, int framer);
int tppss_tpp_ioctl_reset_framer_cntr(int tpp, int framer, int n);
int tppss_tpp_ioctl_read_framer_cntr(int tpp, int framer, int n, tppss_cnt_64 *c);

/* Trace of the records: mode 0 the input fields, 1 what came back; nothing without a log. */
void print_ti_dmx_route(struct ti_dmx_route *rt, int mode, FILE *log);
void print_ti_dmx_route_assign(struct ti_dmx_route_assign *ri, int mode, FILE *log);
void print_ti_dmx_pid(struct ti_dmx_pid *pt, int mode, FILE *log);
void print_ti_dmx_pid_add(struct ti_dmx_pid_add *pi, int mode, FILE *log);
void print_ti_dmx_filter(struct ti_dmx_filter *ft, int mode, FILE *log);
void print_ti_dmx_filter_add(struct ti_dmx_filter_add *fi, int mode, FILE *log);
void print_ti_dmx_record_set(struct ti_dmx_record_set *rs, int mode, FILE *log);

#ifdef __cplusplus
}
#endif

#endif
