/* Character devices, device nodes and classes of the kernel-API layer (see kapi/fs.h):
 * the glue between the device seam (tvo_dev.h) and the drivers' file_operations. */
#include <kapi/control.h>
#include <kapi/err.h>
#include <kapi/fs.h>
#include <kapi/mem.h>
#include <kapi/module.h>
#include <kapi/printk.h>

#include "tvo_dev.h"
#include "tvo_physmem.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long kENOIOCTLCMD = 515;

struct Region {
    unsigned major, baseminor, count;
    std::string name;
};

struct CdevMap {
    kapi_dev_t dev;
    unsigned count;
    struct cdev *cdev;
};

struct Node {
    std::string path;
    struct inode inode;
    bool unlinked = false;
    int opens = 0;
};

struct KFile {
    struct file f;
    Node *node;
    const struct file_operations *fops;
    struct module *owner; /* held while the file is open */
};

struct State {
    std::mutex m;
    std::vector<Region> regions;
    std::vector<CdevMap> cdevs;              /* most recent last */
    std::map<std::string, Node *> nodes;     /* nodes are never freed: opens may outlive them */
    std::map<unsigned, struct cdev *> chrdev_cdevs; /* register_chrdev's own cdevs */
    bool owner_known = false;
    unsigned owner_uid = 0, owner_gid = 0;
};

State &st()
{
    static State *s = new State;
    return *s;
}

std::recursive_mutex &big_kernel_lock()
{
    static std::recursive_mutex *m = new std::recursive_mutex;
    return *m;
}

bool overlaps(const Region &r, unsigned major, unsigned baseminor, unsigned count)
{
    return r.major == major && baseminor < r.baseminor + r.count && r.baseminor < baseminor + count;
}

bool in_group(gid_t gid)
{
    if (getegid() == gid)
        return true;
    gid_t groups[256];
    int n = getgroups(256, groups);
    for (int i = 0; i < n; i++)
        if (groups[i] == gid)
            return true;
    return false;
}

/* The permission check of an open, as the kernel makes it for a character device node. */
int may_open(const struct inode *inode, int flags)
{
    int acc = flags & O_ACCMODE;
    unsigned want = 0;
    if (acc == O_RDONLY || acc == O_RDWR)
        want |= 4;
    if (acc == O_WRONLY || acc == O_RDWR)
        want |= 2;
    uid_t euid = geteuid();
    if (euid == 0)
        return 0;
    unsigned bits;
    if (euid == inode->i_uid)
        bits = (inode->i_mode >> 6) & 7;
    else if (in_group(inode->i_gid))
        bits = (inode->i_mode >> 3) & 7;
    else
        bits = inode->i_mode & 7;
    return (bits & want) == want ? 0 : -EACCES;
}

struct cdev *lookup_cdev(kapi_dev_t dev)
{
    auto &v = st().cdevs;
    for (auto it = v.rbegin(); it != v.rend(); ++it)
        if (dev >= it->dev && dev - it->dev < it->count)
            return it->cdev;
    return nullptr;
}

/* ---- the device model of a node ---- */

int node_open(struct tvo_dev_file *df)
{
    Node *n = static_cast<Node *>(df->model);
    State &s = st();
    const struct file_operations *fops;
    struct module *owner;
    {
        std::lock_guard<std::mutex> g(s.m);
        if (n->unlinked)
            return -ENOENT;
        int rc = may_open(&n->inode, df->flags);
        if (rc)
            return rc;
        struct cdev *c = lookup_cdev(n->inode.i_rdev);
        if (!c || !c->ops)
            return -ENXIO;
        fops = c->ops;
        owner = fops->owner ? fops->owner : c->owner;
        if (!try_module_get(owner))
            return -ENXIO;
        n->inode.i_cdev = c;
        n->opens++;
    }
    KFile *kf = new KFile;
    memset(&kf->f, 0, sizeof kf->f);
    kf->f.f_flags = (unsigned)df->flags;
    int acc = df->flags & O_ACCMODE;
    kf->f.f_mode = (acc == O_RDONLY || acc == O_RDWR ? FMODE_READ : 0) | (acc == O_WRONLY || acc == O_RDWR ? FMODE_WRITE : 0);
    kf->f.f_op = fops;
    kf->f.f_inode = &n->inode;
    kf->node = n;
    kf->fops = fops;
    kf->owner = owner;
    int rc = fops->open ? fops->open(&n->inode, &kf->f) : 0;
    if (rc) {
        delete kf;
        module_put(owner);
        std::lock_guard<std::mutex> g(s.m);
        n->opens--;
        return rc > 0 ? -EINVAL : rc;
    }
    df->private_data = kf;
    return 0;
}

