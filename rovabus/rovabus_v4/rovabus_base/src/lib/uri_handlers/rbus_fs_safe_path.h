/* File access below a mapped folder that cannot be led outside it: the path below the folder
 * is walked one component at a time with openat and O_NOFOLLOW, so a symbolic link planted
 * inside the folder is refused instead of followed. The folder itself is configuration and
 * is opened as it is. */
#ifndef RBUS_FS_SAFE_PATH_H
#define RBUS_FS_SAFE_PATH_H

#include <stdbool.h>
#include <string>
#include <sys/types.h>

/* Opens `rel` (components separated by "/", no "." or "..") below `base` with `flags`
 * (O_CLOEXEC and O_NOFOLLOW added) and `mode`. With create_dirs, missing folders on the way
 * are made (mode 0777 before the umask). Returns the descriptor, or -1 with errno set
 * (ELOOP or ENOTDIR for a symbolic link on the way). A `rel` ending in "/" cannot be created
 * as a file (EISDIR). */
int rbus_fs_open_below(const std::string &base, const std::string &rel, int flags, mode_t mode, bool create_dirs);

/* Removes `rel` below `base`: a file, or an empty folder (only a folder with folder_only).
 * The last component is removed itself, never what a link points to. 0, or -1 with errno. */
int rbus_fs_remove_below(const std::string &base, const std::string &rel, bool folder_only);

/* True when the canonical form of the folder holding `path` (symbolic links resolved as far
 * as the path exists) lies inside the canonical form of `base`. */
bool rbus_fs_stays_within(const std::string &base, const std::string &path);

#endif
