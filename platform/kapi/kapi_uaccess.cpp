/* User-memory access of the kernel-API layer (see kapi/uaccess.h). */
#include <kapi/control.h>
#include <kapi/uaccess.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr uintptr_t kTaskSize = 0x0000800000000000ULL; /* top of the user address space */
constexpr uintptr_t kPage = 4096;

/* Copies n bytes between this process's memory and "user" memory of the same process;
 * returns the bytes copied before the first fault. The user side is split at page
 * boundaries so a fault is found to the page, as a user copy finds it. */
size_t vm_copy(void *kernel, const void *user, size_t n, bool to_user)
{
    size_t done = 0;
    while (done < n) {
        struct iovec local[64], remote[64];
        int cnt = 0;
        size_t batch = 0;
        uintptr_t u = (uintptr_t)user + done;
        while (cnt < 64 && done + batch < n) {
            uintptr_t a = u + batch;
            size_t chunk = kPage - (a & (kPage - 1));
            if (chunk > n - done - batch)
                chunk = n - done - batch;
            local[cnt].iov_base = (uint8_t *)kernel + done + batch;
            local[cnt].iov_len = chunk;
            remote[cnt].iov_base = (void *)a;
            remote[cnt].iov_len = chunk;
            cnt++;
            batch += chunk;
        }
        ssize_t r = to_user ? process_vm_writev(getpid(), local, cnt, remote, cnt, 0)
                            : process_vm_readv(getpid(), local, cnt, remote, cnt, 0);
        if (r < 0) {
            if (errno == ENOSYS || errno == EPERM) { /* no such calls here: copy directly */
                if (to_user)
                    memcpy((uint8_t *)user + done, (uint8_t *)kernel + done, n - done);
                else
                    memcpy((uint8_t *)kernel + done, (const uint8_t *)user + done, n - done);
                return n;
            }
            return done;
        }
        done += (size_t)r;
        if ((size_t)r < batch)
            return done;
    }
    return done;
}

} // namespace

extern "C" {

int kapi_access_ok(int, const void *addr, unsigned long size)
{
    uintptr_t a = (uintptr_t)addr;
    if (size == 0)
        return a <= kTaskSize;
    return a + size >= a && a + size <= kTaskSize;
}

unsigned long __copy_from_user(void *to, const void *from, unsigned long n)
{
    if (n == 0)
        return 0;
    size_t done = kapi_fault_hit("copy_from_user") ? 0 : vm_copy(to, from, n, false);
    if (done < n)
        memset((uint8_t *)to + done, 0, n - done);
    return n - done;
}

unsigned long __copy_to_user(void *to, const void *from, unsigned long n)
{
    if (n == 0)
        return 0;
    size_t done = kapi_fault_hit("copy_to_user") ? 0 : vm_copy(const_cast<void *>(from), to, n, true);
    return n - done;
}

unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
    if (!kapi_access_ok(VERIFY_READ, from, n)) {
        memset(to, 0, n);
        return n;
    }
    return __copy_from_user(to, from, n);
}

unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
    if (!kapi_access_ok(VERIFY_WRITE, to, n))
        return n;
    return __copy_to_user(to, from, n);
}

unsigned long clear_user(void *to, unsigned long n)
{
    static const uint8_t zeros[4096] = {0};
    unsigned long left = n;
    uint8_t *p = (uint8_t *)to;
    while (left) {
        unsigned long c = left < sizeof zeros ? left : sizeof zeros;
        unsigned long miss = copy_to_user(p, zeros, c);
        if (miss)
            return left - (c - miss);
        p += c;
        left -= c;
    }
    return 0;
}

} /* extern "C" */