int node_release(struct tvo_dev_file *df)
{
    KFile *kf = static_cast<KFile *>(df->private_data);
    if (!kf)
        return 0;
    if (kf->fops->flush)
        kf->fops->flush(&kf->f, nullptr);
    int rc = kf->fops->release ? kf->fops->release(&kf->node->inode, &kf->f) : 0;
    struct module *owner = kf->owner;
    {
        std::lock_guard<std::mutex> g(st().m);
        kf->node->opens--;
    }
    delete kf;
    df->private_data = nullptr;
    module_put(owner);
    return rc > 0 ? 0 : rc;
}

ssize_t node_read(struct tvo_dev_file *df, void *buf, size_t n)
{
    KFile *kf = static_cast<KFile *>(df->private_data);
    if (!(kf->f.f_mode & FMODE_READ))
        return -EBADF;
    if (!kf->fops->read)
        return -EINVAL;
    return kf->fops->read(&kf->f, static_cast<char *>(buf), n, &kf->f.f_pos);
}

ssize_t node_write(struct tvo_dev_file *df, const void *buf, size_t n)
{
    KFile *kf = static_cast<KFile *>(df->private_data);
    if (!(kf->f.f_mode & FMODE_WRITE))
        return -EBADF;
    if (!kf->fops->write)
        return -EINVAL;
    return kf->fops->write(&kf->f, static_cast<const char *>(buf), n, &kf->f.f_pos);
}

long node_ioctl(struct tvo_dev_file *df, unsigned long cmd, void *arg)
{
    KFile *kf = static_cast<KFile *>(df->private_data);
    long rc;
    if (kf->fops->unlocked_ioctl) {
        rc = kf->fops->unlocked_ioctl(&kf->f, (unsigned int)cmd, (unsigned long)arg);
    } else if (kf->fops->ioctl) {
        std::lock_guard<std::recursive_mutex> g(big_kernel_lock());
        rc = kf->fops->ioctl(&kf->node->inode, &kf->f, (unsigned int)cmd, (unsigned long)arg);
    } else {
        rc = -ENOTTY;
    }
    if (rc == -kENOIOCTLCMD)
        rc = -ENOTTY;
    return rc;
}

struct MappedArea {
    struct vm_area_struct vma;
    struct module *owner;
};

int mapped_area_unmap(void *ctx, void *addr, size_t len)
{
    MappedArea *ma = static_cast<MappedArea *>(ctx);
    ma->vma.vm_ops->close(&ma->vma);
    int rc = tvo_phys_unmap(addr, len) ? -errno : 0;
    module_put(ma->owner);
    delete ma;
    return rc;
}

void *node_mmap(struct tvo_dev_file *df, size_t len, int prot, int flags, off_t off, int *err)
{
    KFile *kf = static_cast<KFile *>(df->private_data);
    if (!kf->fops->mmap) {
        *err = -ENODEV;
        return nullptr;
    }
    if ((off & 4095) || len == 0) {
        *err = -EINVAL;
        return nullptr;
    }
    struct vm_area_struct vma;
    memset(&vma, 0, sizeof vma);
    vma.vm_start = 0;
    vma.vm_end = (len + 4095) & ~4095UL;
    vma.vm_pgoff = (unsigned long)off >> 12;
    vma.vm_flags = (unsigned long)((prot & PROT_READ ? 1 : 0) | (prot & PROT_WRITE ? 2 : 0) | (flags & MAP_SHARED ? 8 : 0));
    int rc = kf->fops->mmap(&kf->f, &vma);
    if (rc) {
        if (vma.kapi_mapping)
            tvo_phys_unmap(vma.kapi_mapping, vma.vm_end);
        *err = rc;
        return nullptr;
    }
    if (!vma.kapi_mapping) {
        *err = -EINVAL;
        return nullptr;
    }
    if (vma.vm_ops && vma.vm_ops->close) {
        /* the driver hears of the unmap: the mapping keeps the module as an open file does */
        MappedArea *ma = new MappedArea{vma, kf->owner};
        ma->vma.vm_start = (unsigned long)vma.kapi_mapping;
        ma->vma.vm_end = ma->vma.vm_start + (vma.vm_end - vma.vm_start);
        try_module_get(kf->owner);
        if (vma.vm_ops->open)
            vma.vm_ops->open(&ma->vma);
        tvo_dev_track_mapping(vma.kapi_mapping, vma.vm_end - vma.vm_start, mapped_area_unmap, ma);
    }
    return vma.kapi_mapping;
}

