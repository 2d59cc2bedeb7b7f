/* TS output instances and their engines.
 *
 * Each instance has a kernel thread that obeys start, stop, restart and teardown, and an EDMA
 * transfer that moves committed buffers into the TS output port, one packet per TPPSS event.
 * The DMA completion (interrupt context) recycles sent buffers and queues ready ones; a 3 ms
 * fallback timer restarts a stalled transfer where it stopped.
 *
 * A slot is refilled only with a buffer that has not been sent: when the ready list runs dry the
 * slot gets the null set, so the channel ends after the other slot's buffer and the engine
 * restarts it once buffers are ready again. A buffer goes back to the free list only when no
 * slot can send it any more, so memory the user refills never goes on air twice. */
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/slab.h>
#include <linux/sched.h>
#include <linux/kthread.h>
#include <linux/delay.h>
#include <linux/io.h>
#include <linux/irqflags.h>
#include <linux/atomic.h>
#include <linux/hrtimer.h>
#include <linux/proc_fs.h>
#include <mach/edma.h>

#include "tppss_core.h"
#include "tso_core.h"
#include "tso_misc.h"

#define TSO_REGS_PHYS 0x4A080000
#define TSO_REGS_SIZE 4096
#define TSO_REG_STC0_INIT 0x80C
#define TSO_REG_STC0 0x818
#define TSO_REG_TSO0_STATUS 0x90C
#define TSO_STC0_START 0xFFFFFE80
#define TSO_DST_BASE 0x57200000
#define TSO_PERIOD_MS 3

struct tso_dev tso_dev[TSO_NUM_INSTANCES];
struct tso_thread_config my_thread_config[TSO_NUM_INSTANCES];

static void __iomem *tso_regs;

struct tso_dev *tso_dev_get_struct(u32 id)
{
    return id < TSO_NUM_INSTANCES ? &tso_dev[id] : NULL;
}

u32 tso_stc0(void)
{
    return tso_regs ? readl(tso_regs + TSO_REG_STC0) : 0;
}

void tso_stc0_init(u32 value)
{
    if (tso_regs)
        writel(value, tso_regs + TSO_REG_STC0_INIT);
}

u32 tso_status_word(void)
{
    return tso_regs ? readl(tso_regs + TSO_REG_TSO0_STATUS) : 0;
}

/* ---- commands ---- */

static void send_command(struct tso_thread_config *t, int cmd)
{
    __atomic_store_n(&t->command, cmd, __ATOMIC_SEQ_CST);
    wake_up_all(&t->wq);
}

