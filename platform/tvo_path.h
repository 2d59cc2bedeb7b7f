/* Path seam: every fixed system path goes through tvo_path().
 * With TVO_ROOT set in the environment an absolute path is placed under that folder
 * (the simulated board's root); unset, the path is returned unchanged. */
#ifndef TVO_PATH_H
#define TVO_PATH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the resolved path into buf (len bytes) and returns buf, or NULL when it does not fit. */
char *tvo_path_r(const char *path, char *buf, size_t len);

/* The root folder in force ("" when none). */
const char *tvo_path_root(void);

#ifdef __cplusplus
}

#include <string>

namespace tvo {
/* Resolved copy of a fixed system path. */
std::string path(const std::string &p);
/* Makes a folder and its parents (as given, not resolved), like mkdir -p. 0 or -errno. */
int make_dirs(const std::string &dir);
}
#endif

#endif
