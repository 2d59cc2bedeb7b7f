#include "tvo_dev.h"
#include "tvo_path.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Model {
    const tvo_dev_ops *ops;
    void *ctx;
};

struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Model>> models;
    std::map<int, std::shared_ptr<tvo_dev_file>> files;
    std::map<int, std::string> paths; /* keeps tvo_dev_file::path alive */
};

Registry &reg()
{
    static Registry *r = new Registry; /* never destroyed: devices may be closed from atexit paths */
    return *r;
}

std::shared_ptr<tvo_dev_file> find_file(int fd)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.files.find(fd);
    return it == r.files.end() ? nullptr : it->second;
}

int fail(long rc)
{
    errno = (int)-rc;
    return -1;
}

} // namespace

extern "C" int tvo_dev_register(const char *path, const tvo_dev_ops *ops, void *model)
{
    if (!path || !ops)
        return -EINVAL;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto res = r.models.emplace(path, std::make_shared<Model>(Model{ops, model}));
    return res.second ? 0 : -EEXIST;
}

extern "C" int tvo_dev_unregister(const char *path)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    return r.models.erase(path) ? 0 : -ENOENT;
}

extern "C" int tvo_dev_is_simulated(int fd)
{
    return find_file(fd) != nullptr;
}

extern "C" int tvo_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    std::shared_ptr<Model> m;
    {
        Registry &r = reg();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.models.find(path);
        if (it != r.models.end())
            m = it->second;
    }
    if (!m)
        return open(tvo::path(path).c_str(), flags, mode);

    /* A real descriptor number keeps simulated and real descriptors apart. */
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0)
        return -1;
    auto f = std::make_shared<tvo_dev_file>();
    f->fd = fd;
    f->flags = flags;
    f->model = m->ctx;
    f->private_data = nullptr;
    f->ops = m->ops;
    {
        Registry &r = reg();
        std::lock_guard<std::mutex> g(r.lock);
        f->path = r.paths.emplace(fd, path).first->second.c_str();
    }
    int rc = f->ops->open ? f->ops->open(f.get()) : 0;
    if (rc < 0) {
        Registry &r = reg();
        {
            std::lock_guard<std::mutex> g(r.lock);
            r.paths.erase(fd);
        }
        close(fd);
        return fail(rc);
    }
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.files[fd] = f;
    return fd;
}

extern "C" int tvo_close(int fd)
{
    std::shared_ptr<tvo_dev_file> f;
    {
        Registry &r = reg();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.files.find(fd);
        if (it != r.files.end()) {
            f = it->second;
            r.files.erase(it);
        }
    }
    if (!f)
        return close(fd);
    int rc = f->ops->release ? f->ops->release(f.get()) : 0;
    {
        Registry &r = reg();
        std::lock_guard<std::mutex> g(r.lock);
        r.paths.erase(fd);
    }
    close(fd);
    return rc < 0 ? fail(rc) : 0;
}

extern "C" ssize_t tvo_read(int fd, void *buf, size_t n)
{
    auto f = find_file(fd);
    if (!f)
        return read(fd, buf, n);
    ssize_t rc = f->ops->read ? f->ops->read(f.get(), buf, n) : -ENODEV;
    return rc < 0 ? fail(rc) : rc;
}

extern "C" ssize_t tvo_write(int fd, const void *buf, size_t n)
{
    auto f = find_file(fd);
    if (!f)
        return write(fd, buf, n);
    ssize_t rc = f->ops->write ? f->ops->write(f.get(), buf, n) : -ENODEV;
    return rc < 0 ? fail(rc) : rc;
}

extern "C" int tvo_ioctl(int fd, unsigned long req, ...)
{
    va_list ap;
    va_start(ap, req);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    auto f = find_file(fd);
    if (!f)
        return ioctl(fd, req, arg);
    long rc = f->ops->ioctl ? f->ops->ioctl(f.get(), req, arg) : -ENOTTY;
    if (rc < 0)
        return fail(rc);
    return rc > INT_MAX ? INT_MAX : (int)rc;
}

extern "C" void *tvo_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off)
{
    auto f = find_file(fd);
    if (!f)
        return mmap(addr, len, prot, flags, fd, off);
    int err = -ENODEV;
    void *p = f->ops->mmap ? f->ops->mmap(f.get(), len, prot, flags, off, &err) : nullptr;
    if (!p) {
        errno = -err;
        return MAP_FAILED;
    }
    return p;
}

namespace {
struct TrackedMapping {
    size_t len;
    int (*unmap)(void *, void *, size_t);
    void *ctx;
};
std::mutex g_tracked_m;
std::map<void *, TrackedMapping> &tracked()
{
    static auto *m = new std::map<void *, TrackedMapping>;
    return *m;
}
} // namespace

extern "C" void tvo_dev_track_mapping(void *addr, size_t len, int (*unmap)(void *, void *, size_t), void *ctx)
{
    std::lock_guard<std::mutex> g(g_tracked_m);
    tracked()[addr] = TrackedMapping{len, unmap, ctx};
}

extern "C" int tvo_munmap(void *addr, size_t len)
{
    TrackedMapping t{};
    {
        std::lock_guard<std::mutex> g(g_tracked_m);
        auto it = tracked().find(addr);
        if (it != tracked().end() && (len + 4095) / 4096 == (it->second.len + 4095) / 4096) {
            t = it->second;
            tracked().erase(it);
        }
    }
    if (t.unmap) {
        int rc = t.unmap(t.ctx, addr, t.len);
        if (rc) {
            errno = rc < 0 ? -rc : EINVAL;
            return -1;
        }
        return 0;
    }
    return munmap(addr, len);
}

extern "C" int tvo_poll(struct pollfd *fds, nfds_t n, int timeout_ms)
{
    std::vector<std::shared_ptr<tvo_dev_file>> sim(n);
    size_t nsim = 0;
    for (nfds_t i = 0; i < n; i++) {
        sim[i] = fds[i].fd >= 0 ? find_file(fds[i].fd) : nullptr;
        nsim += sim[i] != nullptr;
    }
    if (nsim == 0)
        return poll(fds, n, timeout_ms);

    auto poll_sim = [&](nfds_t i, int t) {
        const tvo_dev_file *f = sim[i].get();
        int ev = f->ops->poll ? f->ops->poll(sim[i].get(), fds[i].events, t) : fds[i].events;
        fds[i].revents = (short)(ev < 0 ? POLLERR : ev);
    };
    /* One simulated descriptor alone: the model waits by itself. */
    if (n == 1) {
        poll_sim(0, timeout_ms);
        return fds[0].revents ? 1 : 0;
    }
    /* A mixed set: look at every descriptor without waiting, in short rounds. */
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int ready = 0;
        for (nfds_t i = 0; i < n; i++) {
            if (sim[i]) {
                poll_sim(i, 0);
            } else if (fds[i].fd >= 0) {
                if (poll(&fds[i], 1, 0) < 0)
                    return -1;
            } else {
                fds[i].revents = 0;
            }
            ready += fds[i].revents != 0;
        }
        if (ready || timeout_ms == 0)
            return ready;
        if (timeout_ms > 0 && std::chrono::steady_clock::now() >= deadline)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
