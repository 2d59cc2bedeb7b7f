/*
 * dmaxfer: two-dimensional memory-to-memory copies on the EDMA3 controller for user
 * programs, through /dev/dmaxfer<N>; also coherent buffers and copies between them and
 * user memory.
 *
 * A copy runs on a channel of its own and waits for its own completion, so copies of
 * several processes run side by side without waking each other. The wait is bounded,
 * and a missed event or a transfer error fails the copy. The device nodes are made
 * owner-only: a copy reaches any physical address.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/slab.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/completion.h>
#include <linux/jiffies.h>
#include <linux/dma-mapping.h>
#include <linux/uaccess.h>
#include <linux/string.h>
#include <mach/edma.h>

#include "dmaxfer_ioctl.h"

#define DMAXFER_INFO(fmt, ...) printk("<4>INFO<%s>:" fmt, __func__, ##__VA_ARGS__)
#define DMAXFER_ERR(fmt, ...) printk("<4>ERROR<%s>:" fmt, __func__, ##__VA_ARGS__)

#define DMAXFER_NODE_MODE 0600
#define DMAXFER_EVENTQ EVENTQ_3

static int g_dmaxfer_major; /* 0: a dynamic major */
module_param(g_dmaxfer_major, int, 0444);
MODULE_PARM_DESC(g_dmaxfer_major, "major number (0: dynamic)");
static int g_dmaxfer_minor;
module_param(g_dmaxfer_minor, int, 0444);
MODULE_PARM_DESC(g_dmaxfer_minor, "first minor number");
static int g_dmaxfer_nr_devs = 1;
module_param(g_dmaxfer_nr_devs, int, 0444);
MODULE_PARM_DESC(g_dmaxfer_nr_devs, "number of devices");
static int g_dmaxfer_timeout_ms = 1000;
module_param(g_dmaxfer_timeout_ms, int, 0644);
MODULE_PARM_DESC(g_dmaxfer_timeout_ms, "longest wait for the end of one copy, in ms");

struct dmaxfer_dev {
    struct cdev cdev;
    int cdev_added;
    struct device *node;
};

/* A coherent buffer of request 0. */
struct dmaxfer_kbuf {
    struct list_head list;
    void *virt;
    dma_addr_t phys;
    u32 size;
};

/* One copy in flight: its own completion and status. */
struct dmaxfer_xfer {
    struct completion done;
    int status; /* 0 pending, 1 done, -1 event missed or transfer error */
};

static struct dmaxfer_dev *g_dmaxfer_devs;
static struct class *g_dmaxfer_class;
static LIST_HEAD(g_dmaxfer_bufs);
static DEFINE_MUTEX(g_dmaxfer_bufs_lock);

/* The kernel address of a buffer as the 32-bit records carry it. */
static u32 dmaxfer_kaddr(const void *p)
{
    return (u32)(unsigned long)p;
}

/* Buffer holding [kaddr, kaddr + length); caller holds g_dmaxfer_bufs_lock. */
static struct dmaxfer_kbuf *dmaxfer_find_range(u32 kaddr, u32 length)
{
    struct dmaxfer_kbuf *b;
    list_for_each_entry(b, &g_dmaxfer_bufs, list) {
        u32 start = dmaxfer_kaddr(b->virt);
        if (kaddr >= start && length <= b->size && kaddr - start <= b->size - length)
            return b;
    }
    return NULL;
}

static long dmaxfer_alloc_mem(struct dmaxfer_buf __user *ubuf)
{
    struct dmaxfer_buf rec;
    struct dmaxfer_kbuf *b;

    if (copy_from_user(&rec, ubuf, sizeof rec)) {
        DMAXFER_ERR("__copy_from_user FAILED for Allocating memory\n");
        return -EFAULT;
    }
    b = kzalloc(sizeof *b, GFP_KERNEL);
    if (!b)
        return -ENOMEM;
    b->virt = dma_alloc_coherent(NULL, rec.size, &b->phys, GFP_ATOMIC);
    if (!b->virt) {
        kfree(b);
        DMAXFER_ERR("dma_alloc_coherent failed for dmaphyssrc\n");
        return -ENOMEM;
    }
    b->size = rec.size;
    memset(b->virt, 0x30, b->size);
    mutex_lock(&g_dmaxfer_bufs_lock);
    list_add_tail(&b->list, &g_dmaxfer_bufs);
    mutex_unlock(&g_dmaxfer_bufs_lock);

    rec.virt = dmaxfer_kaddr(b->virt);
    rec.phys = b->phys;
    if (copy_to_user(ubuf, &rec, sizeof rec)) {
        DMAXFER_ERR("__copy_to_user FAILED after Allocating Memory\n");
        return -EFAULT;
    }
    return 0;
}

