/* Handlers of the /dev/tsemit requests: pools, buffers and instance control. */
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/errno.h>

#include "tso_core.h"
#include "tso_ioctl.h"
#include "tso_misc.h"

#define TSO_IOCTL_TAG "TSEMIT-IOCTL"

static struct tso_dev *tso_of(u32 id)
{
    return tso_dev_get_struct(id);
}

long tso_ioctl_buf_pool_create(struct tso_ioctl_buf_pool_create_msg *m)
{
    struct tso_dev *tso = tso_of(m->tso_id);
    u32 i;

    if (!tso)
        return TSO_ERR_INPUT_PARAM;
    printk(KERN_INFO "%s:%d> %s: we are int tso_ioctl_buf_pool_create\n", __func__, __LINE__, TSO_IOCTL_TAG);
    printk("    tso_id   = %u\n", m->tso_id);
    printk("    num_bufs = %u\n", m->num_bufs);
    printk("    buf_size = %u\n", m->buf_size);
    if (tso_list_empty(&tso->free_list) != TSO_ERR_LIST_NOT_VALID ||
        tso_list_empty(&tso->user_list) != TSO_ERR_LIST_NOT_VALID ||
        tso_list_empty(&tso->ready_list) != TSO_ERR_LIST_NOT_VALID)
        return TSO_IOCTL_STATUS_ERROR;
    /* a pool of nothing cannot carry a packet */
    if (m->num_bufs == 0 || m->buf_size == 0)
        return -EINVAL;
    tso_list_init(&tso->free_list, 1);
    tso_list_init(&tso->user_list, 1);
    tso_list_init(&tso->ready_list, 1);
    for (i = 0; i < m->num_bufs; i++) {
        struct tso_node *n = kzalloc(sizeof *n, GFP_KERNEL);
        int rc;
        if (!n) {
            tso_list_flush(&tso->free_list, 0);
            return TSO_IOCTL_STATUS_MEM_ALLOC_ERROR;
        }
        printk(KERN_DEBUG "%s:%d> %s: bl_node = %p\n", __func__, __LINE__, TSO_IOCTL_TAG, n);
        if (tso_buf_alloc(n, m->buf_size)) {
            kfree(n);
            tso_list_flush(&tso->free_list, 0);
            return TSO_IOCTL_STATUS_MEM_ALLOC_ERROR;
        }
        n->magic = TSO_MAGIC;
        n->id = i;
        n->used_size = 0;
        INIT_LIST_HEAD(&n->list);
        rc = tso_list_add_tail(&tso->free_list, n);
        if (rc) {
            printk("%s:%d> ERR[%d = %s] %s\n", __func__, __LINE__, rc, tso_error_string(rc), "adding list node");
            tso_node_free(n);
            tso_list_flush(&tso->free_list, 0);
            return TSO_IOCTL_STATUS_MEM_ALLOC_ERROR;
        }
    }
    printk(KERN_DEBUG "%s:%d> %s: %d nodes were created\n", __func__, __LINE__, TSO_IOCTL_TAG, m->num_bufs);
    return 0;
}

long tso_ioctl_buf_pool_destroy(struct tso_ioctl_id_msg *m)
{
    struct tso_dev *tso = tso_of(m->tso_id);
    int rc;
    if (!tso)
        return TSO_ERR_INPUT_PARAM;
    /* the engine holds buffers and reads queued ones while it streams */
    if (!tso_dev_pool_idle(m->tso_id))
        return -EBUSY;
    rc = tso_list_flush(&tso->free_list, 0);
    rc |= tso_list_flush(&tso->user_list, 0);
    rc |= tso_list_flush(&tso->ready_list, 0);
    return rc;
}

long tso_ioctl_get_buf(struct tso_ioctl_get_buf_msg *m)
{
    struct tso_dev *tso = tso_of(m->tso_id);
    struct tso_node *n = NULL;
    int rc;

    if (!tso)
        return TSO_ERR_INPUT_PARAM;
    if (m->timeoutms == 0)
        rc = tso_list_rem_head(&tso->free_list, &n);
    else
        rc = tso_list_rem_head_wait(&tso->free_list, &n, m->timeoutms);
    switch (rc) {
    case TSO_SUCCESS:
        if (!n)
            return TSO_IOCTL_STATUS_NODE_BUFF_ERROR;
        m->id = n->id;
        m->p_mem_ptr = n->pp;
        m->max_size = n->max_size;
        if (tso_list_add_tail(&tso->user_list, n))
            return TSO_IOCTL_STATUS_USER_LIST_COMMIT_FAILURE;
        return TSO_IOCTL_STATUS_SUCCESS;
    case TSO_EMPTY:
        return TSO_IOCTL_STATUS_NO_BUFS;
    case TSO_TIMEOUT:
        return TSO_IOCTL_STATUS_TIMEOUT;
    case TSO_INTERRUPT:
        return TSO_IOCTL_STATUS_INTERRUPT;
    default:
        return TSO_IOCTL_STATUS_FREE_LIST_GET_FAILURE;
    }
}