struct PollTable;
struct PollEntry {
    wait_queue_t wait; /* first: the wake function finds the entry from it */
    wait_queue_head_t *head;
    PollTable *table;
};

struct PollTable {
    poll_table pt; /* first: poll_wait hands it back */
    std::vector<PollEntry *> entries;
    std::atomic<int> triggered{0};
    struct task_struct *task;
};

int poll_wake(wait_queue_t *wait, unsigned mode, int flags, void *key)
{
    PollEntry *e = reinterpret_cast<PollEntry *>(wait);
    e->table->triggered = 1;
    return default_wake_function(wait, mode, flags, key);
}

void poll_qproc(struct file *, wait_queue_head_t *head, poll_table *p)
{
    PollTable *t = reinterpret_cast<PollTable *>(p);
    PollEntry *e = new PollEntry;
    kapi_init_wait_entry(&e->wait);
    e->wait.func = poll_wake;
    e->wait.private_data = t->task;
    e->head = head;
    e->table = t;
    add_wait_queue(head, &e->wait);
    t->entries.push_back(e);
}

int node_poll(struct tvo_dev_file *df, short events, int timeout_ms)
{
    KFile *kf = static_cast<KFile *>(df->private_data);
    if (!kf->fops->poll)
        return events;
    unsigned interest = (unsigned)events | POLLERR | POLLHUP;
    PollTable t;
    t.pt.qproc = poll_qproc;
    t.task = kapi_current();
    long left = timeout_ms < 0 ? MAX_SCHEDULE_TIMEOUT : (long)msecs_to_jiffies((unsigned)timeout_ms);
    poll_table *pt = &t.pt;
    unsigned mask;
    for (;;) {
        mask = kf->fops->poll(&kf->f, pt) & interest;
        pt = nullptr;
        if (mask || timeout_ms == 0 || left == 0)
            break;
        kapi_set_current_state(TASK_INTERRUPTIBLE);
        if (!t.triggered)
            left = schedule_timeout(left);
        kapi_set_current_state(TASK_RUNNING);
        t.triggered = 0;
    }
    for (PollEntry *e : t.entries) {
        remove_wait_queue(e->head, &e->wait);
        delete e;
    }
    return (int)mask;
}

const struct tvo_dev_ops node_ops = {node_open, node_release, node_read, node_write, node_ioctl, node_mmap, node_poll};

void board_owner(unsigned *uid, unsigned *gid)
{
    State &s = st();
    if (!s.owner_known) {
        s.owner_uid = geteuid();
        s.owner_gid = getegid();
        s.owner_known = true;
    }
    *uid = s.owner_uid;
    *gid = s.owner_gid;
}

int mknod_locked(const std::string &path, kapi_mode_t mode, kapi_dev_t dev, unsigned uid, unsigned gid, Node **out)
{
    State &s = st();
    auto it = s.nodes.find(path);
    if (it != s.nodes.end() && !it->second->unlinked)
        return -EEXIST;
    Node *n = new Node;
    n->path = path;
    memset(&n->inode, 0, sizeof n->inode);
    n->inode.i_rdev = dev;
    n->inode.i_mode = KAPI_S_IFCHR | (mode & 07777);
    n->inode.i_uid = uid;
    n->inode.i_gid = gid;
    int rc = tvo_dev_register(n->path.c_str(), &node_ops, n);
    if (rc) {
        delete n;
        return rc;
    }
    s.nodes[path] = n;
    if (out)
        *out = n;
    return 0;
}

int unlink_locked(const std::string &path)
{
    State &s = st();
    auto it = s.nodes.find(path);
    if (it == s.nodes.end() || it->second->unlinked)
        return -ENOENT;
    it->second->unlinked = true;
    tvo_dev_unregister(path.c_str());
    s.nodes.erase(it);
    return 0;
}

} // namespace

