/* Buffer lists of the TS output instances, and the pool memory behind their nodes. */
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/jiffies.h>
#include <linux/irqflags.h>
#include <linux/mm.h>
#include <linux/io.h>

#include "tso_list.h"
#include "tso_misc.h"

/* ---- pool memory ---- */

/* One pool buffer's memory: freed when its node is freed and no process maps it, else at the
 * last unmap. */
struct tso_buf {
    struct list_head all;
    void *kp;
    u32 pp;
    u32 size;
    int maps;
    int orphan; /* its node is gone */
};

static LIST_HEAD(tso_bufs);
static DEFINE_MUTEX(tso_buf_lock);

int tso_buf_alloc(struct tso_node *n, u32 size)
{
    struct tso_buf *b = kzalloc(sizeof *b, GFP_KERNEL);
    if (!b)
        return -ENOMEM;
    /* whole pages: every buffer is mapped at its own physical address */
    b->kp = kmalloc(PAGE_ALIGN(size), GFP_KERNEL | GFP_DMA);
    if (!b->kp) {
        kfree(b);
        return -ENOMEM;
    }
    b->pp = virt_to_phys(b->kp);
    b->size = size;
    if (b->pp & ~PAGE_MASK) {
        kfree(b->kp);
        kfree(b);
        return -ENOMEM;
    }
    n->kp = b->kp;
    n->pp = b->pp;
    n->max_size = size;
    mutex_lock(&tso_buf_lock);
    list_add_tail(&b->all, &tso_bufs);
    mutex_unlock(&tso_buf_lock);
    return 0;
}

static void tso_buf_release(void *kp)
{
    struct tso_buf *b, *found = NULL;
    mutex_lock(&tso_buf_lock);
    list_for_each_entry(b, &tso_bufs, all) {
        if (b->kp == kp) {
            found = b;
            break;
        }
    }
    if (found) {
        found->orphan = 1;
        if (found->maps == 0)
            list_del(&found->all);
        else
            found = NULL; /* the last unmap frees it */
    }
    mutex_unlock(&tso_buf_lock);
    if (found) {
        printk(KERN_DEBUG "%s:%d>   ---freeing %p\n", __func__, __LINE__, found->kp);
        kfree(found->kp);
        kfree(found);
    }
}

void *tso_buf_map_get(u32 phys, unsigned long len)
{
    struct tso_buf *b, *found = NULL;
    mutex_lock(&tso_buf_lock);
    list_for_each_entry(b, &tso_bufs, all) {
        u32 end = PAGE_ALIGN(b->size);
        if (!b->orphan && phys >= b->pp && len <= end && phys - b->pp <= end - len) {
            found = b;
            found->maps++;
            break;
        }
    }
    mutex_unlock(&tso_buf_lock);
    return found;
}

void tso_buf_map_put(void *buf)
{
    struct tso_buf *b = buf;
    int free_it = 0;
    mutex_lock(&tso_buf_lock);
    if (--b->maps == 0 && b->orphan) {
        list_del(&b->all);
        free_it = 1;
    }
    mutex_unlock(&tso_buf_lock);
    if (free_it) {
        kfree(b->kp);
        kfree(b);
    }
}

int tso_buf_orphans(void)
{
    struct tso_buf *b;
    int n = 0;
    mutex_lock(&tso_buf_lock);
    list_for_each_entry(b, &tso_bufs, all)
        n += b->orphan;
    mutex_unlock(&tso_buf_lock);
    return n;
}

/* ---- lists ---- */

int tso_list_validate(struct tso_list *l)
{
    if (!l)
        return TSO_ERR_NULL_PTR;
    if (l->valid != 1)
        return TSO_ERR_LIST_NOT_VALID;
    if (l->magic != TSO_MAGIC)
        return TSO_ERR_LIST_NOT_SETUP;
    return TSO_SUCCESS;
}

int tso_list_validate_node(struct tso_node *n)
{
    if (!n)
        return TSO_ERR_NULL_PTR;
    if (n->magic != TSO_MAGIC)
        return TSO_ERR_NODE_NOT_SETUP;
    return TSO_SUCCESS;
}

static int tso_list_empty_actual(struct tso_list *l)
{
    int rc = tso_list_validate(l);
    if (rc)
        return rc;
    if (list_empty(&l->list))
        return l->num_items == 0 ? TSO_EMPTY : TSO_ERR_LIST_CORRUPT;
    return TSO_NOT_EMPTY;
}