static long dmaxfer_free_mem(struct dmaxfer_buf __user *ubuf)
{
    struct dmaxfer_buf rec;
    struct dmaxfer_kbuf *b, *found = NULL;

    if (copy_from_user(&rec, ubuf, sizeof rec)) {
        DMAXFER_ERR("__copy_from_user FAILED for DEAllocating memory\n");
        return -EFAULT;
    }
    mutex_lock(&g_dmaxfer_bufs_lock);
    list_for_each_entry(b, &g_dmaxfer_bufs, list) {
        if (b->size == rec.size && dmaxfer_kaddr(b->virt) == rec.virt && b->phys == rec.phys) {
            found = b;
            break;
        }
    }
    if (found)
        list_del(&found->list);
    mutex_unlock(&g_dmaxfer_bufs_lock);
    if (!found)
        return -EINVAL;
    dma_free_coherent(NULL, found->size, found->virt, found->phys);
    kfree(found);

    rec.size = 0;
    rec.virt = 0;
    rec.phys = 0;
    if (copy_to_user(ubuf, &rec, sizeof rec)) {
        DMAXFER_ERR("__copy_to_user FAILED after DEAllocating Memory\n");
        return -EFAULT;
    }
    return 0;
}

static long dmaxfer_user_copy(struct dmaxfer_user_copy __user *urec, int to_kernel)
{
    struct dmaxfer_user_copy rec;
    struct dmaxfer_kbuf *b;
    char *k;
    long ret = 0;

    if (copy_from_user(&rec, urec, sizeof rec))
        return -EFAULT;
    mutex_lock(&g_dmaxfer_bufs_lock); /* keeps the buffer from being freed meanwhile */
    b = dmaxfer_find_range(rec.kernel, rec.length);
    if (!b) {
        ret = -EINVAL;
        goto out;
    }
    k = (char *)b->virt + (rec.kernel - dmaxfer_kaddr(b->virt));
    if (to_kernel) {
        if (copy_from_user(k, (const void __user *)(unsigned long)rec.user, rec.length)) {
            DMAXFER_ERR("populating kernel space buf with user space buf FAILED\n");
            ret = -EFAULT;
        }
    } else {
        if (copy_to_user((void __user *)(unsigned long)rec.user, k, rec.length)) {
            DMAXFER_ERR("populating user space buf with kernel space buf FAILED\n");
            ret = -EFAULT;
        }
    }
out:
    mutex_unlock(&g_dmaxfer_bufs_lock);
    return ret;
}

/* Completion interrupt of a copy's channel. */
static void dmaxfer_dma_callback(unsigned lch, u16 ch_status, void *data)
{
    struct dmaxfer_xfer *x = data;

    switch (ch_status) {
    case DMA_COMPLETE:
        x->status = 1;
        break;
    case DMA_CC_ERROR:
    default:
        x->status = -1;
        break;
    }
    complete(&x->done);
}

