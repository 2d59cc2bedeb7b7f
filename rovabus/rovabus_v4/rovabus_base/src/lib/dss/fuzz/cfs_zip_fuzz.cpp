/* libFuzzer target: arbitrary bytes as a whole zip file through the directory reader of
 * rbus_cfs, the way cfs_zip_list reads a file: the end records from its tail, then the
 * central directory at the offset they give. */
#include "dss/cfs_zip_listing.h"

#include <stddef.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CfsZipDirectory dir;
    if (!cfs_zip_find_directory(data, size, size, &dir))
        return 0;
    /* the reader promises a directory inside the file, before its end records */
    if (dir.offset > size || dir.size > size - dir.offset || dir.size > CFS_ZIP_MAX_DIRECTORY)
        __builtin_trap();
    std::vector<CfsZipEntry> entries;
    if (cfs_zip_parse_directory(data + dir.offset, static_cast<size_t>(dir.size), dir.count, &entries) &&
        entries.size() != dir.count)
        __builtin_trap();
    (void)cfs_zip_total_size(entries);
    return 0;
}
