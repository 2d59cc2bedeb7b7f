/* TS output instances and their engines: the instance thread, the EDMA ring of two linked
 * slots, the fallback timer and the status text. */
#ifndef TSO_CORE_H
#define TSO_CORE_H

#include <linux/types.h>
#include <linux/wait.h>
#include <linux/sched.h>
#include <linux/hrtimer.h>
#include <linux/proc_fs.h>
#include <mach/edma.h>

#include "tso_list.h"

#define TSO_NUM_INSTANCES 2
#define TSO_THREAD_MAGIC 0x54505053

enum tso_state {
    TSO_STATE_NONE = 0,
    TSO_STATE_IDLE = 1,
    TSO_STATE_STARTUP = 2,
    TSO_STATE_RUNNING = 3,
    TSO_STATE_RESTART = 4,
    TSO_STATE_STOP = 10,
    TSO_STATE_TEARDOWN = 11,
    TSO_STATE_ERROR = 12
};

enum tso_command {
    TSO_CMD_ERROR = -1,
    TSO_CMD_INTERRUPT = -2,
    TSO_CMD_NONE = 0,
    TSO_CMD_TEARDOWN = 1,
    TSO_CMD_GO = 2,
    TSO_CMD_RESTART = 3,
    TSO_CMD_STOP = 4
};

/* the 18 configuration words, in the order of the configuration record */
struct tso_config {
    u32 evt_id;
    u32 evt_map;
    u32 pkt_size;
    u32 timed_oe;
    u32 timebase_reset;
    u32 src;
    u32 tpp_num;
    u32 to_en;
    u32 ser;
    u32 lsb;
    u32 dclk_edge;
    u32 pval_pol;
    u32 bstrt_pol;
    u32 pacerr_pol;
    u32 ts_ins;
    u32 timed_out;
    u32 bstrt_len;
    u32 null_insert;
};

struct tso_thread_config;

struct tso_dev {
    u32 magic;
    u32 id;
    struct tso_config cfg;
    int configured;
    struct tso_list free_list;
    struct tso_list user_list;
    struct tso_list ready_list;

    /* DMA */
    int dma_ch;
    int dma_ch_held; /* the channel was allocated by this engine */
    struct edmacc_param param[2];
    int nlinks;
    int link[2];
    struct tso_node *src[2];
    u32 dst;
    int dma_running;
    /* A ready-list underrun puts the null set into a slot: the channel ends after the other
     * slot's buffer (draining) and waits, stopped, for a restart (drained). */
    int draining;
    int null_slot;
    int drained;
    int next_slot; /* the slot whose completion comes next */

    /* counters */
    u32 intcnt;
    u32 ccerrcnt;
    u32 badlinkcnt;
    u32 match;
    u32 mismatch;
    u32 rl_urcnt;
    u32 rl_errcnt;
    u32 lostcnt;

    /* 27 MHz */
    u32 last_27mhz_count;
    s32 delta_27mhz;
    s32 min_27mhz;
    s32 max_27mhz;
    u32 last_stream_27mhz_count;
    s32 delta_stream;
    s32 drift_27mhz;
    int drift_flag;

    /* fallback timer */
    struct hrtimer timer;
    int in_callback;
    int timer_armed;
    int period_ms;
    int period_cnt;
    int timebase_reset_cnt;
    unsigned long last_dma_src;
    u32 last_27mhz;
    u32 curr_27mhz;
    int timer_miss_cnt;
    u32 start_27mhz[2];

    struct tso_thread_config *thread;
};

struct tso_thread_config {
    u32 magic;
    char name[32];
    int pid;
    volatile int state;
    volatile int command;
    int last_error;
    wait_queue_head_t wq;
    struct tso_dev *tso;
    struct task_struct *task;
    u32 magic2;
};

extern struct tso_dev tso_dev[TSO_NUM_INSTANCES];
extern struct tso_thread_config my_thread_config[TSO_NUM_INSTANCES];

struct tso_dev *tso_dev_get_struct(u32 id);

int tso_core_init(void);
void tso_core_release(void);
/* ends the instance threads and frees what the engines still hold (unload, failed load) */
void tso_core_exit(void);
int tso_dev_config(u32 id, const u32 *cfg);
int tso_dev_start(u32 id);
int tso_dev_stop(u32 id);
int tso_dev_teardown(u32 id);
int tso_dev_restart(u32 id);
/* the instance's buffers may be freed: no transfer reads them now or may start to */
int tso_dev_pool_idle(u32 id);
int tso_create_proc_read_entry(int id, struct proc_dir_entry *folder);
int tso_core_proc_read(char *page, char **start, off_t off, int count, int *eof, void *data);

/* STC0 of the block's register window */
u32 tso_stc0(void);
void tso_stc0_init(u32 value);
u32 tso_status_word(void);

/* EDMA (tso_dma.c) */
int tso_dma_alloc_channels(struct tso_dev *tso);
void tso_dma_free_channels(struct tso_dev *tso);
int tso_dma_setup(struct tso_dev *tso);
int tso_dma_setup_dma_params(struct tso_dev *tso, int i);
void tso_dma_setup_dma_null_params(struct tso_dev *tso, int i);
void tso_dma_print_edma_params_isr(int slot);
int tso_dma_set_src(struct edmacc_param *param, struct tso_node *node, u32 pkt_size);
u32 tso_dma_link_field(int slot);
void tso_dma_cb(unsigned channel, u16 ch_status, void *data);

int tso_dev_dma_start(struct tso_dev *tso, int restart);
int tso_dev_dma_stop(struct tso_dev *tso);
void tso_dev_dma_restart(struct tso_dev *tso);
void calculate_27mhz_drift(struct tso_dev *tso, u32 a, u32 b);

#endif