static long dmaxfer_mem_to_mem_copy(struct dmaxfer_copy_params __user *uparams)
{
    struct dmaxfer_copy_params p;
    struct dmaxfer_xfer x;
    struct edmacc_param param;
    unsigned long left = 0;
    int timeout_ms = g_dmaxfer_timeout_ms > 0 ? g_dmaxfer_timeout_ms : 1000;
    int ch;
    long ret;

    if (copy_from_user(&p, uparams, sizeof p))
        return -EFAULT;
    if (!(p.acnt & 0xffff) || !(p.bcnt & 0xffff)) {
        DMAXFER_ERR("nothing to copy: acnt %u bcnt %u\n", p.acnt & 0xffff, p.bcnt & 0xffff);
        return -EINVAL;
    }

    init_completion(&x.done);
    x.status = 0;
    ch = edma_alloc_channel(EDMA_CHANNEL_ANY, dmaxfer_dma_callback, &x, DMAXFER_EVENTQ);
    if (ch < 0) {
        DMAXFER_ERR("edma_alloc_channel FAILED for dma_ch, error:%d\n", ch);
        return ch;
    }

    edma_set_src(ch, p.src, INCR, W8BIT);
    edma_set_dest(ch, p.dst, INCR, W8BIT);
    edma_set_src_index(ch, (s16)(p.acnt + p.src_bidx), 0);
    edma_set_dest_index(ch, (s16)(p.acnt + p.dst_bidx), 0);
    /* A-B synchronised: one start moves all bcnt lines */
    edma_set_transfer_params(ch, (u16)p.acnt, (u16)p.bcnt, 1, (u16)p.bcnt, ABSYNC);

    /* transfer-complete interrupts, with the channel as the completion code */
    edma_read_slot(ch, &param);
    param.opt |= TCINTEN | ITCINTEN | (EDMA_CHAN_SLOT(ch) << 12);
    edma_write_slot(ch, &param);

    ret = edma_start(ch);
    if (ret) {
        DMAXFER_ERR("davinci_start_dma failed \n");
    } else {
        left = wait_for_completion_timeout(&x.done, msecs_to_jiffies(timeout_ms));
        if (!left)
            edma_stop(ch);
    }
    /* after this no callback of the channel runs: x may leave the stack */
    edma_free_channel(ch);
    if (ret)
        return ret;

    if (!left && !completion_done(&x.done)) {
        DMAXFER_ERR("DMA copy not completed within %d ms\n", timeout_ms);
        return -ETIMEDOUT;
    }
    if (x.status < 0) {
        DMAXFER_ERR("Event Miss Occured!!!\n");
        return -EIO;
    }
    return 0;
}

static int dmaxfer_open(struct inode *inode, struct file *filp)
{
    filp->private_data = container_of(inode->i_cdev, struct dmaxfer_dev, cdev);
    DMAXFER_INFO("opening device successful [filp = 0x%p]\n", filp);
    return 0;
}

static int dmaxfer_release(struct inode *inode, struct file *filp)
{
    DMAXFER_INFO("closing device successful [filp = 0x%p]", filp);
    return 0;
}

static long dmaxfer_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
    void __user *uarg = (void __user *)arg;
    int err = 0;
    long ret;

    if (_IOC_TYPE(cmd) != DMAXFER_IOC_MAGIC || _IOC_NR(cmd) > DMAXFER_IOC_MAXNR)
        return -ENOTTY;
    if (_IOC_DIR(cmd) & _IOC_READ)
        err = !access_ok(VERIFY_WRITE, uarg, _IOC_SIZE(cmd));
    else if (_IOC_DIR(cmd) & _IOC_WRITE)
        err = !access_ok(VERIFY_READ, uarg, _IOC_SIZE(cmd));
    if (err)
        return -EFAULT;

    switch (cmd) {
    case DMAXFER_IOC_ALLOC_MEM:
        ret = dmaxfer_alloc_mem(uarg);
        if (ret == -ENOMEM)
            DMAXFER_ERR("dmaxfer_alloc_mem FAILED\n");
        return ret;
    case DMAXFER_IOC_FREE_MEM:
        return dmaxfer_free_mem(uarg);
    case DMAXFER_IOC_MEM2MEM:
        return dmaxfer_mem_to_mem_copy(uarg);
    case DMAXFER_IOC_TO_KERNEL:
        return dmaxfer_user_copy(uarg, 1);
    case DMAXFER_IOC_TO_USER:
        return dmaxfer_user_copy(uarg, 0);
    default:
        return -ENOTTY;
    }
}

static const struct file_operations dmaxfer_fops = {
    .owner = THIS_MODULE,
    .open = dmaxfer_open,
    .release = dmaxfer_release,
    .unlocked_ioctl = dmaxfer_ioctl,
};

/* Mode of the nodes made for the class: a copy reaches any physical address, so only
 * the owner may open them. */
static char *dmaxfer_devnode(struct device *dev, mode_t *mode)
{
    if (mode)
        *mode = DMAXFER_NODE_MODE;
    return NULL;
}