void tso_ioctl_get_buf_undo(struct tso_ioctl_get_buf_msg *m)
{
    struct tso_dev *tso = tso_of(m->tso_id);
    struct tso_node *n = NULL;
    if (tso && tso_list_rem_id(&tso->user_list, m->id, &n) == 0 && n)
        tso_list_add_head(&tso->free_list, n);
}

static long tso_ioctl_move_user_head(struct tso_ioctl_buf_msg *m, int commit)
{
    struct tso_dev *tso = tso_of(m->tso_id);
    struct tso_node *n = NULL;
    int rc;

    if (!tso)
        return TSO_ERR_INPUT_PARAM;
    rc = tso_list_peek_head(&tso->user_list, &n);
    if (rc)
        return TSO_IOCTL_STATUS_USER_LIST_PEEK_FAILURE;
    if (!n)
        return TSO_IOCTL_STATUS_NODE_BUFF_ERROR;
    if (m->id != n->id || m->p_mem_ptr != n->pp || m->max_size != n->max_size)
        return TSO_IOCTL_STATUS_NODE_MISMATCH;
    /* the engine sends used_size / packet size packets from the buffer: never past its end */
    if (m->used_size > n->max_size)
        return -EINVAL;
    rc = tso_list_rem_head(&tso->user_list, &n);
    if (rc || !n)
        return TSO_IOCTL_STATUS_USER_LIST_GET_FAILURE;
    n->used_size = m->used_size;
    rc = tso_list_add_tail(commit ? &tso->ready_list : &tso->free_list, n);
    if (rc)
        return TSO_IOCTL_STATUS_READY_LIST_COMMIT_FAILURE;
    return TSO_IOCTL_STATUS_SUCCESS;
}

long tso_ioctl_commit_buf(struct tso_ioctl_buf_msg *m)
{
    return tso_ioctl_move_user_head(m, 1);
}

long tso_ioctl_release_buf(struct tso_ioctl_buf_msg *m)
{
    return tso_ioctl_move_user_head(m, 0);
}

long tso_ioctl_reset_bufs(struct tso_ioctl_id_msg *m)
{
    struct tso_dev *tso = tso_of(m->tso_id);
    if (!tso)
        return TSO_ERR_INPUT_PARAM;
    for (;;) {
        struct tso_node *n = NULL;
        int rc = tso_list_rem_head(&tso->user_list, &n);
        if (rc == TSO_EMPTY)
            return 0;
        if (rc) {
            printk(KERN_ERR "%s:%d> error user buffer\n", __func__, __LINE__);
            return rc;
        }
        rc = tso_list_add_tail(&tso->free_list, n);
        if (rc)
            return rc;
    }
}

long tso_ioctl_start(struct tso_ioctl_id_msg *m)
{
    return tso_dev_start(m->tso_id);
}

long tso_ioctl_stop(struct tso_ioctl_id_msg *m)
{
    long rc;
    if (!tso_of(m->tso_id))
        return TSO_ERR_INPUT_PARAM;
    printk(KERN_INFO "%s:%d> call tso_dev_stop\n", __func__, __LINE__);
    rc = tso_dev_stop(m->tso_id);
    printk(KERN_INFO "%s:%d> return from tso_dev_stop, status = %ld\n", __func__, __LINE__, rc);
    return rc;
}

long tso_ioctl_config(struct tso_ioctl_config_msg *m)
{
    u32 cfg[18];
    const u8 *ctrl = &m->tso_ctrl_reg.src;
    long rc;
    int i;

    if (!tso_of(m->tso_id))
        return TSO_ERR_INPUT_PARAM;
    cfg[0] = m->evt_id;
    cfg[1] = m->evt_map;
    cfg[2] = m->packet_size;
    cfg[3] = m->timed_oe;
    cfg[4] = m->timebase_reset;
    for (i = 0; i < 13; i++)
        cfg[5 + i] = ctrl[i];
    printk(KERN_INFO "%s:%d> call tso_dev_config\n", __func__, __LINE__);
    rc = tso_dev_config(m->tso_id, cfg);
    printk(KERN_INFO "%s:%d> return from tso_dev_config, status = %ld\n", __func__, __LINE__, rc);
    return rc;
}

long tso_ioctl_teardown(struct tso_ioctl_id_msg *m)
{
    long rc;
    if (!tso_of(m->tso_id))
        return TSO_ERR_INPUT_PARAM;
    printk(KERN_INFO "%s:%d> call tso_dev_teardown\n", __func__, __LINE__);
    rc = tso_dev_teardown(m->tso_id);
    printk(KERN_INFO "%s:%d> return from tso_dev_teardown, status = %ld\n", __func__, __LINE__, rc);
    return rc;
}
