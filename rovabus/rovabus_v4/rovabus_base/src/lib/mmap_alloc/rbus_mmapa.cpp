#include "mmap_alloc/rbus_mmapa.h"

#include "utils/rbus_assert.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

enum { OPEN_CREATE = 1, OPEN_LOAD = 2, OPEN_GROW = 3 };

void destroy(t_mmapA_obj *obj)
{
    if (obj->ptr && obj->ptr != MAP_FAILED)
        munmap(obj->ptr, obj->size);
    if (obj->fd >= 0)
        close(obj->fd);
    free(obj->path);
    obj->signature = 0;
    free(obj);
}

t_mmapA_obj *fail(t_mmapA_obj *obj, t_mmapA_status *status, t_mmapA_status why)
{
    *status = why;
    if (obj)
        destroy(obj);
    return nullptr;
}

t_mmapA_obj *internal_alloc(const char *path, size_t sizeof_entry, int *num_entries, int open_op,
                            t_mmapA_status *status)
{
    t_mmapA_obj *obj = static_cast<t_mmapA_obj *>(calloc(1, sizeof *obj));
    if (!obj)
        return fail(nullptr, status, MMAPA_OUT_OF_MEMORY);
    obj->signature = MMAPA_SIGNATURE;
    obj->fd = -1;
    obj->ptr = nullptr;
    obj->sizeof_entry = sizeof_entry;
    obj->num_entries = *num_entries;
    obj->pagesize = sysconf(_SC_PAGESIZE);
    obj->path = strdup(path);
    if (!obj->path)
        return fail(obj, status, MMAPA_OUT_OF_MEMORY);

    int flags = O_RDWR | O_CLOEXEC;
    if (open_op == OPEN_CREATE)
        flags |= O_CREAT | O_TRUNC;
    obj->fd = open(path, flags, 0700);
    if (obj->fd < 0)
        return fail(obj, status, MMAPA_OPEN_FAILED);

    off_t length = lseek(obj->fd, 0, SEEK_END);
    if (length < 0)
        return fail(obj, status, MMAPA_FILE_SEEK_FAILED);

    if (open_op == OPEN_LOAD) {
        off_t count = length / static_cast<off_t>(sizeof_entry);
        if (count == 0)
            return fail(obj, status, MMAPA_INSUFFICIENT_SIZE_FOR_LOADING);
        if (count > INT32_MAX)
            return fail(obj, status, MMAPA_OUT_OF_MEMORY);
        obj->num_entries = static_cast<int>(count);
        obj->size = static_cast<size_t>(count) * sizeof_entry;
    } else {
        obj->size = static_cast<size_t>(obj->num_entries) * sizeof_entry;
        if (length < static_cast<off_t>(obj->size)) {
            if (lseek(obj->fd, static_cast<off_t>(obj->size), SEEK_SET) < 0)
                return fail(obj, status, MMAPA_FILE_SEEK_FAILED);
            const char zero = 0;
            if (write(obj->fd, &zero, 1) != 1)
                return fail(obj, status, MMAPA_FILE_WRITE_FAILED);
        }
    }

    obj->ptr = mmap(nullptr, obj->size, PROT_READ | PROT_WRITE, MAP_SHARED, obj->fd, 0);
    if (obj->ptr == MAP_FAILED) {
        obj->ptr = nullptr;
        return fail(obj, status, MMAPA_FILE_WRITE_FAILED);
    }
    *num_entries = obj->num_entries;
    *status = MMAPA_OK;
    return obj;
}

} // namespace

t_mmapA_obj *mmapA_alloc(const char *path, size_t sizeof_entry, int num_entries, t_mmapA_status *status)
{
    RBUS_ASSERT(path && status && sizeof_entry > 0 && num_entries > 0);
    return internal_alloc(path, sizeof_entry, &num_entries, OPEN_CREATE, status);
}

t_mmapA_obj *mmapA_load(const char *path, size_t sizeof_entry, int *num_entries, t_mmapA_status *status)
{
    RBUS_ASSERT(path && status && num_entries && sizeof_entry > 0);
    *num_entries = 0;
    return internal_alloc(path, sizeof_entry, num_entries, OPEN_LOAD, status);
}

t_mmapA_obj *mmapA_realloc(t_mmapA_obj *old_obj, int num_new_entries, int *ptr_relocated, t_mmapA_status *status)
{
    RBUS_ASSERT(old_obj && ptr_relocated && status && num_new_entries > 0);
    if (old_obj->signature != MMAPA_SIGNATURE) {
        *status = MMAPA_OBJECT_CORRUPTED;
        return old_obj;
    }
    *status = MMAPA_OK;
    if (num_new_entries <= old_obj->num_entries)
        return old_obj;
    char *path = strdup(old_obj->path);
    if (!path) {
        *status = MMAPA_OUT_OF_MEMORY;
        return old_obj;
    }
    size_t sizeof_entry = old_obj->sizeof_entry;
    mmapA_release(old_obj, status);
    *ptr_relocated = 1;
    t_mmapA_obj *obj = internal_alloc(path, sizeof_entry, &num_new_entries, OPEN_GROW, status);
    free(path);
    return obj;
}

void *mmapA_get_ptr(t_mmapA_obj *obj, size_t *sizeof_entry, int *num_entries, t_mmapA_status *status)
{
    RBUS_ASSERT(obj && status);
    if (obj->signature != MMAPA_SIGNATURE) {
        *status = MMAPA_OBJECT_CORRUPTED;
        return nullptr;
    }
    if (sizeof_entry)
        *sizeof_entry = obj->sizeof_entry;
    if (num_entries)
        *num_entries = obj->num_entries;
    *status = MMAPA_OK;
    return obj->ptr;
}

void mmapA_flush(t_mmapA_obj *obj, int index, int async, t_mmapA_status *status)
{
    RBUS_ASSERT(obj && status && index >= -1);
    if (obj->signature != MMAPA_SIGNATURE) {
        *status = MMAPA_OBJECT_CORRUPTED;
        return;
    }
    if (index == -1) {
        int rc = msync(obj->ptr, obj->size, async ? MS_ASYNC : MS_SYNC);
        RBUS_ASSERT_MSG(rc == 0, "msync");
        *status = MMAPA_OK;
        return;
    }
    if (index >= obj->num_entries) {
        *status = MMAPA_INDEX_OUT_OF_BOUNDS;
        return;
    }
    size_t first_byte = static_cast<size_t>(index) * obj->sizeof_entry;
    size_t page = static_cast<size_t>(obj->pagesize);
    char *start = static_cast<char *>(obj->ptr) + page * (first_byte / page);
    size_t len = obj->sizeof_entry + first_byte % page;
    int rc = msync(start, len, async ? MS_ASYNC : MS_SYNC);
    RBUS_ASSERT_MSG(rc == 0, "msync");
    *status = MMAPA_OK;
}

void mmapA_release(t_mmapA_obj *obj, t_mmapA_status *status)
{
    RBUS_ASSERT(obj && status);
    if (obj->signature != MMAPA_SIGNATURE) {
        *status = MMAPA_OBJECT_CORRUPTED;
        return;
    }
    int rc = msync(obj->ptr, obj->size, MS_SYNC);
    RBUS_ASSERT_MSG(rc == 0, "msync");
    rc = munmap(obj->ptr, obj->size);
    RBUS_ASSERT_MSG(rc == 0, "munmap");
    obj->ptr = nullptr;
    destroy(obj);
    *status = MMAPA_OK;
}
