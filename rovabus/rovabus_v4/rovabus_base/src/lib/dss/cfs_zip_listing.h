/* The entries of a zip segment as its central directory declares them: names and unpacked
 * sizes, read before anything is unpacked, so that a segment that would unpack to more than
 * its metadata or its folder allows is refused first. Only the end records and the central
 * directory are read; every length is checked against what is there before it is used, and
 * anything unusual (several disks, a directory outside the file, a field that runs past its
 * record) makes the listing fail. The declared sizes may lie: the unpacking is bounded apart. */
#ifndef CFS_ZIP_LISTING_H
#define CFS_ZIP_LISTING_H

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

struct CfsZipEntry {
    std::string name;
    uint64_t size; /* unpacked size, as declared */
    bool link;     /* a symbolic link, which unzip would restore as one */
};

struct CfsZipDirectory {
    uint64_t offset; /* of the central directory in the file */
    uint64_t size;
    uint64_t count; /* entries */
};

/* Largest central directory read (a segment has two entries; this is room for thousands). */
#define CFS_ZIP_MAX_DIRECTORY (4u << 20)

/* Finds the central directory from the last `tail_len` bytes of a file of `file_size` bytes
 * (the end record, and the zip64 end record when the end record points to it). */
bool cfs_zip_find_directory(const uint8_t *tail, size_t tail_len, uint64_t file_size, CfsZipDirectory *dir);
/* Parses `count` entries from the central directory's bytes. */
bool cfs_zip_parse_directory(const uint8_t *cd, size_t cd_len, uint64_t count, std::vector<CfsZipEntry> *out);
/* Both, on a file. False when the file cannot be read or is no well-formed zip. */
bool cfs_zip_list(const char *path, std::vector<CfsZipEntry> *out);
/* Sum of the declared sizes (saturating). */
uint64_t cfs_zip_total_size(const std::vector<CfsZipEntry> &entries);

#endif
