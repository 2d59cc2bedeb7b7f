/*
 * tsemit: the TS output ports of the TPPSS block for user programs, through /dev/tsemit
 * (character major 234). A program takes an empty buffer, fills it through a shared mapping at
 * the buffer's physical address, and commits it; the instance's engine sends committed buffers
 * to the port by EDMA and hands them back as free buffers.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/uaccess.h>
#include <linux/proc_fs.h>

#include "tso_core.h"
#include "tso_ioctl.h"

#define TSEMIT_TAG "TSEMIT:"

static int debug_enable;
module_param(debug_enable, int, 0);
MODULE_PARM_DESC(debug_enable, "Enable module debug mode");

static struct proc_dir_entry *tso_proc_folder;

static int tsemit_open(struct inode *inode, struct file *filp)
{
    printk("tsemit_open: successful\n");
    return 0;
}

static int tsemit_release(struct inode *inode, struct file *filp)
{
    printk("tsemit_release: successful\n");
    return 0;
}

static ssize_t tsemit_read(struct file *filp, char __user *buf, size_t count, loff_t *ppos)
{
    printk("tsemit_read: returning zero bytes\n");
    return 0;
}

static ssize_t tsemit_write(struct file *filp, const char __user *buf, size_t count, loff_t *ppos)
{
    printk("tsemit_write: accepting zero bytes\n");
    return 0;
}

/* A mapping keeps its buffer's memory: a pool destroyed meanwhile frees it at the last unmap. */
static void tsemit_vma_open(struct vm_area_struct *vma)
{
}

static void tsemit_vma_close(struct vm_area_struct *vma)
{
    if (vma->vm_private_data)
        tso_buf_map_put(vma->vm_private_data);
    vma->vm_private_data = NULL;
}

static const struct vm_operations_struct tsemit_vm_ops = {
    .open = tsemit_vma_open,
    .close = tsemit_vma_close,
};

static int tsemit_mmap(struct file *filp, struct vm_area_struct *vma)
{
    unsigned long phys = vma->vm_pgoff << PAGE_SHIFT;
    unsigned long size = vma->vm_end - vma->vm_start;
    void *buf;

    printk(KERN_DEBUG "%s:%d>  phys = %lx => vm_start = %lx, vm_size = %ld\n", __func__, __LINE__, phys,
           vma->vm_start, (long)size);
    /* only the pools' buffers: the offset is a physical address */
    buf = tso_buf_map_get((u32)phys, size);
    if (!buf)
        return -EAGAIN;
    vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
    if (remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, size, vma->vm_page_prot)) {
        tso_buf_map_put(buf);
        return -EAGAIN;
    }
    vma->vm_private_data = buf;
    vma->vm_ops = &tsemit_vm_ops;
    return 0;
}