int tso_list_empty(struct tso_list *l)
{
    unsigned long flags;
    int rc;
    local_irq_save(flags);
    rc = tso_list_empty_actual(l);
    local_irq_restore(flags);
    return rc;
}

int tso_list_size(struct tso_list *l)
{
    unsigned long flags;
    int rc;
    local_irq_save(flags);
    rc = tso_list_validate(l);
    if (rc == 0) {
        if (l->num_items != 0 && list_empty(&l->list))
            rc = TSO_ERR_LIST_CORRUPT;
        else
            rc = l->num_items;
    }
    local_irq_restore(flags);
    return rc;
}

int tso_list_peek_head(struct tso_list *l, struct tso_node **n)
{
    unsigned long flags;
    int rc;
    if (!n)
        return TSO_ERR_INPUT_PARAM;
    *n = NULL;
    local_irq_save(flags);
    rc = tso_list_validate(l);
    if (rc == 0) {
        if (list_empty(&l->list)) {
            rc = TSO_EMPTY;
        } else {
            struct tso_node *h = list_first_entry(&l->list, struct tso_node, list);
            rc = tso_list_validate_node(h);
            if (rc == 0)
                *n = h;
        }
    }
    local_irq_restore(flags);
    return rc;
}

/* Caller has interrupts disabled and the list validated. */
static int tso_list_rem_head_actual(struct tso_list *l, struct tso_node **n)
{
    struct tso_node *h;
    if (l->num_items == 0 && list_empty(&l->list))
        return TSO_EMPTY;
    if (list_empty(&l->list))
        return TSO_ERR_LIST_CORRUPT;
    h = list_first_entry(&l->list, struct tso_node, list);
    list_del_init(&h->list);
    l->num_items--;
    *n = h;
    if (l->num_items < 0) {
        printk(KERN_DEBUG "%s:%d> need to fix, num_items = %d\n", __func__, __LINE__, l->num_items);
        l->num_items = 0;
        return TSO_ERR_LIST_UNDERRUN;
    }
    return tso_list_validate_node(h);
}

int tso_list_rem_head(struct tso_list *l, struct tso_node **n)
{
    unsigned long flags;
    int rc;
    if (!n)
        return TSO_ERR_INPUT_PARAM;
    *n = NULL;
    local_irq_save(flags);
    rc = tso_list_validate(l);
    if (rc == 0)
        rc = tso_list_rem_head_actual(l, n);
    local_irq_restore(flags);
    return rc;
}

static int tso_list_add(struct tso_list *l, struct tso_node *n, int at_head)
{
    unsigned long flags;
    int rc = tso_list_validate_node(n);
    if (rc)
        return rc;
    local_irq_save(flags);
    rc = tso_list_validate(l);
    if (rc == 0) {
        if (at_head)
            list_add(&n->list, &l->list);
        else
            list_add_tail(&n->list, &l->list);
        l->num_items++;
        if (tso_list_validate(l))
            printk(KERN_ERR "%s:%d> wakeup invalid list\n", __func__, __LINE__);
        if (l->num_items > 0)
            wake_up_all(&l->wq);
    }
    local_irq_restore(flags);
    return rc;
}

int tso_list_add_tail(struct tso_list *l, struct tso_node *n)
{
    return tso_list_add(l, n, 0);
}

int tso_list_add_head(struct tso_list *l, struct tso_node *n)
{
    return tso_list_add(l, n, 1);
}

int tso_list_rem_id(struct tso_list *l, u32 id, struct tso_node **n)
{
    unsigned long flags;
    struct tso_node *pos;
    int rc;
    *n = NULL;
    local_irq_save(flags);
    rc = tso_list_validate(l);
    if (rc == 0) {
        rc = TSO_EMPTY;
        for (pos = list_entry(l->list.prev, struct tso_node, list); &pos->list != &l->list;
             pos = list_entry(pos->list.prev, struct tso_node, list)) {
            if (pos->magic == TSO_MAGIC && pos->id == id) {
                list_del_init(&pos->list);
                l->num_items--;
                *n = pos;
                rc = 0;
                break;
            }
        }
    }
    local_irq_restore(flags);
    return rc;
}

void tso_list_init(struct tso_list *l, int valid)
{
    l->magic = TSO_MAGIC;
    l->valid = valid;
    l->num_items = 0;
    INIT_LIST_HEAD(&l->list);
    init_waitqueue_head(&l->wq);
}