extern "C" {

/* ---- regions and cdevs ---- */
int register_chrdev_region(kapi_dev_t from, unsigned count, const char *name)
{
    if (count == 0 || MINOR(from) + (unsigned long long)count > (1ULL << MINORBITS))
        return -EINVAL;
    State &s = st();
    std::lock_guard<std::mutex> g(s.m);
    for (const Region &r : s.regions)
        if (overlaps(r, MAJOR(from), MINOR(from), count))
            return -EBUSY;
    s.regions.push_back(Region{MAJOR(from), MINOR(from), count, name ? name : ""});
    return 0;
}

int alloc_chrdev_region(kapi_dev_t *dev, unsigned baseminor, unsigned count, const char *name)
{
    if (!dev || count == 0)
        return -EINVAL;
    State &s = st();
    std::lock_guard<std::mutex> g(s.m);
    for (unsigned major = 254; major > 0; major--) {
        bool used = false;
        for (const Region &r : s.regions)
            used |= r.major == major;
        if (!used) {
            s.regions.push_back(Region{major, baseminor, count, name ? name : ""});
            *dev = MKDEV(major, baseminor);
            return 0;
        }
    }
    return -EBUSY;
}

void unregister_chrdev_region(kapi_dev_t from, unsigned count)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.m);
    for (auto it = s.regions.begin(); it != s.regions.end(); ++it) {
        if (it->major == MAJOR(from) && it->baseminor == MINOR(from) && it->count == count) {
            s.regions.erase(it);
            return;
        }
    }
}

void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
    memset(cdev, 0, sizeof *cdev);
    INIT_LIST_HEAD(&cdev->list);
    cdev->ops = fops;
}

struct cdev *cdev_alloc(void)
{
    struct cdev *c = static_cast<struct cdev *>(kzalloc(sizeof(struct cdev), GFP_KERNEL));
    if (c)
        INIT_LIST_HEAD(&c->list);
    return c;
}

int cdev_add(struct cdev *p, kapi_dev_t dev, unsigned count)
{
    if (!p || count == 0)
        return -EINVAL;
    State &s = st();
    std::lock_guard<std::mutex> g(s.m);
    p->dev = dev;
    p->count = count;
    s.cdevs.push_back(CdevMap{dev, count, p});
    p->kapi_map = p;
    return 0;
}

void cdev_del(struct cdev *p)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.m);
    for (auto it = s.cdevs.begin(); it != s.cdevs.end();) {
        if (it->cdev == p)
            it = s.cdevs.erase(it);
        else
            ++it;
    }
    p->kapi_map = nullptr;
}

int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops)
{
    kapi_dev_t dev;
    int rc;
    bool dynamic = major == 0;
    if (dynamic) {
        rc = alloc_chrdev_region(&dev, 0, 256, name);
        major = MAJOR(dev);
    } else {
        dev = MKDEV(major, 0);
        rc = register_chrdev_region(dev, 256, name);
    }
    if (rc)
        return rc;
    struct cdev *c = cdev_alloc();
    if (!c) {
        unregister_chrdev_region(dev, 256);
        return -ENOMEM;
    }
    c->owner = fops ? fops->owner : nullptr;
    c->ops = fops;
    cdev_add(c, dev, 256);
    {
        std::lock_guard<std::mutex> g(st().m);
        st().chrdev_cdevs[major] = c;
    }
    return dynamic ? (int)major : 0;
}

void unregister_chrdev(unsigned int major, const char *)
{
    struct cdev *c = nullptr;
    {
        std::lock_guard<std::mutex> g(st().m);
        auto it = st().chrdev_cdevs.find(major);
        if (it != st().chrdev_cdevs.end()) {
            c = it->second;
            st().chrdev_cdevs.erase(it);
        }
    }
    if (c) {
        cdev_del(c);
        kfree(c);
    }
    unregister_chrdev_region(MKDEV(major, 0), 256);
}

/* ---- classes and devices ---- */
struct kapi_class *kapi_class_create(struct module *owner, const char *name)
{
    struct kapi_class *cls = static_cast<struct kapi_class *>(kzalloc(sizeof(struct kapi_class), GFP_KERNEL));
    if (!cls)
        return static_cast<struct kapi_class *>(ERR_PTR(-ENOMEM));
    cls->name = strdup(name ? name : "");
    cls->owner = owner;
    INIT_LIST_HEAD(&cls->devices);
    return cls;
}

void class_destroy(struct kapi_class *cls)
{
    if (IS_ERR_OR_NULL(cls))
        return;
    while (!list_empty(&cls->devices)) {
        struct device *d = list_entry(cls->devices.next, struct device, class_node);
        device_destroy(cls, d->devt);
    }
    free(const_cast<char *>(cls->name));
    kfree(cls);
}

