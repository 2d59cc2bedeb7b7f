/* Character devices of the kernel-API layer.
 *
 * A driver registers a region of device numbers and adds its cdev, as in the kernel.
 * Device nodes are modelled too: a node (made by device_create() of a class, or by
 * kapi_mknod() the way a board script runs mknod) has a path, a device number, a mode
 * and an owner. Each node is a device model of the device seam (platform/tvo_dev.h), so
 * a user program's tvo_open/tvo_ioctl/tvo_read/tvo_write/tvo_mmap on the path reach the
 * driver's own file_operations: the open checks the node's mode against the caller's
 * credentials (the process's effective user and groups; user 0 may open any node),
 * finds the cdev of the node's number (-ENXIO when none) and calls the driver's open
 * with an inode and a struct file. */
#ifndef KAPI_FS_H
#define KAPI_FS_H

#include <kapi/types.h>
#include <kapi/list.h>
#include <kapi/sched.h>

KAPI_BEGIN_DECLS

struct module;
struct file;
struct inode;
struct poll_table_struct;
struct vm_area_struct;
struct cdev;

#define FMODE_READ 0x1
#define FMODE_WRITE 0x2

struct file_operations {
    struct module *owner;
    kapi_loff_t (*llseek)(struct file *, kapi_loff_t, int);
    ssize_t (*read)(struct file *, char *, size_t, kapi_loff_t *);
    ssize_t (*write)(struct file *, const char *, size_t, kapi_loff_t *);
    unsigned int (*poll)(struct file *, struct poll_table_struct *);
    /* the old entry, called under the big kernel lock */
    int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long);
    long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
    long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
    int (*mmap)(struct file *, struct vm_area_struct *);
    int (*open)(struct inode *, struct file *);
    int (*flush)(struct file *, void *id);
    int (*release)(struct inode *, struct file *);
};

struct inode {
    kapi_dev_t i_rdev;
    kapi_mode_t i_mode;
    unsigned int i_uid;
    unsigned int i_gid;
    struct cdev *i_cdev;
    void *i_private;
};

struct file {
    unsigned int f_flags;  /* open flags */
    unsigned int f_mode;   /* FMODE_READ | FMODE_WRITE */
    kapi_loff_t f_pos;
    const struct file_operations *f_op;
    void *private_data;
    struct inode *f_inode; /* the node's inode */
};

static inline unsigned iminor(const struct inode *inode)
{
    return MINOR(inode->i_rdev);
}

static inline unsigned imajor(const struct inode *inode)
{
    return MAJOR(inode->i_rdev);
}

struct cdev {
    struct module *owner;
    const struct file_operations *ops;
    kapi_dev_t dev;
    unsigned int count;
    struct list_head list;
    void *kapi_map; /* the layer's record while added */
};

void cdev_init(struct cdev *cdev, const struct file_operations *fops);
struct cdev *cdev_alloc(void);
int cdev_add(struct cdev *p, kapi_dev_t dev, unsigned count);
void cdev_del(struct cdev *p);

int register_chrdev_region(kapi_dev_t from, unsigned count, const char *name);
/* Dynamic majors are handed out from 254 downwards, as the kernel does. */
int alloc_chrdev_region(kapi_dev_t *dev, unsigned baseminor, unsigned count, const char *name);
void unregister_chrdev_region(kapi_dev_t from, unsigned count);
/* Region of 256 minors plus a cdev for all of them; major 0 asks for a dynamic one,
 * which is returned. */
int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops);
void unregister_chrdev(unsigned int major, const char *name);

/* ---- poll ---- */
/* A driver's poll registers the wait queues that announce its events with poll_wait()
 * and returns the events ready now; the layer sleeps on those queues until one of them
 * is woken or the caller's time runs out, then asks again. */
typedef struct poll_table_struct {
    void (*qproc)(struct file *, wait_queue_head_t *, struct poll_table_struct *);
} poll_table;

static inline void poll_wait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p)
{
    if (p && wait_address)
        p->qproc(filp, wait_address, p);
}

/* ---- device classes and device nodes ---- */
struct device;

/* The kernel's struct class; "class" is reserved in C++, so the layer names it
 * kapi_class and include/linux/device.h gives drivers the kernel's name. */
struct kapi_class {
    const char *name;
    struct module *owner;
    /* mode (and optionally a name) of the node made for a device of the class;
     * devtmpfs makes it 0600 when the class says nothing */
    char *(*devnode)(struct device *dev, kapi_mode_t *mode);
    struct list_head devices; /* the layer's */
};

struct device {
    struct device *parent;
    struct kapi_class *kapi_class;
    kapi_dev_t devt;
    void *driver_data;
    char name[64];
    struct list_head class_node; /* the layer's */
    void *kapi_node;             /* the layer's node record */
};

struct kapi_class *kapi_class_create(struct module *owner, const char *name);
void class_destroy(struct kapi_class *cls);
struct device *device_create(struct kapi_class *cls, struct device *parent, kapi_dev_t devt, void *drvdata,
                             const char *fmt, ...) __attribute__((format(printf, 5, 6)));
void device_destroy(struct kapi_class *cls, kapi_dev_t devt);
void *dev_get_drvdata(const struct device *dev);
void dev_set_drvdata(struct device *dev, void *data);
const char *dev_name(const struct device *dev);

/* ---- mappings ---- */
typedef struct {
    unsigned long pgprot;
} pgprot_t;

struct vm_area_struct;

/* A mapping's own operations: close runs when the program unmaps it (tvo_munmap of the whole
 * mapping), or at the end of the process. A mapping with a close keeps its module loaded. */
struct vm_operations_struct {
    void (*open)(struct vm_area_struct *area);
    void (*close)(struct vm_area_struct *area);
};

struct vm_area_struct {
    unsigned long vm_start;
    unsigned long vm_end;
    unsigned long vm_pgoff; /* offset of the mapping in pages */
    unsigned long vm_flags;
    pgprot_t vm_page_prot;
    void *vm_private_data;
    void *kapi_mapping; /* set by remap_pfn_range: the host address of the mapping */
    const struct vm_operations_struct *vm_ops;
};

/* Maps physical pages pfn.. onto the mapping (the whole of it from vm_start). Only RAM
 * of the simulated board can be mapped; -EAGAIN otherwise. */
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
                    pgprot_t prot);

KAPI_END_DECLS

#endif
