/* Device seam: the system opens its device nodes (those with ioctl or mmap semantics)
 * through these calls. A device model registered in this process for a path answers
 * them; any other path goes to the system calls (after the path seam).
 * The calls behave like the system calls they stand for: -1 and errno on failure. */
#ifndef TVO_DEV_H
#define TVO_DEV_H

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tvo_dev_ops;

/* One open of a simulated device. */
struct tvo_dev_file {
    int fd;                        /* descriptor handed to the program */
    int flags;                     /* open flags */
    const char *path;              /* registered path */
    void *model;                   /* context the model registered with */
    void *private_data;            /* per-open data of the model */
    const struct tvo_dev_ops *ops;
};

/* A model's answers. Results are >= 0 or a negative errno. Missing entries answer
 * -ENODEV (read, write, mmap), -ENOTTY (ioctl) or "always ready" (poll). */
struct tvo_dev_ops {
    int (*open)(struct tvo_dev_file *f);
    int (*release)(struct tvo_dev_file *f);
    ssize_t (*read)(struct tvo_dev_file *f, void *buf, size_t n);
    ssize_t (*write)(struct tvo_dev_file *f, const void *buf, size_t n);
    long (*ioctl)(struct tvo_dev_file *f, unsigned long cmd, void *arg);
    /* returns the mapped address, or NULL with *err set to a negative errno */
    void *(*mmap)(struct tvo_dev_file *f, size_t len, int prot, int flags, off_t off, int *err);
    /* returns the ready events among `events`; waits up to timeout_ms (-1: forever) when none */
    int (*poll)(struct tvo_dev_file *f, short events, int timeout_ms);
};

/* Registers a model for `path` (as the program writes it, e.g. "/dev/video2").
 * 0, or -EEXIST when the path already has a model. */
int tvo_dev_register(const char *path, const struct tvo_dev_ops *ops, void *model);
/* 0, or -ENOENT. Opens already made keep working until closed. */
int tvo_dev_unregister(const char *path);
/* 1 when fd is an open simulated device. */
int tvo_dev_is_simulated(int fd);

/* A model's mapping that wants to hear of its unmap: tvo_munmap of [addr, addr + len) calls
 * unmap(ctx, addr, len) (which unmaps it) instead of the system call. */
void tvo_dev_track_mapping(void *addr, size_t len, int (*unmap)(void *ctx, void *addr, size_t len), void *ctx);

int tvo_open(const char *path, int flags, ...);
int tvo_close(int fd);
ssize_t tvo_read(int fd, void *buf, size_t n);
ssize_t tvo_write(int fd, const void *buf, size_t n);
int tvo_ioctl(int fd, unsigned long req, ...);
void *tvo_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off);
int tvo_munmap(void *addr, size_t len);
int tvo_poll(struct pollfd *fds, nfds_t n, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