struct device *device_create(struct kapi_class *cls, struct device *parent, kapi_dev_t devt, void *drvdata,
                             const char *fmt, ...)
{
    struct device *dev = static_cast<struct device *>(kzalloc(sizeof(struct device), GFP_KERNEL));
    if (!dev)
        return static_cast<struct device *>(ERR_PTR(-ENOMEM));
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(dev->name, sizeof dev->name, fmt, ap);
    va_end(ap);
    dev->parent = parent;
    dev->kapi_class = cls;
    dev->devt = devt;
    dev->driver_data = drvdata;
    INIT_LIST_HEAD(&dev->class_node);

    kapi_mode_t mode = 0600; /* devtmpfs's mode when the class gives none */
    std::string name = dev->name;
    if (cls && cls->devnode) {
        char *alt = cls->devnode(dev, &mode);
        if (alt) {
            name = alt;
            kfree(alt);
        }
    }
    if (MAJOR(devt)) {
        unsigned uid, gid;
        Node *n = nullptr;
        int rc;
        {
            std::lock_guard<std::mutex> g(st().m);
            board_owner(&uid, &gid);
            rc = mknod_locked("/dev/" + name, mode, devt, uid, gid, &n);
        }
        if (rc) {
            kfree(dev);
            return static_cast<struct device *>(ERR_PTR(rc));
        }
        dev->kapi_node = n;
    }
    if (cls)
        list_add_tail(&dev->class_node, &cls->devices);
    return dev;
}

void device_destroy(struct kapi_class *cls, kapi_dev_t devt)
{
    if (!cls)
        return;
    struct device *d, *found = nullptr;
    list_for_each_entry(d, &cls->devices, class_node)
    {
        if (d->devt == devt) {
            found = d;
            break;
        }
    }
    if (!found)
        return;
    if (found->kapi_node) {
        std::lock_guard<std::mutex> g(st().m);
        unlink_locked(static_cast<Node *>(found->kapi_node)->path);
    }
    list_del(&found->class_node);
    kfree(found);
}

void *dev_get_drvdata(const struct device *dev)
{
    return dev ? dev->driver_data : nullptr;
}

void dev_set_drvdata(struct device *dev, void *data)
{
    if (dev)
        dev->driver_data = data;
}

const char *dev_name(const struct device *dev)
{
    return dev ? dev->name : "";
}

/* ---- mappings ---- */
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size, pgprot_t)
{
    if (addr != vma->vm_start || size != vma->vm_end - vma->vm_start)
        return -EINVAL; /* only whole mappings are modelled */
    unsigned long long phys = (unsigned long long)pfn << 12;
    if (phys > 0xffffffffULL || !tvo_phys_valid((uint32_t)phys, size))
        return -EAGAIN;
    void *p = tvo_phys_map((uint32_t)phys, size);
    if (!p)
        return -EAGAIN;
    if (vma->kapi_mapping)
        tvo_phys_unmap(vma->kapi_mapping, size);
    vma->kapi_mapping = p;
    return 0;
}

/* ---- control ---- */
int kapi_mknod(const char *path, kapi_mode_t mode, kapi_dev_t dev, unsigned int uid, unsigned int gid)
{
    if (!path || path[0] != '/')
        return -EINVAL;
    std::lock_guard<std::mutex> g(st().m);
    return mknod_locked(path, mode, dev, uid, gid, nullptr);
}

int kapi_unlink_node(const char *path)
{
    std::lock_guard<std::mutex> g(st().m);
    return unlink_locked(path ? path : "");
}

int kapi_chmod_node(const char *path, kapi_mode_t mode)
{
    std::lock_guard<std::mutex> g(st().m);
    auto it = st().nodes.find(path ? path : "");
    if (it == st().nodes.end())
        return -ENOENT;
    it->second->inode.i_mode = KAPI_S_IFCHR | (mode & 07777);
    return 0;
}

int kapi_stat_node(const char *path, struct kapi_node_stat *out)
{
    std::lock_guard<std::mutex> g(st().m);
    auto it = st().nodes.find(path ? path : "");
    if (it == st().nodes.end())
        return -ENOENT;
    out->mode = it->second->inode.i_mode;
    out->rdev = it->second->inode.i_rdev;
    out->uid = it->second->inode.i_uid;
    out->gid = it->second->inode.i_gid;
    return 0;
}

} /* extern "C" */