int tso_node_free(struct tso_node *n)
{
    int rc = tso_list_validate_node(n);
    if (rc) {
        printk(KERN_ERR "%s:%d> node not valid, you must fix\n", __func__, __LINE__);
        return TSO_ERR_NODE_NOT_SETUP;
    }
    if (n->kp)
        tso_buf_release(n->kp);
    n->magic = 0;
    printk(KERN_DEBUG "%s:%d>   --freeing %p\n", __func__, __LINE__, n);
    kfree(n);
    return 0;
}

int tso_list_flush(struct tso_list *l, int valid)
{
    for (;;) {
        unsigned long flags;
        struct tso_node *h;
        int rc;
        local_irq_save(flags);
        if (!l || l->magic != TSO_MAGIC || list_empty(&l->list)) {
            if (l) {
                printk(KERN_DEBUG "%s:%d> wake up any thread waiting on this list\n", __func__, __LINE__);
                l->num_items = 0;
                l->valid = valid;
                wake_up_all(&l->wq);
            }
            local_irq_restore(flags);
            return l ? 0 : TSO_ERR_NULL_PTR;
        }
        h = list_first_entry(&l->list, struct tso_node, list);
        rc = tso_list_validate_node(h);
        if (rc) {
            local_irq_restore(flags);
            printk(KERN_ERR "%s:%d> node not valid, you must fix\n", __func__, __LINE__);
            return rc;
        }
        list_del(&h->list); /* leaves the links poisoned: 0x100100, 0x200200 */
        l->num_items--;
        local_irq_restore(flags);
        rc = tso_node_free(h);
        if (rc)
            return rc;
    }
}

/* The wait of a get: up to `ms` ms (below 0: no limit) for a node on the list. */
static long tso_wait_event_interruptible_timeoutms(struct tso_list *l, int ms)
{
    long ticks;
    if (ms < 0)
        return wait_event_interruptible(l->wq, tso_list_empty(l) != TSO_EMPTY) ? -ERESTARTSYS : 1;
    ticks = (long)ms * HZ / 1000;
    if ((long long)ms * HZ > 0x7fffffffLL) {
        printk(KERN_ERR "%s:%d> %s() Timeout Too Large. Reducing it to 1 minute.\n", __func__, __LINE__,
               "tso_wait_event_interruptible_timeoutms");
        ticks = 6000;
    }
    return wait_event_interruptible_timeout(l->wq, tso_list_empty(l) != TSO_EMPTY, ticks);
}

int tso_list_rem_head_wait(struct tso_list *l, struct tso_node **n, int ms)
{
    int pass;
    for (pass = 0; pass < 2; pass++) {
        long left;
        int rc = tso_list_rem_head(l, n);
        if (rc == 0)
            return 0;
        if (rc != TSO_EMPTY) {
            printk("%s:%d> ERR[%d = %s] %s\n", __func__, __LINE__, rc, tso_error_string(rc), "Dequeue failure");
            return rc;
        }
        if (ms == 0)
            return TSO_EMPTY;
        left = tso_wait_event_interruptible_timeoutms(l, ms);
        if (tso_list_empty(l) == TSO_EMPTY)
            return left < 0 ? TSO_INTERRUPT : TSO_TIMEOUT;
    }
    printk(KERN_ERR "%s:%d> should never get here\n", __func__, __LINE__);
    return TSO_ERR_INTERNAL;
}

void tso_list_print_node(struct tso_node *n)
{
    printk("    node: %p id: %d kp: %p pp: %x max_size: %d &list: %p next:%p prev:%p\n", n, n->id, n->kp, n->pp,
           n->max_size, &n->list, n->list.next, n->list.prev);
}

void tso_list_print(struct tso_list *l)
{
    struct tso_node *n;
    if (tso_list_validate(l)) {
        printk("invalid list\n");
        return;
    }
    printk("  tso->free_list.magic     = %x\n", l->magic);
    printk("  tso->free_list.num_items = %d\n", l->num_items);
    printk("      &tso->free_list.list = %p\n", &l->list);
    printk("  tso->free_list.list.next = %p\n", l->list.next);
    printk("  tso->free_list.list.prev = %p\n", l->list.prev);
    list_for_each_entry(n, &l->list, list)
        tso_list_print_node(n);
}
