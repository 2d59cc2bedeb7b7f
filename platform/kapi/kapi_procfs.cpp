/* procfs read entries of the kernel-API layer (see kapi/procfs.h). */
#include <kapi/control.h>
#include <kapi/mem.h>
#include <kapi/procfs.h>

#include "tvo_dev.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct Entry {
    std::mutex m; /* held through a read: removal waits for it */
    bool dead = false;
    bool folder = false;
    std::string path;
    struct proc_dir_entry *pde = nullptr;
};

struct Open {
    std::shared_ptr<Entry> e;
    long pos = 0;
};

std::mutex g_m;
std::map<std::string, std::shared_ptr<Entry>> &entries()
{
    static auto *m = new std::map<std::string, std::shared_ptr<Entry>>;
    return *m;
}

std::string path_of(const char *name, struct proc_dir_entry *parent)
{
    std::string p = name ? name : "";
    for (struct proc_dir_entry *d = parent; d; d = d->parent)
        p = std::string(d->name) + "/" + p;
    return "/proc/" + p;
}

std::shared_ptr<Entry> find_locked(const std::string &path)
{
    auto it = entries().find(path);
    return it == entries().end() ? nullptr : it->second;
}

int proc_open(struct tvo_dev_file *f)
{
    std::shared_ptr<Entry> e;
    {
        std::lock_guard<std::mutex> g(g_m);
        e = find_locked(f->path);
    }
    if (!e || e->dead)
        return -ENOENT;
    if (e->folder)
        return -EISDIR;
    if ((f->flags & O_ACCMODE) != O_RDONLY && !(e->pde->mode & 0222))
        return -EACCES;
    f->private_data = new Open{e, 0};
    return 0;
}

int proc_release(struct tvo_dev_file *f)
{
    delete static_cast<Open *>(f->private_data);
    f->private_data = nullptr;
    return 0;
}

ssize_t proc_read(struct tvo_dev_file *f, void *buf, size_t n)
{
    Open *o = static_cast<Open *>(f->private_data);
    std::lock_guard<std::mutex> g(o->e->m);
    if (o->e->dead)
        return -EIO;
    struct proc_dir_entry *pde = o->e->pde;
    if (!pde->read_proc)
        return -EIO;
    char *page = static_cast<char *>(kzalloc(PAGE_SIZE, GFP_KERNEL));
    if (!page)
        return -ENOMEM;
    char *start = nullptr;
    int eof = 0;
    int len = pde->read_proc(page, &start, o->pos, (int)PAGE_SIZE, &eof, pde->data);
    ssize_t out = 0;
    if (len < 0) {
        out = len;
    } else if (len > (int)PAGE_SIZE) {
        out = -EIO; /* the entry overran its page */
    } else if (!start) {
        /* the whole text from its beginning: hand out what lies past the position */
        if (len > o->pos) {
            size_t k = std::min((size_t)(len - o->pos), n);
            memcpy(buf, page + o->pos, k);
            o->pos += (long)k;
            out = (ssize_t)k;
        }
    } else {
        size_t k = std::min((size_t)len, n);
        if (start >= page && start + k <= page + PAGE_SIZE)
            memcpy(buf, start, k);
        o->pos += (long)k;
        out = (ssize_t)k;
    }
    kfree(page);
    return out;
}

const tvo_dev_ops proc_ops = {proc_open, proc_release, proc_read, nullptr, nullptr, nullptr, nullptr};

struct proc_dir_entry *make(const char *name, kapi_mode_t mode, struct proc_dir_entry *parent, bool folder)
{
    if (!name || !*name || kapi_fault_hit("proc_create"))
        return nullptr;
    std::string path = path_of(name, parent);
    std::lock_guard<std::mutex> g(g_m);
    if (find_locked(path))
        return nullptr;
    auto e = std::make_shared<Entry>();
    e->folder = folder;
    e->path = path;
    auto *pde = new proc_dir_entry{};
    char *copy = new char[strlen(name) + 1];
    strcpy(copy, name);
    pde->name = copy;
    pde->mode = folder ? 0555 : (mode & 0777 ? mode & 0777 : 0444);
    pde->parent = parent;
    pde->kapi_entry = e.get();
    e->pde = pde;
    if (!folder && tvo_dev_register(path.c_str(), &proc_ops, nullptr) != 0) {
        delete[] copy;
        delete pde;
        return nullptr;
    }
    entries()[path] = e;
    return pde;
}

} // namespace

extern "C" {

struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
    return make(name, 0555, parent, true);
}

struct proc_dir_entry *create_proc_entry(const char *name, kapi_mode_t mode, struct proc_dir_entry *parent)
{
    return make(name, mode, parent, false);
}

struct proc_dir_entry *create_proc_read_entry(const char *name, kapi_mode_t mode, struct proc_dir_entry *base,
                                              kapi_read_proc_t *read_proc, void *data)
{
    struct proc_dir_entry *pde = create_proc_entry(name, mode, base);
    if (pde) {
        pde->read_proc = read_proc;
        pde->data = data;
    }
    return pde;
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
    std::string path = path_of(name, parent);
    std::shared_ptr<Entry> e;
    {
        std::lock_guard<std::mutex> g(g_m);
        e = find_locked(path);
        if (!e)
            return;
        entries().erase(path);
        if (!e->folder)
            tvo_dev_unregister(path.c_str());
    }
    std::lock_guard<std::mutex> g(e->m); /* waits for a read in progress */
    e->dead = true;
    delete[] e->pde->name;
    delete e->pde;
    e->pde = nullptr;
}

int kapi_proc_exists(const char *path)
{
    std::lock_guard<std::mutex> g(g_m);
    return path && find_locked(path) != nullptr;
}

} /* extern "C" */