static void dmaxfer_setup_cdev(struct dmaxfer_dev *dev, int index)
{
    dev_t devno = MKDEV(g_dmaxfer_major, g_dmaxfer_minor + index);
    int err;

    cdev_init(&dev->cdev, &dmaxfer_fops);
    dev->cdev.owner = THIS_MODULE;
    err = cdev_add(&dev->cdev, devno, 1);
    if (err) {
        DMAXFER_ERR("Error %d adding /dev/dmaxfer%d", err, index);
        return;
    }
    dev->cdev_added = 1;
    dev->node = device_create(g_dmaxfer_class, NULL, devno, dev, "dmaxfer%d", index);
    if (IS_ERR(dev->node)) {
        DMAXFER_ERR("Error %ld creating /dev/dmaxfer%d\n", PTR_ERR(dev->node), index);
        dev->node = NULL;
    }
}

static int __init dmaxfer_init(void)
{
    dev_t devno = 0;
    int result, i;

    if (g_dmaxfer_nr_devs < 1 || g_dmaxfer_nr_devs > 256 || g_dmaxfer_minor < 0) {
        DMAXFER_ERR("bad device range: minor %d, %d devices\n", g_dmaxfer_minor, g_dmaxfer_nr_devs);
        return -EINVAL;
    }
    if (g_dmaxfer_major) {
        devno = MKDEV(g_dmaxfer_major, g_dmaxfer_minor);
        result = register_chrdev_region(devno, g_dmaxfer_nr_devs, "dmaxfer");
    } else {
        result = alloc_chrdev_region(&devno, g_dmaxfer_minor, g_dmaxfer_nr_devs, "dmaxfer");
        g_dmaxfer_major = MAJOR(devno);
    }
    if (result < 0) {
        DMAXFER_ERR("DMAXFER: can't get major %d\n", g_dmaxfer_major);
        return result;
    }

    g_dmaxfer_devs = kzalloc(g_dmaxfer_nr_devs * sizeof(struct dmaxfer_dev), GFP_KERNEL);
    if (!g_dmaxfer_devs) {
        DMAXFER_ERR("Cannot allocate memory for dmaxfer devices\n");
        unregister_chrdev_region(MKDEV(g_dmaxfer_major, g_dmaxfer_minor), g_dmaxfer_nr_devs);
        return -ENOMEM;
    }

    g_dmaxfer_class = class_create(THIS_MODULE, "dmaxfer");
    if (IS_ERR(g_dmaxfer_class)) {
        result = PTR_ERR(g_dmaxfer_class);
        DMAXFER_ERR("Cannot create the dmaxfer class: %d\n", result);
        kfree(g_dmaxfer_devs);
        g_dmaxfer_devs = NULL;
        unregister_chrdev_region(MKDEV(g_dmaxfer_major, g_dmaxfer_minor), g_dmaxfer_nr_devs);
        return result;
    }
    g_dmaxfer_class->devnode = dmaxfer_devnode;

    for (i = 0; i < g_dmaxfer_nr_devs; i++)
        dmaxfer_setup_cdev(&g_dmaxfer_devs[i], i);

    DMAXFER_INFO("Initializing dmaxfer device successful\n");
    return 0;
}

static void __exit dmaxfer_exit(void)
{
    struct dmaxfer_kbuf *b, *n;
    int i;

    for (i = 0; i < g_dmaxfer_nr_devs; i++) {
        struct dmaxfer_dev *dev = &g_dmaxfer_devs[i];
        if (dev->node)
            device_destroy(g_dmaxfer_class, MKDEV(g_dmaxfer_major, g_dmaxfer_minor + i));
        if (dev->cdev_added)
            cdev_del(&dev->cdev);
    }
    kfree(g_dmaxfer_devs);
    g_dmaxfer_devs = NULL;
    class_destroy(g_dmaxfer_class);
    g_dmaxfer_class = NULL;

    /* nobody can reach the buffers any more: give them back */
    mutex_lock(&g_dmaxfer_bufs_lock);
    list_for_each_entry_safe(b, n, &g_dmaxfer_bufs, list) {
        list_del(&b->list);
        dma_free_coherent(NULL, b->size, b->virt, b->phys);
        kfree(b);
    }
    mutex_unlock(&g_dmaxfer_bufs_lock);

    unregister_chrdev_region(MKDEV(g_dmaxfer_major, g_dmaxfer_minor), g_dmaxfer_nr_devs);
    DMAXFER_INFO("Exiting dmaxfer device successful\n");
}

module_init(dmaxfer_init);
module_exit(dmaxfer_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("DMA transfer driver");