static long tsemit_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
    union {
        struct tso_ioctl_buf_pool_create_msg create;
        struct tso_ioctl_id_msg id;
        struct tso_ioctl_get_buf_msg get;
        struct tso_ioctl_buf_msg buf;
        struct tso_ioctl_config_msg config;
    } rec;
    void __user *uarg = (void __user *)arg;
    size_t size;
    long rc;

    if (_IOC_TYPE(cmd) != TSO_IOCTL_TYPE || _IOC_NR(cmd) > TSO_IOCTL_MAX_NR)
        return -EINVAL;
    if (_IOC_DIR(cmd) & (_IOC_READ | _IOC_WRITE)) {
        if (!access_ok(_IOC_DIR(cmd) & _IOC_READ ? VERIFY_WRITE : VERIFY_READ, uarg, _IOC_SIZE(cmd))) {
            printk("%s Invalid Access Rights CMD=%u.\n", TSEMIT_TAG, cmd);
            return -EFAULT;
        }
    }
    switch (cmd) {
    case TSO_IOCTL_BUF_POOL_CREATE: size = sizeof rec.create; break;
    case TSO_IOCTL_BUF_POOL_DESTROY: size = sizeof rec.id; break;
    case TSO_IOCTL_GET_BUF: size = sizeof rec.get; break;
    case TSO_IOCTL_COMMIT_BUF: size = sizeof rec.buf; break;
    case TSO_IOCTL_RELEASE_BUF: size = sizeof rec.buf; break;
    case TSO_IOCTL_RESET_BUFS: size = sizeof rec.id; break;
    case TSO_IOCTL_START: size = sizeof rec.id; break;
    case TSO_IOCTL_STOP: size = sizeof rec.id; break;
    case TSO_IOCTL_CONFIG: size = sizeof rec.config; break;
    case TSO_IOCTL_TEARDOWN: size = sizeof rec.id; break;
    default:
        printk(KERN_ERR "%s:%d> ERROR: Invalid Ioctl cmd=%x\n", __func__, __LINE__, cmd);
        return -EINVAL;
    }
    if (copy_from_user(&rec, uarg, size))
        return -EFAULT;

    switch (cmd) {
    case TSO_IOCTL_BUF_POOL_CREATE: rc = tso_ioctl_buf_pool_create(&rec.create); break;
    case TSO_IOCTL_BUF_POOL_DESTROY: rc = tso_ioctl_buf_pool_destroy(&rec.id); break;
    case TSO_IOCTL_GET_BUF: rc = tso_ioctl_get_buf(&rec.get); break;
    case TSO_IOCTL_COMMIT_BUF: rc = tso_ioctl_commit_buf(&rec.buf); break;
    case TSO_IOCTL_RELEASE_BUF: rc = tso_ioctl_release_buf(&rec.buf); break;
    case TSO_IOCTL_RESET_BUFS: rc = tso_ioctl_reset_bufs(&rec.id); break;
    case TSO_IOCTL_START: rc = tso_ioctl_start(&rec.id); break;
    case TSO_IOCTL_STOP: rc = tso_ioctl_stop(&rec.id); break;
    case TSO_IOCTL_CONFIG: rc = tso_ioctl_config(&rec.config); break;
    default: rc = tso_ioctl_teardown(&rec.id); break;
    }

    if (_IOC_NR(cmd) >= 1 && _IOC_NR(cmd) <= 5) {
        unsigned long left = copy_to_user(uarg, &rec, size);
        if (left) {
            printk(KERN_ERR "%s:%d> %s Error, only copied %d bytes of %d bytes.\n", __func__, __LINE__, TSEMIT_TAG,
                   (int)left, (int)size);
            /* a buffer whose id never reached the caller could never be committed */
            if (cmd == TSO_IOCTL_GET_BUF && rc == TSO_IOCTL_STATUS_SUCCESS)
                tso_ioctl_get_buf_undo(&rec.get);
            return -EFAULT;
        }
    }
    return rc;
}

static const struct file_operations tsemit_fops = {
    .owner = THIS_MODULE,
    .open = tsemit_open,
    .release = tsemit_release,
    .read = tsemit_read,
    .write = tsemit_write,
    .mmap = tsemit_mmap,
    .unlocked_ioctl = tsemit_ioctl,
};

static int __init tsemit_init(void)
{
    int rc, id;

    printk("TSEMIT Init - debug mode is %s\n", debug_enable ? "enabled" : "disabled");
    rc = register_chrdev(TSEMIT_MAJOR, "tsemit", &tsemit_fops);
    if (rc < 0) {
        printk("Error registering hello device\n");
        return rc;
    }
    printk("%s: registered module successfully!\n", TSEMIT_TAG);
    printk("initialize tso data structures\n");
    rc = tso_core_init();
    if (rc) {
        unregister_chrdev(TSEMIT_MAJOR, "tsemit");
        return rc < 0 && rc > -4096 ? rc : -ENOMEM;
    }
    printk("create proc read entries...\n");
    tso_proc_folder = proc_mkdir("tppss", NULL);
    if (!tso_proc_folder)
        goto fail;
    for (id = 0; id < TSO_NUM_INSTANCES; id++) {
        if (tso_create_proc_read_entry(id, tso_proc_folder)) {
            while (--id >= 0) {
                char name[8];
                snprintf(name, sizeof name, "tso%d", id);
                remove_proc_entry(name, tso_proc_folder);
            }
            remove_proc_entry("tppss", NULL);
            goto fail;
        }
    }
    return 0;

fail:
    /* the instance threads end with the failed load */
    tso_core_exit();
    unregister_chrdev(TSEMIT_MAJOR, "tsemit");
    return -ENOMEM;
}

static void __exit tsemit_exit(void)
{
    printk("TSEMIT Exit\n");
    tso_core_release();
    tso_core_exit();
    remove_proc_entry("tso0", tso_proc_folder);
    remove_proc_entry("tso1", tso_proc_folder);
    remove_proc_entry("tppss", NULL);
    unregister_chrdev(TSEMIT_MAJOR, "tsemit");
}

module_init(tsemit_init);
module_exit(tsemit_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("TSEMIT Driver");
MODULE_AUTHOR("Telvo");
