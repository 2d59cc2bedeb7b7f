#include "uri_handlers/rbus_fs_safe_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> split_components(const std::string &rel)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        size_t end = slash == std::string::npos ? rel.size() : slash;
        if (end > start)
            out.push_back(rel.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return out;
}

bool bad_component(const std::string &c)
{
    return c == "." || c == "..";
}

int open_dir_at(int dfd, const char *name)
{
    int fd;
    do {
        fd = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

/* Walks every component but the last; returns the descriptor of the folder holding it. */
int walk_to_parent(const std::string &base, const std::vector<std::string> &comps, bool create_dirs)
{
    int dfd = open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return -1;
    for (size_t i = 0; i + 1 < comps.size(); i++) {
        if (bad_component(comps[i])) {
            close(dfd);
            errno = EACCES;
            return -1;
        }
        int nfd = open_dir_at(dfd, comps[i].c_str());
        if (nfd < 0 && errno == ENOENT && create_dirs) {
            if (mkdirat(dfd, comps[i].c_str(), 0777) != 0 && errno != EEXIST) {
                int e = errno;
                close(dfd);
                errno = e;
                return -1;
            }
            nfd = open_dir_at(dfd, comps[i].c_str());
        }
        int e = errno;
        close(dfd);
        if (nfd < 0) {
            errno = e;
            return -1;
        }
        dfd = nfd;
    }
    return dfd;
}

/* realpath of the longest existing prefix of `path`, with the rest appended as written. */
std::string canonical_prefix(std::string path)
{
    std::string rest;
    for (;;) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        if (path.empty())
            path = ".";
        char *r = realpath(path.c_str(), nullptr);
        if (r) {
            std::string out(r);
            free(r);
            if (!rest.empty()) {
                if (out.back() != '/')
                    out += '/';
                out += rest;
            }
            return out;
        }
        size_t slash = path.rfind('/');
        std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        rest = rest.empty() ? last : last + "/" + rest;
        if (slash == std::string::npos)
            path = ".";
        else if (slash == 0)
            path = "/";
        else
            path = path.substr(0, slash);
    }
}

} // namespace

int rbus_fs_open_below(const std::string &base, const std::string &rel, int flags, mode_t mode, bool create_dirs)
{
    std::vector<std::string> comps = split_components(rel);
    if (comps.empty() || ((flags & O_CREAT) && !rel.empty() && rel.back() == '/')) {
        errno = EISDIR;
        return -1;
    }
    if (bad_component(comps.back())) {
        errno = EACCES;
        return -1;
    }
    int dfd = walk_to_parent(base, comps, create_dirs);
    if (dfd < 0)
        return -1;
    int fd;
    do {
        fd = openat(dfd, comps.back().c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    int e = errno;
    close(dfd);
    errno = e;
    return fd;
}

int rbus_fs_remove_below(const std::string &base, const std::string &rel, bool folder_only)
{
    std::vector<std::string> comps = split_components(rel);
    if (comps.empty()) {
        errno = EBUSY;
        return -1;
    }
    if (bad_component(comps.back())) {
        errno = EACCES;
        return -1;
    }
    int dfd = walk_to_parent(base, comps, false);
    if (dfd < 0)
        return -1;
    const char *name = comps.back().c_str();
    int ret;
    if (folder_only) {
        ret = unlinkat(dfd, name, AT_REMOVEDIR);
    } else {
        ret = unlinkat(dfd, name, 0);
        if (ret != 0 && (errno == EISDIR || errno == EPERM)) {
            int unlink_errno = errno;
            struct stat st;
            if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                ret = unlinkat(dfd, name, AT_REMOVEDIR);
            else
                errno = unlink_errno;
        }
    }
    int e = errno;
    close(dfd);
    errno = e;
    return ret;
}

bool rbus_fs_stays_within(const std::string &base, const std::string &path)
{
    std::string parent = path;
    size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : parent.substr(0, slash));
    std::string cbase = canonical_prefix(base);
    std::string cparent = canonical_prefix(parent);
    if (cbase == "/")
        return true;
    return cparent == cbase || cparent.compare(0, cbase.size() + 1, cbase + "/") == 0;
}
