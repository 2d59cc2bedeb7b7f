#include "dss/cfs_zip_listing.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uint32_t kEndSig = 0x06054b50;      /* end of central directory record */
const uint32_t kEnd64Sig = 0x06064b50;    /* zip64 end of central directory record */
const uint32_t kLocator64Sig = 0x07064b50; /* zip64 end of central directory locator */
const uint32_t kEntrySig = 0x02014b50;    /* central directory file header */
const size_t kEndLen = 22;
const size_t kLocator64Len = 20;
const size_t kEnd64Len = 56;
const size_t kEntryLen = 46;
const size_t kMaxComment = 65535;
const uint16_t kZip64ExtraId = 0x0001;
const unsigned kHostUnix = 3; /* "version made by", high byte */
/* The end records and the longest comment, and room for a zip64 end record before them. */
const size_t kTailLen = kEndLen + kMaxComment + kLocator64Len + kEnd64Len + 1024;

uint16_t u16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t u32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t u64(const uint8_t *p)
{
    return static_cast<uint64_t>(u32(p)) | (static_cast<uint64_t>(u32(p + 4)) << 32);
}

/* The zip64 end record named by the locator just before the end record at `end_pos`. */
bool read_zip64_end(const uint8_t *tail, size_t end_pos, uint64_t base, CfsZipDirectory *dir, uint64_t *limit)
{
    if (end_pos < kLocator64Len)
        return false;
    const uint8_t *loc = tail + end_pos - kLocator64Len;
    if (u32(loc) != kLocator64Sig || u32(loc + 4) != 0 || u32(loc + 16) > 1)
        return false;
    uint64_t rec = u64(loc + 8);
    /* the record must lie in what was read, before the locator */
    if (rec < base || rec - base > end_pos - kLocator64Len || end_pos - kLocator64Len - (rec - base) < kEnd64Len)
        return false;
    const uint8_t *r = tail + (rec - base);
    if (u32(r) != kEnd64Sig || u32(r + 16) != 0 || u32(r + 20) != 0 || u64(r + 24) != u64(r + 32))
        return false;
    dir->count = u64(r + 32);
    dir->size = u64(r + 40);
    dir->offset = u64(r + 48);
    *limit = rec;
    return true;
}

} // namespace

bool cfs_zip_find_directory(const uint8_t *tail, size_t tail_len, uint64_t file_size, CfsZipDirectory *dir)
{
    if (!tail || tail_len < kEndLen || tail_len > file_size)
        return false;
    const uint64_t base = file_size - tail_len;
    /* from the end back over the longest comment; the comment must fit in the file */
    size_t pos = tail_len - kEndLen;
    for (;;) {
        if (u32(tail + pos) == kEndSig && u16(tail + pos + 20) <= tail_len - kEndLen - pos)
            break;
        if (pos == 0 || tail_len - kEndLen - pos >= kMaxComment)
            return false;
        pos--;
    }
    const uint8_t *e = tail + pos;
    uint16_t disk = u16(e + 4), cd_disk = u16(e + 6), n_disk = u16(e + 8), n_total = u16(e + 10);
    uint32_t cd_size = u32(e + 12), cd_off = u32(e + 16);
    uint64_t limit = base + pos; /* the directory ends before the end records */
    if (n_total == 0xFFFF || n_disk == 0xFFFF || cd_size == 0xFFFFFFFF || cd_off == 0xFFFFFFFF) {
        if (!read_zip64_end(tail, pos, base, dir, &limit))
            return false;
    } else {
        if (disk != 0 || cd_disk != 0 || n_disk != n_total)
            return false;
        dir->count = n_total;
        dir->size = cd_size;
        dir->offset = cd_off;
    }
    if (dir->size > CFS_ZIP_MAX_DIRECTORY || dir->offset > limit || dir->size > limit - dir->offset)
        return false;
    return dir->count <= dir->size / kEntryLen;
}

bool cfs_zip_parse_directory(const uint8_t *cd, size_t cd_len, uint64_t count, std::vector<CfsZipEntry> *out)
{
    out->clear();
    if (count > cd_len / kEntryLen)
        return false;
    size_t p = 0;
    for (uint64_t i = 0; i < count; i++) {
        if (cd_len - p < kEntryLen || u32(cd + p) != kEntrySig)
            return false;
        const uint8_t *h = cd + p;
        size_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
        size_t rec_len = kEntryLen + name_len + extra_len + comment_len;
        if (cd_len - p < rec_len)
            return false;
        const char *name = reinterpret_cast<const char *>(h + kEntryLen);
        if (memchr(name, '\0', name_len))
            return false;
        uint64_t size = u32(h + 24);
        bool size64 = size == 0xFFFFFFFF, csize64 = u32(h + 20) == 0xFFFFFFFF;
        if (size64) {
            /* the zip64 extra field holds the sizes that did not fit, unpacked size first */
            bool found = false;
            const uint8_t *x = h + kEntryLen + name_len, *x_end = x + extra_len;
            while (!found && x_end - x >= 4) {
                uint16_t id = u16(x);
                size_t len = u16(x + 2);
                if (static_cast<size_t>(x_end - x - 4) < len)
                    return false;
                if (id == kZip64ExtraId) {
                    if (len < 8 || (csize64 && len < 16))
                        return false;
                    size = u64(x + 4);
                    found = true;
                }
                x += 4 + len;
            }
            if (!found)
                return false;
        }
        /* made on Unix: the file's mode in the upper half of the external attributes */
        bool link = (u16(h + 4) >> 8) == kHostUnix && ((u32(h + 38) >> 16) & S_IFMT) == S_IFLNK;
        out->push_back({std::string(name, name_len), size, link});
        p += rec_len;
    }
    return true;
}

bool cfs_zip_list(const char *path, std::vector<CfsZipEntry> *out)
{
    out->clear();
    /* never waits on a FIFO, never follows a link */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = false;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        uint64_t file_size = static_cast<uint64_t>(st.st_size);
        size_t tail_len = file_size < kTailLen ? static_cast<size_t>(file_size) : kTailLen;
        std::vector<uint8_t> tail(tail_len);
        CfsZipDirectory dir;
        if (pread(fd, tail.data(), tail_len, static_cast<off_t>(file_size - tail_len)) == static_cast<ssize_t>(tail_len) &&
            cfs_zip_find_directory(tail.data(), tail_len, file_size, &dir)) {
            std::vector<uint8_t> cd(static_cast<size_t>(dir.size));
            if (pread(fd, cd.data(), cd.size(), static_cast<off_t>(dir.offset)) == static_cast<ssize_t>(cd.size()))
                ok = cfs_zip_parse_directory(cd.data(), cd.size(), dir.count, out);
        }
    }
    close(fd);
    if (!ok)
        out->clear();
    return ok;
}

uint64_t cfs_zip_total_size(const std::vector<CfsZipEntry> &entries)
{
    uint64_t total = 0;
    for (const CfsZipEntry &e : entries)
        total = e.size > UINT64_MAX - total ? UINT64_MAX : total + e.size;
    return total;
}
