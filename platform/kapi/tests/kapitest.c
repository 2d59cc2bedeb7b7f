/* kapitest: a small driver that runs the kernel-API layer's calls for its tests. */
#include <linux/module.h>
#include <linux/fs.h>
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/wait.h>
#include <linux/poll.h>
#include <linux/mm.h>
#include <linux/completion.h>
#include <linux/kthread.h>
#include <linux/delay.h>
#include <linux/string.h>
#include <linux/dma-mapping.h>
#include <mach/edma.h>

#include "kapitest.h"

static int kt_mode = 0600;
module_param(kt_mode, int, 0444);
static char *kt_label = "kapitest";
module_param(kt_label, charp, 0444);
static int kt_major;
module_param(kt_major, int, 0444);

static dev_t kt_devno;
static struct cdev kt_cdev;
static struct class *kt_class;
static DECLARE_WAIT_QUEUE_HEAD(kt_wq);
static int kt_flag;
static int kt_opens;
static void *kt_dmabuf;
static dma_addr_t kt_dmabuf_phys;

static char *kt_devnode(struct device *dev, mode_t *mode)
{
    if (mode)
        *mode = kt_mode;
    return NULL;
}

static int kt_open(struct inode *inode, struct file *filp)
{
    kt_opens++;
    filp->private_data = &kt_cdev;
    printk(KERN_INFO "%s: open minor %u\n", kt_label, iminor(inode));
    return 0;
}

static int kt_release(struct inode *inode, struct file *filp)
{
    kt_opens--;
    printk(KERN_INFO "%s: release\n", kt_label);
    return 0;
}

static ssize_t kt_read(struct file *filp, char __user *buf, size_t n, loff_t *pos)
{
    static const char msg[] = "kapitest\n";
    size_t left;
    if (*pos >= (loff_t)sizeof msg - 1)
        return 0;
    left = sizeof msg - 1 - (size_t)*pos;
    if (n > left)
        n = left;
    if (copy_to_user(buf, msg + *pos, n))
        return -EFAULT;
    *pos += n;
    return n;
}

static unsigned int kt_poll(struct file *filp, poll_table *wait)
{
    poll_wait(filp, &kt_wq, wait);
    return __atomic_load_n(&kt_flag, __ATOMIC_ACQUIRE) ? POLLIN | POLLRDNORM : 0;
}

static int kt_mmap(struct file *filp, struct vm_area_struct *vma)
{
    unsigned long size = vma->vm_end - vma->vm_start;
    if ((vma->vm_pgoff << PAGE_SHIFT) != kt_dmabuf_phys || size > KT_DMABUF_SIZE)
        return -EAGAIN;
    return remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, size, pgprot_noncached(vma->vm_page_prot));
}

struct kt_xfer {
    struct completion done;
    int status;
};

static void kt_dma_cb(unsigned lch, u16 status, void *data)
{
    struct kt_xfer *x = data;
    x->status = status;
    complete(&x->done);
}

static long kt_dma(struct kt_dma *d)
{
    struct kt_xfer x;
    struct edmacc_param p;
    unsigned i;
    int ch = edma_alloc_channel(EDMA_CHANNEL_ANY, kt_dma_cb, &x, EVENTQ_0);
    if (ch < 0)
        return ch;
    edma_set_src(ch, d->src, INCR, W8BIT);
    edma_set_dest(ch, d->dst, INCR, W8BIT);
    edma_set_src_index(ch, d->src_bidx, d->src_cidx);
    edma_set_dest_index(ch, d->dst_bidx, d->dst_cidx);
    edma_set_transfer_params(ch, d->acnt, d->bcnt, d->ccnt, d->bcnt, d->absync ? ABSYNC : ASYNC);
    edma_read_slot(ch, &p);
    p.opt |= TCINTEN | ITCINTEN | EDMA_TCC(EDMA_CHAN_SLOT(ch));
    edma_write_slot(ch, &p);
    for (i = 0; i < 4; i++)
        d->status[i] = 0;
    for (i = 0; i < d->ccnt && i < 4; i++) {
        init_completion(&x.done);
        x.status = 0;
        if (edma_start(ch))
            break;
        if (wait_for_completion_timeout(&x.done, msecs_to_jiffies(d->timeout_ms)))
            d->status[i] = x.status;
    }
    edma_free_channel(ch);
    return 0;
}

static long kt_link(struct kt_link *l)
{
    struct kt_xfer x;
    struct edmacc_param p;
    int i, slot;
    int ch = edma_alloc_channel(EDMA_CHANNEL_ANY, kt_dma_cb, &x, EVENTQ_1);
    if (ch < 0)
        return ch;
    slot = edma_alloc_slot(EDMA_CTLR(ch), EDMA_SLOT_ANY);
    if (slot < 0) {
        edma_free_channel(ch);
        return slot;
    }
    edma_set_src(ch, l->src_a, INCR, W8BIT);
    edma_set_dest(ch, l->dst_a, INCR, W8BIT);
    edma_set_src_index(ch, 0, 0);
    edma_set_dest_index(ch, 0, 0);
    edma_set_transfer_params(ch, l->len, 1, 1, 0, ABSYNC);
    edma_read_slot(ch, &p);
    p.opt |= TCINTEN | EDMA_TCC(EDMA_CHAN_SLOT(ch));
    edma_write_slot(ch, &p);
    p.src = l->src_b;
    p.dst = l->dst_b;
    edma_write_slot(slot, &p);
    edma_link(ch, slot);
    for (i = 0; i < 2; i++) {
        init_completion(&x.done);
        x.status = 0;
        edma_start(ch);
        l->status[i] = wait_for_completion_timeout(&x.done, HZ) ? x.status : 0;
    }
    edma_free_slot(slot);
    edma_free_channel(ch);
    return 0;
}

