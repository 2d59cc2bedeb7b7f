/* EDMA3 channel interface of the kernel-API layer (the board kernel's DaVinci EDMA API).
 *
 * One channel controller with 64 channels, 512 parameter sets (slots; slots 0-63 belong
 * to the channels of the same number) and 4 event queues. Parameter sets have the EDMA3
 * layout. A trigger of a channel (edma_start() of a channel without a hardware event, or
 * kapi_edma_event() from a hardware model for a channel whose events edma_start()
 * enabled) queues one transfer request on the channel's event queue; each queue has its
 * own transfer-controller thread, which
 * - moves the data in the simulated physical memory: one array (A-synchronised) or one
 *   frame of bcnt arrays (AB-synchronised) per trigger, array by array with the set's
 *   B indexes, frames apart by the C indexes; addresses outside the RAM go to the I/O
 *   window registered for them (kapi_edma_register_window), else the transfer fails;
 * - updates the set (counts, addresses, link to the next set, or the null set);
 * - raises the completion interrupt: the callback of the channel named by the set's
 *   transfer-complete code is called with DMA_COMPLETE, in interrupt context (holding
 *   the interrupt lock of kapi/sched.h).
 * A trigger that finds the previous one of the channel still pending is a missed event;
 * a trigger on a null set, a failed transfer and the fault point "edma_event_miss"
 * behave alike: nothing is moved and the channel's callback gets DMA_CC_ERROR.
 * Fault points (kapi/control.h): "edma_alloc_channel" (-EBUSY), "edma_start" (-EIO),
 * "edma_event_miss" (the next trigger is missed), "edma_lost_irq" (the transfer is done,
 * its completion interrupt never comes). */
#ifndef KAPI_EDMA_H
#define KAPI_EDMA_H

#include <kapi/types.h>

KAPI_BEGIN_DECLS

#define EDMA_NUM_CHANNELS 64
#define EDMA_NUM_SLOTS 512
#define EDMA_NUM_QUEUES 4

#define EDMA_CTLR_CHAN(ctlr, chan) (((ctlr) << 16) | (chan))
#define EDMA_CTLR(i) ((i) >> 16)
#define EDMA_CHAN_SLOT(i) ((i) & 0xffff)

#define EDMA_CHANNEL_ANY -1
#define EDMA_SLOT_ANY -1

/* callback status */
#define DMA_COMPLETE 1
#define DMA_CC_ERROR 2

/* option word */
#define SAM (1u << 0)
#define DAM (1u << 1)
#define SYNCDIM (1u << 2)
#define STATIC (1u << 3)
#define EDMA_FWID (0x07u << 8)
#define TCCMODE (1u << 11)
#define EDMA_TCC(t) ((((unsigned)(t)) & 0x3fu) << 12)
#define TCINTEN (1u << 20)
#define ITCINTEN (1u << 21)
#define TCCHEN (1u << 22)
#define ITCCHEN (1u << 23)

#define EDMA_LINK_NONE 0xffffu
#define EDMA_PARM_OFFSET 0x4000u

struct edmacc_param {
    unsigned int opt;
    unsigned int src;
    unsigned int a_b_cnt;      /* bcnt << 16 | acnt */
    unsigned int dst;
    unsigned int src_dst_bidx; /* dst_bidx << 16 | src_bidx, signed 16-bit each */
    unsigned int link_bcntrld; /* bcnt reload << 16 | link (0x4000 + 32 x slot, 0xffff none) */
    unsigned int src_dst_cidx; /* dst_cidx << 16 | src_cidx */
    unsigned int ccnt;
};

enum address_mode { INCR = 0, FIFO = 1 };
enum fifo_width { W8BIT = 0, W16BIT = 1, W32BIT = 2, W64BIT = 3, W128BIT = 4, W256BIT = 5 };
enum dma_event_q { EVENTQ_0 = 0, EVENTQ_1 = 1, EVENTQ_2 = 2, EVENTQ_3 = 3, EVENTQ_DEFAULT = -1 };
enum sync_dimension { ASYNC = 0, ABSYNC = 1 };

typedef void (*kapi_edma_callback_t)(unsigned channel, u16 ch_status, void *data);

/* Returns the channel (with its controller) or a negative errno: -EBUSY none free,
 * -EINVAL a bad channel or queue. The channel's set is made a dummy set without link. */
int edma_alloc_channel(int channel, kapi_edma_callback_t callback, void *data, enum dma_event_q eventq_no);
/* Stops the channel and drops its callback; when it returns no callback of the channel
 * runs any more (unless called from that very callback). */
void edma_free_channel(unsigned channel);
int edma_alloc_slot(unsigned ctlr, int slot);
void edma_free_slot(unsigned slot);

void edma_set_src(unsigned slot, dma_addr_t src_port, enum address_mode mode, enum fifo_width width);
void edma_set_dest(unsigned slot, dma_addr_t dest_port, enum address_mode mode, enum fifo_width width);
void edma_get_position(unsigned slot, dma_addr_t *src, dma_addr_t *dst);
void edma_set_src_index(unsigned slot, s16 src_bidx, s16 src_cidx);
void edma_set_dest_index(unsigned slot, s16 dest_bidx, s16 dest_cidx);
void edma_set_transfer_params(unsigned slot, u16 acnt, u16 bcnt, u16 ccnt, u16 bcnt_rld,
                              enum sync_dimension sync_mode);
void edma_link(unsigned from, unsigned to);
void edma_unlink(unsigned from);
void edma_write_slot(unsigned slot, const struct edmacc_param *param);
void edma_read_slot(unsigned slot, struct edmacc_param *param);

/* 0, -EINVAL (channel not allocated) or the injected failure. */
int edma_start(unsigned channel);
void edma_stop(unsigned channel);
void edma_clean_channel(unsigned channel);
void edma_clear_event(unsigned channel);

/* ---- the simulated hardware side ---- */
/* A hardware event of the channel (a peripheral's DMA request). While edma_start() has
 * enabled the channel's events it triggers the channel; before that the event register keeps
 * it, and it triggers at edma_start(); edma_stop() clears it. */
void kapi_edma_event(unsigned channel);
/* Whether the channel still holds an event of its peripheral: kept in the event register or
 * waiting for its transfer controller. A peripheral that asks again for a transfer the
 * controller still holds would have it counted as missed. */
int kapi_edma_event_held(unsigned channel);
/* Marks a channel as tied to a hardware event: edma_start() then enables its events
 * instead of triggering it, and EDMA_CHANNEL_ANY never hands it out. */
void kapi_edma_claim_event(unsigned channel);

struct kapi_edma_window_ops {
    /* data moved by the transfer controller to or from [addr, addr + len) of the window;
     * return 0, or non-zero for a bus error */
    int (*write)(void *ctx, u32 addr, const void *data, u32 len);
    int (*read)(void *ctx, u32 addr, void *data, u32 len);
};
int kapi_edma_register_window(u32 start, u32 len, const struct kapi_edma_window_ops *ops, void *ctx);
void kapi_edma_unregister_window(u32 start);

/* Channels allocated now, and transfer requests performed since the start. */
int kapi_edma_channels_in_use(void);
unsigned long kapi_edma_transfers(void);

KAPI_END_DECLS

#endif