/* A post from interrupt context that must not overwrite a command of a caller. */
static void send_command_if_none(struct tso_thread_config *t, int cmd)
{
    __atomic_compare_exchange_n(&t->command, &(int){0}, cmd, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    wake_up_all(&t->wq);
}

static int take_command(struct tso_thread_config *t)
{
    return __atomic_exchange_n(&t->command, 0, __ATOMIC_SEQ_CST);
}

static int get_command(struct tso_thread_config *t, int ms)
{
    long ret;
    if (!t) {
        printk(KERN_ERR "%s:%d> null tconfig = %x\n", __func__, __LINE__, 0);
        return TSO_CMD_ERROR;
    }
    if (READ_ONCE(t->command))
        return take_command(t);
    if (ms == 0)
        return 0;
    if (ms < 0) {
        ret = wait_event_interruptible(t->wq, READ_ONCE(t->command) != 0 || kthread_should_stop());
    } else {
        long ticks = (long)ms * HZ / 1000;
        if ((long long)ms * HZ > 0x7fffffffLL) {
            printk(KERN_ERR "%s:%d> %s() Timeout Too Large. Reducing it to 1 minute.\n", __func__, __LINE__,
                   "tso_wait_event_interruptible_timeoutms");
            ticks = 6000;
        }
        ret = wait_event_interruptible_timeout(t->wq, READ_ONCE(t->command) != 0 || kthread_should_stop(), ticks);
    }
    if (kthread_should_stop())
        return 0;
    if (ret < 0)
        return TSO_CMD_INTERRUPT;
    return take_command(t);
}

static void set_state(struct tso_thread_config *t, int state)
{
    if (READ_ONCE(t->state) != state)
        WRITE_ONCE(t->state, state);
}

static void unhandled(int cmd)
{
    printk(KERN_ERR "%s:%d> %s Unhandled Command '%d'\n", __func__, __LINE__, "TPPS_CORE", cmd);
}

/* ---- port control ---- */

static int tso_setup_toxctl(struct tso_dev *tso)
{
    struct tso_config *c = &tso->cfg;
    return tppss_set_toxctl(tso->id, c->src, c->tpp_num, c->to_en, c->ser, c->lsb, c->dclk_edge, c->pval_pol,
                            c->bstrt_pol, c->pacerr_pol, c->ts_ins, c->timed_out, c->bstrt_len, c->null_insert);
}

static int tso_evtctl(struct tso_dev *tso, int reset, int enable, int timed)
{
    return tppss_set_i2t_evtctl(tso->cfg.evt_id, reset, enable, timed, tso->cfg.pkt_size == 192);
}

static enum hrtimer_restart tso_core_fallback_hrtimer(struct hrtimer *timer);

int tso_dev_dma_start(struct tso_dev *tso, int restart)
{
    int rc;

    edma_start(tso->dma_ch);
    printk(KERN_DEBUG "tso_dma:%d> start edma channel %d\n", __LINE__, tso->dma_ch);
    printk("tso_dev_dma_start: restart_flag=%u\n", restart);
    tso->dma_running = 1;
    tso->cfg.to_en = 1;
    rc = tso_setup_toxctl(tso);
    if (rc) {
        printk(KERN_ERR "%s:%d> setting up TOxCTL\n", __func__, __LINE__);
        return rc;
    }
    if (!restart) {
        tso->start_27mhz[0] = tso_stc0();
        rc = tso_evtctl(tso, 0, 1, tso->cfg.timed_oe);
        tso->start_27mhz[1] = tso_stc0();
    } else {
        tso_evtctl(tso, 1, 1, tso->cfg.timed_oe);
        rc = tso_evtctl(tso, 0, 1, tso->cfg.timed_oe);
    }
    if (!tso->in_callback && !tso->timer_armed) {
        tso->period_ms = TSO_PERIOD_MS;
        tso->period_cnt = 0;
        tso->timebase_reset_cnt = 0;
        tso->timer_miss_cnt = 0;
        tso->timer_armed = 1;
        hrtimer_start(&tso->timer, ktime_set(0, TSO_PERIOD_MS * 1000000UL), HRTIMER_MODE_REL);
    }
    return rc;
}

int tso_dev_dma_stop(struct tso_dev *tso)
{
    u32 timed_out;
    int rc, i;

    if (!tso->in_callback && tso->timer_armed) {
        hrtimer_cancel(&tso->timer);
        tso->timer_armed = 0;
    }
    if (tso->dma_ch_held) {
        edma_stop(tso->dma_ch);
        printk(KERN_DEBUG "tso_dma:%d> stop edma channel %d\n", __LINE__, tso->dma_ch);
    }
    tso->dma_running = 0;
    tso_evtctl(tso, 1, 0, 0);
    timed_out = tso->cfg.timed_out;
    tso->cfg.to_en = 0;
    tso->cfg.timed_out = 0;
    rc = tso_setup_toxctl(tso);
    tso->cfg.timed_out = timed_out;
    if (rc) {
        printk(KERN_ERR "%s:%d> setting up TOxCTL\n", __func__, __LINE__);
        return rc;
    }
    for (i = 0; i < 100; i++) {
        if (tso_status_word() & 1)
            break;
        udelay(1);
    }
    return tso_evtctl(tso, 0, 0, 0);
}

void tso_dev_dma_restart(struct tso_dev *tso)
{
    struct edmacc_param cur, sj, before;
    int j;

    if (!tso->dma_ch_held || tso->nlinks < 2 || tso->drained)
        return;
    tso_dev_dma_stop(tso);
    edma_read_slot(tso->dma_ch, &cur);
    j = (cur.link_bcntrld & 0xffff) == tso_dma_link_field(tso->link[0]) ? 1 : 0;
    if (j == (int)(tso->intcnt % 2))
        tso->intcnt++;
    edma_read_slot(tso->link[j], &sj);
    before = sj;
    if (cur.ccnt < sj.ccnt) {
        sj.src += (sj.ccnt - cur.ccnt) * tso->cfg.pkt_size;
        sj.ccnt = cur.ccnt;
    }
    edma_write_slot(tso->dma_ch, &sj);
    tso_dev_dma_start(tso, 1);
    printk(KERN_DEBUG "!!dev_dma_restart: chan src:0x%08x ccnt:%x link[%d] src:0x%08x(0x%08x) ccnt:%x\n", cur.src,
           cur.ccnt, j, before.src, sj.src, sj.ccnt);
}

void calculate_27mhz_drift(struct tso_dev *tso, u32 a, u32 b)
{
    if (!tso->drift_flag) {
        tso->drift_27mhz = 0;
        tso->drift_flag = 1;
    } else {
        tso->drift_27mhz += (s32)(a - b);
    }
}

/* ---- the engine's own restarts (interrupt context, or interrupts disabled) ---- */

static void tso_recycle(struct tso_dev *tso, int i)
{
    if (tso->src[i]) {
        if (tso_list_add_tail(&tso->free_list, tso->src[i]))
            tso->rl_errcnt++;
        tso->src[i] = NULL;
    }
}

/* Takes up to two ready buffers into the slots and restarts the channel. 0, or the code that
 * kept it stopped (the buffers are back at the head of the ready list then). */
static int tso_engine_resume(struct tso_dev *tso, int need)
{
    int i, rc;

    if (tso_list_size(&tso->ready_list) < need)
        return TSO_EMPTY;
    for (i = 0; i < 2; i++) {
        struct tso_node *n = NULL;
        if (tso_list_rem_head(&tso->ready_list, &n))
            break;
        tso->src[i] = n;
    }
    if (!tso->src[0])
        return TSO_EMPTY;
    if (tso->intcnt & 1)
        tso->intcnt++; /* slot 0 completes first */
    rc = tso_dma_setup(tso);
    if (rc) {
        for (i = 1; i >= 0; i--) {
            if (tso->src[i])
                tso_list_add_head(&tso->ready_list, tso->src[i]);
            tso->src[i] = NULL;
        }
        return rc;
    }
    tso_dev_dma_start(tso, 1);
    return 0;
}

/* The channel has nothing more to send that it may send: stop it, give back the buffers that
 * went (in the order they went), and go on at once when two buffers are ready, else let the
 * thread restart it. */
static void tso_engine_halt(struct tso_dev *tso)
{
    int k, first = tso->next_slot;

    tso_dev_dma_stop(tso);
    for (k = 0; k < 2; k++)
        tso_recycle(tso, (first + k) & 1);
    tso->draining = 0;
    tso->drained = 1;
    if (tso_engine_resume(tso, 2) == 0) {
        tso->drained = 0;
        return;
    }
    send_command_if_none(tso->thread, TSO_CMD_RESTART);
}

static int tso_param_is_null(const struct edmacc_param *p)
{
    return (p->a_b_cnt == 0 || (p->a_b_cnt & 0xffff) == 0) && p->ccnt == 0;
}

void tso_dma_cb(unsigned channel, u16 ch_status, void *data)
{
    struct tso_dev *tso = data;
    struct edmacc_param cur;
    struct tso_node *sent, *n = NULL;
    u32 next;
    int i, rc;

    (void)channel;
    if (!tso->dma_running)
        return; /* a transfer that ended after the stop: the teardown takes its buffer */
    if (ch_status == DMA_COMPLETE) {
        u32 now = tso_stc0();
        tso->delta_27mhz = (s32)(now - tso->last_27mhz_count);
        tso->last_27mhz_count = now;
        if (tso->delta_27mhz < tso->min_27mhz)
            tso->min_27mhz = tso->delta_27mhz;
        if (tso->delta_27mhz > tso->max_27mhz)
            tso->max_27mhz = tso->delta_27mhz;
    }
    tso->intcnt++;
    edma_read_slot(tso->dma_ch, &cur);
    next = cur.link_bcntrld & 0xffff;

    if (ch_status == DMA_CC_ERROR) {
        tso->ccerrcnt++;
        if (tso->draining && tso_param_is_null(&cur)) {
            /* the completion before the null set was lost: that buffer has gone */
            tso->next_slot = 1 - tso->null_slot;
            tso_engine_halt(tso);
            return;
        }
        tso_dev_dma_restart(tso);
        return;
    }
    if (tso->draining) {
        /* the buffer before the null set has gone; the channel now holds the null set */
        i = 1 - tso->null_slot;
        if (i != (int)(tso->intcnt % 2))
            tso->match++;
        else
            tso->mismatch++;
        tso->next_slot = i;
        tso_engine_halt(tso);
        return;
    }
    if (next == tso_dma_link_field(tso->link[0])) {
        i = 0;
    } else if (next == tso_dma_link_field(tso->link[1])) {
        i = 1;
    } else {
        printk(KERN_ERR "tso_core:%d> ERR int_cnt = %d next_link = %d\n", __LINE__, tso->intcnt, next);
        printk(KERN_ERR "tso_core:%d> ERR bad link\n", __LINE__);
        tso->badlinkcnt++;
        tso_dev_dma_restart(tso);
        return;
    }
    if (i != (int)(tso->intcnt % 2))
        tso->match++;
    else
        tso->mismatch++;
    if (i != tso->next_slot) {
        /* The completion of the other slot was lost and the channel has reloaded that slot's
         * old buffer: both buffers have gone. Stop before the old one airs again. */
        tso->lostcnt++;
        tso_engine_halt(tso);
        return;
    }
    tso->next_slot = 1 - i;
    sent = tso->src[i];
    tso->src[i] = NULL;
    rc = tso_list_rem_head(&tso->ready_list, &n);
    if (rc == 0) {
        tso->src[i] = n;
        tso_dma_setup_dma_params(tso, i);
    } else if (rc == TSO_EMPTY) {
        tso->rl_urcnt++;
        tso_dma_setup_dma_null_params(tso, i);
        tso->draining = 1;
        tso->null_slot = i;
    } else {
        tso_dev_dma_stop(tso);
    }
    /* slot i holds another set now: its old buffer cannot go on air again */
    if (sent && tso_list_add_tail(&tso->free_list, sent))
        tso->rl_errcnt++;
}

static enum hrtimer_restart tso_core_fallback_hrtimer(struct hrtimer *timer)
{
    struct tso_dev *tso = container_of(timer, struct tso_dev, timer);
    struct edmacc_param cur;
    unsigned long flags;
    u32 now;

    edma_read_slot(tso->dma_ch, &cur);
    tso->in_callback = 1;
    now = tso_stc0();
    if (tso->period_cnt > 50) {
        local_irq_save(flags);
        if (tso->intcnt > 1 && cur.src == tso->last_dma_src && tso->dma_running && !tso->drained) {
            tso->curr_27mhz = now;
            tso->last_27mhz = tso->last_27mhz_count;
            tso_dev_dma_restart(tso);
            tso->timebase_reset_cnt++;
        }
        local_irq_restore(flags);
    }
    if (++tso->period_cnt == 0)
        tso->period_cnt = 6;
    tso->last_dma_src = cur.src;
    hrtimer_forward_now(timer, ktime_set(0, tso->period_ms * 1000000UL));
    tso->in_callback = 0;
    return HRTIMER_RESTART;
}

/* ---- thread ---- */

/* The thread's stop runs as the completion and the timer do, with interrupts disabled. */
static void tso_dev_dma_stop_irqsave(struct tso_dev *tso)
{
    unsigned long flags;
    local_irq_save(flags);
    tso_dev_dma_stop(tso);
    local_irq_restore(flags);
}

static void tso_startup(struct tso_thread_config *t)
{
    struct tso_dev *tso = t->tso;
    unsigned long flags;
    int rc, i, setup_rc = -1;
    u32 start_count;

    tso->drift_flag = 0;
    tso->max_27mhz = 0;
    tso->min_27mhz = 2147483647;
    if (!tso->configured || !tso->dst) {
        printk(KERN_ERR "%s:%d> not configured, no transfer\n", __func__, __LINE__);
        set_state(t, TSO_STATE_ERROR);
        return;
    }
    tso_list_rem_head(&tso->ready_list, &tso->src[0]);
    tso_list_rem_head(&tso->ready_list, &tso->src[1]);

    rc = tso_dma_alloc_channels(tso);
    if (rc == 0) {
        rc = setup_rc = tso_dma_setup(tso);
        if (rc == 0 && (rc = tppss_set_dma_evtctl(tso->cfg.evt_id, 0)))
            printk(KERN_ERR "%s:%d> setting up dmaevtctl\n", __func__, __LINE__);
        if (rc == 0 && (rc = tppss_set_i2t_evtmap(tso->cfg.evt_id, tso->cfg.evt_map)))
            printk(KERN_ERR "%s:%d> setting up i2tevtmap\n", __func__, __LINE__);
        if (rc == 0 && (rc = tso_evtctl(tso, 0, 1, tso->cfg.timed_oe)))
            printk(KERN_ERR "%s:%d> setting up i2tevtctl\n", __func__, __LINE__);
        if (rc == 0 && (rc = tso_setup_toxctl(tso)))
            printk(KERN_ERR "%s:%d> setting up TOxCTL\n", __func__, __LINE__);
    }
    if (rc)
        printk(KERN_ERR "%s:%d> error setting up dma, rc = %d\n", __func__, __LINE__, rc);
    if (!tso->dma_ch_held || tso->nlinks < 2 || setup_rc) {
        /* no channel, slots or programmed ring: no transfer; the buffers go back to be sent later or flushed */
        tso_dma_free_channels(tso);
        tso->dma_ch = tso->cfg.evt_id + 32;
        for (i = 1; i >= 0; i--) {
            if (tso->src[i])
                tso_list_add_head(&tso->ready_list, tso->src[i]);
            tso->src[i] = NULL;
        }
        set_state(t, TSO_STATE_ERROR);
        return;
    }
    local_irq_save(flags);
    tso_stc0_init(TSO_STC0_START);
    tso->next_slot = 0;
    tso_dev_dma_start(tso, 0);
    /* taken before a completion can update it */
    start_count = tso->last_27mhz_count = tso_stc0();
    local_irq_restore(flags);
    printk(KERN_DEBUG "initial 27mhz_count = %u\n", start_count);
    set_state(t, TSO_STATE_RUNNING);
}

static void tso_teardown(struct tso_thread_config *t)
{
    struct tso_dev *tso = t->tso;
    int rc, i;

    if (tso->dma_running || tso->timer_armed)
        tso_dev_dma_stop_irqsave(tso);
    printk(KERN_ERR "%s:%d> free the dma channels\n", __func__, __LINE__);
    tso_dma_free_channels(tso);
    printk(KERN_ERR "%s:%d> flush lists\n", __func__, __LINE__);
    for (i = 0; i < 2; i++) {
        struct tso_node *n;
        unsigned long flags;
        local_irq_save(flags);
        n = tso->src[i];
        tso->src[i] = NULL;
        local_irq_restore(flags);
        if (n)
            tso_node_free(n);
    }
    rc = tso_list_flush(&tso->free_list, 0);
    rc |= tso_list_flush(&tso->user_list, 0);
    rc |= tso_list_flush(&tso->ready_list, 0);
    if (rc)
        printk(KERN_ERR "%s:%d> ERR flushing lists, rc = %d\n", __func__, __LINE__, rc);
    tso->dma_ch = 0;
    tso->dst = 0;
    tso->configured = 0;
    tso->draining = tso->drained = 0;
}

static int tso_core_thread(void *arg)
{
    struct tso_thread_config *t = arg;
    struct tso_dev *tso = t->tso;
    struct sched_param sp;
    int cmd, n;

    printk(KERN_INFO "%s:%d> %s TSO Core Thread Started.\n", __func__, __LINE__, "TPPS_CORE");
    set_state(t, TSO_STATE_IDLE);
    sp.sched_priority = 75;
    sched_setscheduler(current, SCHED_RR, &sp);
    printk(KERN_INFO "%s:%d> %s TSO Thread running.\n", __func__, __LINE__, "TPPS_CORE");

    while (!kthread_should_stop()) {
        switch (READ_ONCE(t->state)) {
        case TSO_STATE_IDLE:
            cmd = get_command(t, -1);
            if (cmd == TSO_CMD_GO)
                set_state(t, TSO_STATE_STARTUP);
            else if (cmd != TSO_CMD_NONE && cmd != TSO_CMD_TEARDOWN && cmd != TSO_CMD_ERROR &&
                     cmd != TSO_CMD_INTERRUPT)
                unhandled(cmd);
            break;
        case TSO_STATE_STARTUP:
            cmd = get_command(t, 25);
            if (cmd == TSO_CMD_STOP) {
                set_state(t, TSO_STATE_STOP);
                break;
            }
            if (cmd == TSO_CMD_TEARDOWN || cmd == TSO_CMD_RESTART || cmd < -2 || cmd > 4)
                unhandled(cmd);
            if (kthread_should_stop())
                break;
            n = tso_list_size(&tso->ready_list);
            if (n < 0)
                set_state(t, TSO_STATE_ERROR);
            else if (n >= 2)
                tso_startup(t);
            break;
        case TSO_STATE_RUNNING:
            cmd = get_command(t, 100);
            if (cmd == TSO_CMD_STOP) {
                tso_dev_dma_stop_irqsave(tso);
                set_state(t, TSO_STATE_STOP);
            } else if (cmd == TSO_CMD_RESTART || tso->drained) {
                set_state(t, TSO_STATE_RESTART);
            } else if (cmd == TSO_CMD_TEARDOWN || cmd < -2 || cmd > 4) {
                unhandled(cmd);
            }
            break;
        case TSO_STATE_RESTART:
            cmd = get_command(t, 50);
            if (cmd == TSO_CMD_STOP) {
                tso_dev_dma_stop_irqsave(tso);
                set_state(t, TSO_STATE_STOP);
                break;
            }
            if (cmd == TSO_CMD_TEARDOWN || cmd < -2 || cmd > 4)
                unhandled(cmd);
            if (!tso->drained) {
                set_state(t, TSO_STATE_RUNNING); /* the transfer runs */
                break;
            }
            n = tso_list_size(&tso->ready_list);
            if (n < 0) {
                set_state(t, TSO_STATE_ERROR);
            } else if (n >= 1) {
                unsigned long flags;
                int rc;
                /* one buffer goes too once a whole wait brought no second: a stream's end */
                local_irq_save(flags);
                rc = tso_engine_resume(tso, n >= 2 || cmd == TSO_CMD_NONE ? 1 : 2);
                if (rc == 0)
                    tso->drained = 0;
                local_irq_restore(flags);
                if (rc == 0)
                    set_state(t, TSO_STATE_RUNNING);
            }
            break;
        case TSO_STATE_STOP:
            cmd = get_command(t, 100);
            if (cmd == TSO_CMD_TEARDOWN)
                set_state(t, TSO_STATE_TEARDOWN);
            else if (cmd == TSO_CMD_RESTART || cmd < -2 || cmd > 4)
                unhandled(cmd);
            break;
        case TSO_STATE_TEARDOWN:
            cmd = get_command(t, 100);
            if (cmd < -2 || cmd > 2) {
                unhandled(cmd);
            } else if (cmd != TSO_CMD_TEARDOWN) {
                tso_teardown(t);
                set_state(t, TSO_STATE_IDLE);
            }
            break;
        case TSO_STATE_ERROR:
            cmd = get_command(t, 100);
            if (cmd == TSO_CMD_TEARDOWN) {
                set_state(t, TSO_STATE_TEARDOWN);
                break;
            }
            if (kthread_should_stop())
                break;
            if (cmd < -2 || cmd > 2)
                unhandled(cmd);
            printk(KERN_ERR "%s:%d> what do we do here\n", __func__, __LINE__);
            /* a posted command or the end of the module cuts the pause short */
            wait_event_interruptible_timeout(t->wq, READ_ONCE(t->command) != 0 || kthread_should_stop(),
                                             msecs_to_jiffies(5000));
            break;
        default:
            set_state(t, TSO_STATE_IDLE);
            break;
        }
    }
    return 0;
}

/* ---- instance operations ---- */

static void tso_dev_init(struct tso_dev *tso, u32 id)
{
    memset(tso, 0, sizeof *tso);
    tso->magic = TSO_MAGIC;
    tso->id = id;
    tso_list_init(&tso->free_list, 0);
    tso_list_init(&tso->user_list, 0);
    tso_list_init(&tso->ready_list, 0);
    tso->min_27mhz = 2147483647;
    hrtimer_init(&tso->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
    tso->timer.function = tso_core_fallback_hrtimer;
}

static void tso_core_stop_threads(void)
{
    int id;
    for (id = 0; id < TSO_NUM_INSTANCES; id++) {
        struct tso_thread_config *t = &my_thread_config[id];
        if (t->task) {
            kthread_stop(t->task);
            t->task = NULL;
        }
    }
}

int tso_core_init(void)
{
    int id;

    tso_regs = ioremap(TSO_REGS_PHYS, TSO_REGS_SIZE);
    if (!tso_regs) {
        printk(KERN_ERR "%s:%d> cannot map the TPPSS registers\n", __func__, __LINE__);
        return -ENOMEM;
    }
    for (id = 0; id < TSO_NUM_INSTANCES; id++) {
        struct tso_thread_config *t = &my_thread_config[id];
        struct tso_dev *tso = &tso_dev[id];
        tso_dev_init(tso, id);
        memset(t, 0, sizeof *t);
        snprintf(t->name, sizeof t->name, "tsemit%d", id);
        WRITE_ONCE(t->state, TSO_STATE_NONE);
        WRITE_ONCE(t->command, 0);
        t->magic = TSO_THREAD_MAGIC;
        t->magic2 = TSO_THREAD_MAGIC;
        init_waitqueue_head(&t->wq);
        t->tso = tso;
        tso->thread = t;
        t->task = kthread_run(tso_core_thread, t, "%s", t->name);
        if (IS_ERR(t->task)) {
            t->task = NULL;
            printk(KERN_ERR "%s:%d> %s Failure Starting TSO Core Thread.\n", __func__, __LINE__, "TPPS_CORE");
            tso_core_stop_threads();
            iounmap(tso_regs);
            tso_regs = NULL;
            return TSO_ERR_INTERNAL;
        }
        t->pid = t->task->pid;
    }
    return 0;
}

int tso_dev_config(u32 id, const u32 *cfg)
{
    struct tso_dev *tso = tso_dev_get_struct(id);
    int state;
    if (!tso)
        return TSO_ERR_INPUT_PARAM;
    state = READ_ONCE(tso->thread->state);
    /* the running transfer keeps the channel and destination it was set up with */
    if (state == TSO_STATE_STARTUP || state == TSO_STATE_RUNNING || state == TSO_STATE_RESTART ||
        tso->dma_ch_held)
        return -EBUSY;
    /* an event outside the block's 16, or a slot that does not fit the port's 256-byte window,
     * would send toward nothing */
    if (cfg[0] > 15 || cfg[2] == 0 || cfg[2] > 256)
        return -EINVAL;
    memcpy(&tso->cfg, cfg, sizeof tso->cfg);
    tso->dma_ch = tso->cfg.evt_id + 32;
    tso->dst = TSO_DST_BASE + 256 * tso->cfg.evt_id;
    tso->configured = 1;
    return 0;
}

int tso_dev_start(u32 id)
{
    struct tso_dev *tso = tso_dev_get_struct(id);
    if (!tso)
        return TSO_ERR_INPUT_PARAM;
    send_command(tso->thread, TSO_CMD_GO);
    return 0;
}

int tso_dev_stop(u32 id)
{
    struct tso_dev *tso = tso_dev_get_struct(id);
    struct tso_thread_config *t;
    int state;
    if (!tso)
        return TSO_ERR_INPUT_PARAM;
    t = tso->thread;
    state = READ_ONCE(t->state);
    if (state == TSO_STATE_NONE || state == TSO_STATE_IDLE || state == TSO_STATE_TEARDOWN ||
        state == TSO_STATE_ERROR)
        return TSO_ERR_WRONG_STATE;
    send_command(t, TSO_CMD_STOP);
    while ((state = READ_ONCE(t->state)) != TSO_STATE_STOP) {
        /* an instance that went to ERROR meanwhile never stops */
        if (state == TSO_STATE_ERROR || state == TSO_STATE_IDLE)
            return TSO_ERR_WRONG_STATE;
        msleep(50);
    }
    return 0;
}

int tso_dev_teardown(u32 id)
{
    struct tso_dev *tso = tso_dev_get_struct(id);
    struct tso_thread_config *t;
    int state;
    if (!tso)
        return TSO_ERR_INPUT_PARAM;
    t = tso->thread;
    state = READ_ONCE(t->state);
    if (state != TSO_STATE_STOP && state != TSO_STATE_ERROR)
        return TSO_ERR_WRONG_STATE;
    send_command(t, TSO_CMD_TEARDOWN);
    while (READ_ONCE(t->state) != TSO_STATE_IDLE)
        msleep(100);
    return 0;
}

int tso_dev_restart(u32 id)
{
    struct tso_dev *tso = tso_dev_get_struct(id);
    if (!tso)
        return TSO_ERR_INPUT_PARAM;
    send_command(tso->thread, TSO_CMD_RESTART);
    return 0;
}

int tso_dev_pool_idle(u32 id)
{
    struct tso_dev *tso = tso_dev_get_struct(id);
    int state;
    if (!tso)
        return 0;
    state = READ_ONCE(tso->thread->state);
    return state != TSO_STATE_STARTUP && state != TSO_STATE_RUNNING && state != TSO_STATE_RESTART &&
           !tso->dma_running;
}

void tso_core_release(void)
{
    tso_dev_stop(0);
    tso_dev_stop(1);
}

void tso_core_exit(void)
{
    int id, i;

    tso_core_stop_threads();
    for (id = 0; id < TSO_NUM_INSTANCES; id++) {
        struct tso_dev *tso = &tso_dev[id];
        if (tso->dma_running || tso->timer_armed)
            tso_dev_dma_stop_irqsave(tso);
        hrtimer_cancel(&tso->timer);
        tso_dma_free_channels(tso);
        for (i = 0; i < 2; i++) {
            if (tso->src[i])
                tso_node_free(tso->src[i]);
            tso->src[i] = NULL;
        }
        tso_list_flush(&tso->free_list, 0);
        tso_list_flush(&tso->user_list, 0);
        tso_list_flush(&tso->ready_list, 0);
    }
    if (tso_regs)
        iounmap(tso_regs);
    tso_regs = NULL;
}

/* ---- status text ---- */

#define TSO_I "    "
#define OUT(...)                                                                  \
    do {                                                                          \
        if (len < count)                                                          \
            len += snprintf(page + len, count - len, __VA_ARGS__);                \
    } while (0)

static int tso_proc_list(char *page, int len, int count, const char *title, struct tso_list *l)
{
    int rc = tso_list_empty(l);
    OUT("%s%s:\n", TSO_I, title);
    OUT("%s%sStatus          %s (%d)\n", TSO_I, TSO_I, tso_error_string(rc), rc);
    OUT("%s%sValid:          %d\n", TSO_I, TSO_I, l->valid);
    OUT("%s%sNum Items:      %d\n", TSO_I, TSO_I, l->num_items);
    return len;
}

int tso_core_proc_read(char *page, char **start, off_t off, int count, int *eof, void *data)
{
    struct tso_thread_config *t = data;
    struct tso_dev *tso;
    int len = 0, i;

    (void)start;
    (void)off;
    *eof = 1;
    if (count > (int)PAGE_SIZE)
        count = PAGE_SIZE;
    if (!t) {
        OUT("\t TSO is NULL\n");
        return len < count ? len : count;
    }
    tso = t->tso;
    if (!tso) {
        OUT("\t TSO DEV is NULL\n");
        return len < count ? len : count;
    }
    OUT("%s%d\n", "TPPS_CORE", tso->id);
    OUT("%sThread Info:\n", TSO_I);
    OUT("%s%sstate:          %s (%u)\n", TSO_I, TSO_I, tso_state_string(t->state), t->state);
    OUT("%s%scommand:        %s (%d)\n", TSO_I, TSO_I, tso_command_string(t->command), t->command);
    OUT("%s%slast_error:     %s (%d)\n", TSO_I, TSO_I, tso_error_string(t->last_error), t->last_error);
    OUT("%sConfig Info:\n", TSO_I);
    OUT("%s%sevt_id:         %s (%d)\n", TSO_I, TSO_I, tso_evt_id_string(tso->cfg.evt_id), tso->cfg.evt_id);
    OUT("%s%sevt_map:        %s (%d)\n", TSO_I, TSO_I, tso_evt_map_string(tso->cfg.evt_map), tso->cfg.evt_map);
    OUT("%s%spkt_size:       %d\n", TSO_I, TSO_I, tso->cfg.pkt_size);
    OUT("%s%stimed_oe:       %d\n", TSO_I, TSO_I, tso->cfg.timed_oe);
    OUT("%s%stimebase_reset: %d\n", TSO_I, TSO_I, tso->cfg.timebase_reset);
    OUT("%sGeneral Info:\n", TSO_I);
    OUT("%s%slast_27mhz_count:    %u tics\n", TSO_I, TSO_I, tso->last_27mhz_count / 27);
    OUT("%s%sdelta_27mhz     :    %d tics (%u usec)\n%s%s                :    %d/%d min/max tics\n", TSO_I, TSO_I,
        tso->delta_27mhz, (u32)tso->delta_27mhz / 27, TSO_I, TSO_I, tso->min_27mhz, tso->max_27mhz);
    OUT("%s%slast_stream_27mhz_count:    %u tics\n", TSO_I, TSO_I, tso->last_stream_27mhz_count);
    OUT("%s%sdelta_stream    :    %d tics (%u usec)\n", TSO_I, TSO_I, tso->delta_stream,
        (u32)tso->delta_stream / 27);
    OUT("%s%sdrift_27mhz:    %d\n", TSO_I, TSO_I, tso->drift_27mhz);
    OUT("%sFallback Timer Info:\n", TSO_I);
    OUT("%s%sPeriod ms          : %d\n", TSO_I, TSO_I, tso->period_ms);
    OUT("%s%sPeriod cnt         : %d\n", TSO_I, TSO_I, tso->period_cnt);
    OUT("%s%sTimebase reset cnt : %d\n", TSO_I, TSO_I, tso->timebase_reset_cnt);
    OUT("%s%sTimer miss cnt     : %d\n", TSO_I, TSO_I, tso->timer_miss_cnt);
    OUT("%s%sStart time 27mhz   : %d/%d\n", TSO_I, TSO_I, tso->start_27mhz[0], tso->start_27mhz[1]);
    if (tso->timebase_reset_cnt) {
        OUT("%s%sLast dma src  : 0x%08lx\n", TSO_I, TSO_I, tso->last_dma_src);
        OUT("%s%sLast 27mhz    : %u\n", TSO_I, TSO_I, tso->last_27mhz);
        OUT("%s%sCurr 27mhz    : %u\n", TSO_I, TSO_I, tso->curr_27mhz);
    }
    OUT("%sDMA Info:\n", TSO_I);
    OUT("%s%sDMA Ch     :    %d\n", TSO_I, TSO_I, tso->dma_ch);
    OUT("%s%sDMA nlinks :    %d\n", TSO_I, TSO_I, tso->nlinks);
    OUT("%s%sDMA dst    :    %x\n", TSO_I, TSO_I, tso->dst);
    OUT("%s%sDMA intcnt :    %d\n", TSO_I, TSO_I, tso->intcnt);
    OUT("%s%sDMA ccerrcnt :    %d\n", TSO_I, TSO_I, tso->ccerrcnt);
    OUT("%s%sDMA match/mismatch :    %u/%u\n", TSO_I, TSO_I, tso->match, tso->mismatch);
    OUT("%s%sDMA rl_urcnt:   %d\n", TSO_I, TSO_I, tso->rl_urcnt);
    OUT("%s%sDMA rl_errcnt:  %d\n", TSO_I, TSO_I, tso->rl_errcnt);
    for (i = 0; i < 2; i++)
        OUT("%s%slink[%d]:   %d(%x)\n", TSO_I, TSO_I, i, tso->link[i], tso->link[i]);
    for (i = 0; i < 2; i++) {
        struct tso_node n;
        u32 w[3] = {0, 0, 0};
        unsigned long flags;
        int have = 0;
        /* a copy taken with interrupts disabled: the engine may give the buffer back meanwhile */
        local_irq_save(flags);
        if (tso->src[i] && tso->src[i]->magic == TSO_MAGIC) {
            n = *tso->src[i];
            if (n.kp && n.max_size >= sizeof w)
                memcpy(w, n.kp, sizeof w);
            have = 1;
        }
        local_irq_restore(flags);
        if (have) {
            OUT("%s%ssrc[%d]:   %2d %p %x %d %d :\n", TSO_I, TSO_I, i, n.id, n.kp, n.pp, n.max_size, n.used_size);
            OUT("%8x %8x %8x\n", w[0], w[1], w[2]);
        } else {
            OUT("%s%ssrc[%d]:   NULL\n", TSO_I, TSO_I, i);
        }
    }
    len = tso_proc_list(page, len, count, "Free_list", &tso->free_list);
    len = tso_proc_list(page, len, count, "User_list", &tso->user_list);
    len = tso_proc_list(page, len, count, "Ready_list", &tso->ready_list);
    return len < count ? len : count;
}

int tso_create_proc_read_entry(int id, struct proc_dir_entry *folder)
{
    char name[8];
    snprintf(name, sizeof name, "tso%d", id);
    return create_proc_read_entry(name, 0444, folder, tso_core_proc_read, &my_thread_config[id]) ? 0 : -ENOMEM;
}
