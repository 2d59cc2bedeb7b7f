/* Control of the simulated kernel by the board and by tests: loading modules, device
 * nodes, fault injection, the kernel log. Plain C, safe to include from host code. */
#ifndef KAPI_CONTROL_H
#define KAPI_CONTROL_H

#include <kapi/types.h>

KAPI_BEGIN_DECLS

/* insmod: runs the module's init with its parameters reset to their initial values and
 * then set from `args` ("name=value name=value", may be NULL). 0, the init's error,
 * -ENOENT (no such module linked in), -EEXIST (already loaded), -EINVAL (bad argument). */
int kapi_module_load(const char *name, const char *args);
/* rmmod: -ENOENT not loaded, -EBUSY while its files are open; else runs its exit, 0. */
int kapi_module_unload(const char *name);
int kapi_module_loaded(const char *name);

/* Device nodes (as mknod, chmod and stat would see them). The owner of nodes that
 * device_create() makes is the board's superuser, which in the simulation is the user
 * running it (the effective user at the first node). */
int kapi_mknod(const char *path, kapi_mode_t mode, kapi_dev_t dev, unsigned int uid, unsigned int gid);
int kapi_unlink_node(const char *path);
int kapi_chmod_node(const char *path, kapi_mode_t mode);
struct kapi_node_stat {
    kapi_mode_t mode; /* S_IFCHR | permission bits */
    kapi_dev_t rdev;
    unsigned int uid;
    unsigned int gid;
};
int kapi_stat_node(const char *path, struct kapi_node_stat *st);
#define KAPI_S_IFCHR 0020000u

/* Fault points: the next `skip` passes of the point succeed, then `times` fail
 * (times < 0: every later pass fails). Points: "copy_from_user", "copy_to_user",
 * "kmalloc", "dma_alloc_coherent", "edma_alloc_channel", "edma_start",
 * "edma_event_miss", "edma_lost_irq", "proc_create"; board models add their own. */
void kapi_fault_inject(const char *point, int skip, int times);
void kapi_fault_clear(void);
/* 1 when the point fails this time (used by the layer). */
int kapi_fault_hit(const char *point);

/* Kernel log. */
void kapi_dmesg_clear(void);
/* Copies the log (lines with their "<N>" prefix, each ended by a line feed) into buf
 * (NUL-terminated, cut to len); returns the full length. */
size_t kapi_dmesg_read(char *buf, size_t len);
/* Number of log lines that contain `text`. */
int kapi_dmesg_count(const char *text);

KAPI_END_DECLS

#endif
