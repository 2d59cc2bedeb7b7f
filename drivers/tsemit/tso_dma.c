/* EDMA programming of the TS output engine: one channel and two parameter slots linked into a
 * ring, each slot sending one buffer, one transport packet per TPPSS event. */
#include <linux/kernel.h>
#include <linux/string.h>
#include <mach/edma.h>

#include "tso_core.h"

u32 tso_dma_link_field(int slot)
{
    return EDMA_PARM_OFFSET + 32 * EDMA_CHAN_SLOT((unsigned)slot);
}

int tso_dma_alloc_channels(struct tso_dev *tso)
{
    int i, ch;

    ch = edma_alloc_channel(tso->dma_ch, tso_dma_cb, tso, EVENTQ_0);
    if (ch < 0) {
        printk(KERN_ERR "%s:%d> dma alloc channel %d error\n", __func__, __LINE__, tso->dma_ch);
        return ch;
    }
    tso->dma_ch = ch;
    tso->dma_ch_held = 1;
    tso->nlinks = 0;
    for (i = 0; i < 2; i++) {
        int slot = edma_alloc_slot(EDMA_CTLR(ch), EDMA_SLOT_ANY);
        if (slot < 0) {
            printk(KERN_DEBUG "%s:%d> dma PaRAM alloc --> %d\n", __func__, __LINE__, slot);
            return slot;
        }
        tso->link[i] = slot;
        tso->nlinks++;
    }
    return 0;
}

/* Frees the slots and the channel this engine allocated, nothing else. */
void tso_dma_free_channels(struct tso_dev *tso)
{
    int i;
    for (i = 0; i < tso->nlinks; i++)
        edma_free_slot(tso->link[i]);
    tso->nlinks = 0;
    tso->link[0] = tso->link[1] = 0;
    if (tso->dma_ch_held)
        edma_free_channel(tso->dma_ch);
    tso->dma_ch_held = 0;
}

static u32 tso_dma_acnt(u32 pkt_size)
{
    int b;
    for (b = 0; b < 16; b++)
        if (pkt_size & (1u << b))
            return 1u << b;
    return 0;
}

int tso_dma_setup_dma_params(struct tso_dev *tso, int i)
{
    struct tso_node *node = tso->src[i];
    u32 acnt, bcnt, ccnt;
    int slot = tso->link[i];
    int rc = tso_node_validate(node);

    if (rc)
        return rc;
    acnt = tso_dma_acnt(tso->cfg.pkt_size);
    if (!acnt)
        return TSO_ERR_INPUT_PARAM;
    bcnt = tso->cfg.pkt_size / acnt;
    ccnt = node->used_size / tso->cfg.pkt_size; /* whole packets only */

    edma_set_src(slot, node->pp, INCR, W8BIT);
    edma_set_src_index(slot, acnt, acnt * bcnt);
    edma_set_dest(slot, tso->dst, INCR, W8BIT);
    edma_set_dest_index(slot, acnt, 0); /* every packet lands at the start of the window */
    edma_set_transfer_params(slot, acnt, bcnt, ccnt, 0, ABSYNC);

    edma_read_slot(slot, &tso->param[i]);
    tso->param[i].opt &= ~(STATIC | EDMA_TCC(0x3f));
    tso->param[i].opt |= TCINTEN | EDMA_TCC(EDMA_CHAN_SLOT(tso->dma_ch));
    edma_write_slot(slot, &tso->param[i]);
    return 0;
}

/* A set that moves nothing and links nowhere: the channel stops when it reaches it. */
void tso_dma_setup_dma_null_params(struct tso_dev *tso, int i)
{
    struct edmacc_param p;
    memset(&p, 0, sizeof p);
    p.link_bcntrld = EDMA_LINK_NONE;
    p.ccnt = 0;
    p.opt = TCINTEN | EDMA_TCC(EDMA_CHAN_SLOT(tso->dma_ch));
    tso->param[i] = p;
    edma_write_slot(tso->link[i], &p);
}

/* Programs the two slots (a slot without a buffer gets the null set), links them into a ring
 * and loads slot 0 into the channel. */
int tso_dma_setup(struct tso_dev *tso)
{
    struct edmacc_param p;
    int i, rc;

    if (tso->nlinks < 2 || !tso->dma_ch_held || !tso->dst)
        return TSO_ERR_WRONG_STATE;
    if (!tso->src[0])
        return TSO_ERR_NULL_PTR;
    for (i = 0; i < 2; i++) {
        if (tso->src[i]) {
            rc = tso_dma_setup_dma_params(tso, i);
            if (rc)
                return rc;
        } else {
            tso_dma_setup_dma_null_params(tso, i);
        }
    }
    if (tso->src[1]) {
        edma_link(tso->link[0], tso->link[1]);
        edma_link(tso->link[1], tso->link[0]);
        tso->draining = 0;
    } else {
        /* one buffer: slot 0 ends on the null set of slot 1 */
        edma_link(tso->link[0], tso->link[1]);
        tso->draining = 1;
        tso->null_slot = 1;
    }
    edma_read_slot(tso->link[0], &p);
    edma_write_slot(tso->dma_ch, &p);
    tso->next_slot = 0;
    tso->drained = 0;
    return 0;
}

void tso_dma_print_edma_params_isr(int slot)
{
    struct edmacc_param p;
    u32 link;
    edma_read_slot(slot, &p);
    link = p.link_bcntrld & 0xffff;
    printk(KERN_DEBUG "tso_dma:%d>  channel = %d\n", __LINE__, slot);
    printk(KERN_DEBUG "tso_dma:%d>     param.link_bcntrld = %x\n", __LINE__, p.link_bcntrld);
    printk(KERN_DEBUG "tso_dma:%d>           link = %x, link id = %d\n", __LINE__, link,
           (int)(link - EDMA_PARM_OFFSET) / 32);
    printk(KERN_DEBUG "tso_dma:%d>     param.ccnt = %d\n", __LINE__, p.ccnt);
}

int tso_dma_set_src(struct edmacc_param *param, struct tso_node *node, u32 pkt_size)
{
    int rc;
    if (!param)
        return TSO_ERR_NULL_PTR;
    rc = tso_node_validate(node);
    if (rc)
        return rc;
    param->src = node->pp;
    param->ccnt = pkt_size ? node->used_size / pkt_size : 0;
    return 0;
}