static int kt_loops;

static int kt_thread(void *data)
{
    while (!kthread_should_stop()) {
        kt_loops++;
        msleep(1);
    }
    return 7;
}

static long kt_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
    void __user *uarg = (void __user *)arg;
    switch (cmd) {
    case KT_IOC_ECHO: {
        struct kt_echo e;
        if (copy_from_user(&e, uarg, sizeof e))
            return -EFAULT;
        e.out = e.in * 2 + kt_opens;
        return copy_to_user(uarg, &e, sizeof e) ? -EFAULT : 0;
    }
    case KT_IOC_WAIT: {
        struct kt_wait w;
        long r;
        if (copy_from_user(&w, uarg, sizeof w))
            return -EFAULT;
        r = wait_event_interruptible_timeout(kt_wq, __atomic_load_n(&kt_flag, __ATOMIC_ACQUIRE), msecs_to_jiffies(w.timeout_ms));
        w.result = r > 0 ? 1 : (int)r;
        __atomic_store_n(&kt_flag, 0, __ATOMIC_RELEASE);
        return copy_to_user(uarg, &w, sizeof w) ? -EFAULT : 0;
    }
    case KT_IOC_WAKE:
        __atomic_store_n(&kt_flag, 1, __ATOMIC_RELEASE);
        wake_up_interruptible(&kt_wq);
        return 0;
    case KT_IOC_COPYIN: {
        struct kt_buf b;
        char *k;
        unsigned long left;
        if (copy_from_user(&b, uarg, sizeof b))
            return -EFAULT;
        k = kmalloc(b.len, GFP_KERNEL);
        if (!k)
            return -ENOMEM;
        left = copy_from_user(k, (void __user *)(unsigned long)b.user_ptr, b.len);
        kfree(k);
        return (long)left;
    }
    case KT_IOC_DMA: {
        struct kt_dma d;
        long r;
        if (copy_from_user(&d, uarg, sizeof d))
            return -EFAULT;
        r = kt_dma(&d);
        if (r)
            return r;
        return copy_to_user(uarg, &d, sizeof d) ? -EFAULT : 0;
    }
    case KT_IOC_LINK: {
        struct kt_link l;
        long r;
        if (copy_from_user(&l, uarg, sizeof l))
            return -EFAULT;
        r = kt_link(&l);
        if (r)
            return r;
        return copy_to_user(uarg, &l, sizeof l) ? -EFAULT : 0;
    }
    case KT_IOC_KTHREAD: {
        struct task_struct *t;
        int rc;
        kt_loops = 0;
        t = kthread_run(kt_thread, NULL, "kt_%s", "worker");
        if (IS_ERR(t))
            return PTR_ERR(t);
        msleep(30);
        rc = kthread_stop(t);
        return rc == 7 ? kt_loops : -EINVAL;
    }
    case KT_IOC_DMABUF: {
        struct kt_phys ph;
        ph.phys = kt_dmabuf_phys;
        return copy_to_user(uarg, &ph, sizeof ph) ? -EFAULT : 0;
    }
    }
    return -ENOTTY;
}

static const struct file_operations kt_fops = {
    .owner = THIS_MODULE,
    .open = kt_open,
    .release = kt_release,
    .read = kt_read,
    .poll = kt_poll,
    .mmap = kt_mmap,
    .unlocked_ioctl = kt_ioctl,
};

static int __init kt_init(void)
{
    struct device *dev;
    int rc;
    kt_opens = 0;
    kt_flag = 0;
    if (kt_major) {
        kt_devno = MKDEV(kt_major, 0);
        rc = register_chrdev_region(kt_devno, 1, "kapitest");
    } else {
        rc = alloc_chrdev_region(&kt_devno, 0, 1, "kapitest");
    }
    if (rc)
        return rc;
    kt_dmabuf = dma_alloc_coherent(NULL, KT_DMABUF_SIZE, &kt_dmabuf_phys, GFP_KERNEL);
    if (!kt_dmabuf) {
        unregister_chrdev_region(kt_devno, 1);
        return -ENOMEM;
    }
    cdev_init(&kt_cdev, &kt_fops);
    kt_cdev.owner = THIS_MODULE;
    cdev_add(&kt_cdev, kt_devno, 1);
    kt_class = class_create(THIS_MODULE, "kapitest");
    kt_class->devnode = kt_devnode;
    dev = device_create(kt_class, NULL, kt_devno, NULL, "kapitest%d", 0);
    if (IS_ERR(dev))
        printk(KERN_ERR "%s: no node: %ld\n", kt_label, PTR_ERR(dev));
    printk(KERN_INFO "%s: loaded, major %u\n", kt_label, MAJOR(kt_devno));
    return 0;
}

static void __exit kt_exit(void)
{
    device_destroy(kt_class, kt_devno);
    class_destroy(kt_class);
    cdev_del(&kt_cdev);
    dma_free_coherent(NULL, KT_DMABUF_SIZE, kt_dmabuf, kt_dmabuf_phys);
    unregister_chrdev_region(kt_devno, 1);
    printk(KERN_INFO "%s: unloaded\n", kt_label);
}

module_init(kt_init);
module_exit(kt_exit);
MODULE_LICENSE("GPL");
