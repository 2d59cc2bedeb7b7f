#include "tvo_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

extern "C" const char *tvo_path_root(void)
{
    const char *root = std::getenv("TVO_ROOT");
    return root ? root : "";
}

/* Length of the root without trailing slashes, so "/tmp/x/" and "/tmp/x" agree. */
static size_t root_len(const char *root)
{
    size_t n = std::strlen(root);
    while (n > 0 && root[n - 1] == '/')
        n--;
    return n;
}

extern "C" char *tvo_path_r(const char *path, char *buf, size_t len)
{
    if (!path || !buf || len == 0)
        return nullptr;
    const char *root = tvo_path_root();
    size_t rl = root_len(root);
    size_t pl = std::strlen(path);
    bool reroot = rl > 0 && path[0] == '/' &&
                  /* already under the root: leave it, so resolving twice is harmless */
                  !(std::strncmp(path, root, rl) == 0 && (path[rl] == '/' || path[rl] == '\0'));
    size_t need = (reroot ? rl : 0) + pl + 1;
    if (need > len)
        return nullptr;
    if (reroot) {
        std::memcpy(buf, root, rl);
        std::memcpy(buf + rl, path, pl + 1);
    } else {
        std::memmove(buf, path, pl + 1);
    }
    return buf;
}

namespace tvo {
std::string path(const std::string &p)
{
    const char *root = tvo_path_root();
    size_t rl = root_len(root);
    if (rl == 0 || p.empty() || p[0] != '/')
        return p;
    if (p.compare(0, rl, root, rl) == 0 && (p.size() == rl || p[rl] == '/'))
        return p;
    return std::string(root, rl) + p;
}

int make_dirs(const std::string &dir)
{
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        std::string cur = dir.substr(0, pos);
        if (cur.empty())
            continue;
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            return -errno;
    }
    return 0;
}
}
