/* procfs read entries of the kernel-API layer.
 *
 * An entry made under a folder of /proc is a model of the device seam at its path
 * ("/proc/<folder>/<name>"), so a user program's tvo_open and tvo_read reach the driver's
 * read_proc. Each read asks read_proc for the text from the file position, one page at most,
 * in the kernel's protocol: a read_proc that leaves *start NULL produces the text from its
 * beginning and the layer hands out what lies past the position. An entry that is removed
 * waits for reads in progress; later reads of files still open answer -EIO. The fault point
 * "proc_create" (kapi/control.h) fails proc_mkdir and the entry makers. */
#ifndef KAPI_PROCFS_H
#define KAPI_PROCFS_H

#include <kapi/types.h>

KAPI_BEGIN_DECLS

typedef int(kapi_read_proc_t)(char *page, char **start, long off, int count, int *eof, void *data);

struct proc_dir_entry {
    const char *name;
    kapi_mode_t mode;
    kapi_read_proc_t *read_proc;
    void *data;
    struct proc_dir_entry *parent;
    void *kapi_entry; /* the layer's record */
};

struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *create_proc_entry(const char *name, kapi_mode_t mode, struct proc_dir_entry *parent);
struct proc_dir_entry *create_proc_read_entry(const char *name, kapi_mode_t mode, struct proc_dir_entry *base,
                                              kapi_read_proc_t *read_proc, void *data);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

/* 1 when the path ("/proc/...") is an entry or folder now. */
int kapi_proc_exists(const char *path);

KAPI_END_DECLS

#endif
