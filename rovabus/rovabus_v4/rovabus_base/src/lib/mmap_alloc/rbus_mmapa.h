/* The mapped-array allocator ("mmapA"): an array of fixed-size entries kept in a file that
 * is mapped shared into memory and changed in place. The file has no header; its entry count
 * is its length divided by the entry size. Creating or growing the file to N entries writes
 * one zero byte at offset N x entry size (so such a file is one byte longer than its entries).
 *
 * Every operation reports through its last argument. Missing arguments, a zero entry size or
 * count, and an index below -1 are broken contracts (the program stops). */
#ifndef RBUS_MMAPA_H
#define RBUS_MMAPA_H

#include <stddef.h>
#include <stdint.h>

#define MMAPA_SIGNATURE 0xBEADCAFEu

typedef enum {
    MMAPA_OK = 0,
    MMAPA_OBJECT_CORRUPTED = 1,
    MMAPA_OUT_OF_MEMORY = 2,
    MMAPA_OPEN_FAILED = 3,
    MMAPA_FILE_SEEK_FAILED = 4,
    MMAPA_FILE_WRITE_FAILED = 5, /* also a failed mapping */
    MMAPA_INSUFFICIENT_SIZE_FOR_LOADING = 6,
    MMAPA_INDEX_OUT_OF_BOUNDS = 7
} t_mmapA_status;

typedef struct {
    uint32_t signature; /* MMAPA_SIGNATURE while the object is valid */
    int fd;             /* -1 when none */
    void *ptr;          /* base of the mapping */
    size_t size;        /* bytes mapped: entries x entry size */
    long pagesize;
    char *path; /* owned copy */
    size_t sizeof_entry;
    int num_entries;
} t_mmapA_obj;

/* Creates (truncates) the file, sized for num_entries, and maps it. */
t_mmapA_obj *mmapA_alloc(const char *path, size_t sizeof_entry, int num_entries, t_mmapA_status *status);

/* Maps an existing file; *num_entries receives its entry count (a file shorter than one entry:
 * MMAPA_INSUFFICIENT_SIZE_FOR_LOADING). */
t_mmapA_obj *mmapA_load(const char *path, size_t sizeof_entry, int *num_entries, t_mmapA_status *status);

/* Grows to num_new_entries (nothing when that is not more). The old object is released and a
 * new one returned (null on failure, with the status); *ptr_relocated is set to 1 when the
 * mapping moved. Entries keep their content, not their addresses. */
t_mmapA_obj *mmapA_realloc(t_mmapA_obj *old_obj, int num_new_entries, int *ptr_relocated, t_mmapA_status *status);

/* Base address; entry size and count into the optional outputs. */
void *mmapA_get_ptr(t_mmapA_obj *obj, size_t *sizeof_entry, int *num_entries, t_mmapA_status *status);

/* Synchronises entry `index` (the pages that hold it), or the whole mapping for -1
 * (asynchronously when `async`). A failing synchronisation stops the program. */
void mmapA_flush(t_mmapA_obj *obj, int index, int async, t_mmapA_status *status);

/* Synchronises, unmaps, closes and frees. */
void mmapA_release(t_mmapA_obj *obj, t_mmapA_status *status);

#endif
