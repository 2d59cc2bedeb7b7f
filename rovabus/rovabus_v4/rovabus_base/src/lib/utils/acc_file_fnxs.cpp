#include "utils/acc_file_fnxs.h"

#include "utils/rbus_log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

t_acc_path_query_status query(const char *path, bool (*is_kind)(mode_t), t_acc_path_query_status other)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return PQS_NOT_FOUND;
    return is_kind(st.st_mode) ? PQS_YES : other;
}

bool is_dir(mode_t m) { return S_ISDIR(m); }
bool is_reg(mode_t m) { return S_ISREG(m); }
bool is_fifo(mode_t m) { return S_ISFIFO(m); }

/* mkdir that takes an existing folder as success. */
bool make_one(const char *path)
{
    if (mkdir(path, 0777) == 0)
        return true;
    struct stat st;
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* Creates each prefix of `folder` that ends before a "/"; then the whole path when
 * `whole` is set. */
bool make_parents(const char *folder, bool whole, const char **failed, std::string *component)
{
    std::string path(folder);
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] != '/' || path[i - 1] == '/')
            continue;
        *component = path.substr(0, i);
        if (!make_one(component->c_str()))
            return *failed = folder, false;
    }
    if (whole) {
        *component = path;
        if (!make_one(path.c_str()))
            return *failed = folder, false;
    }
    return true;
}

ssize_t read_all(int fd, char *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0)
            break;
        else if (errno != EINTR)
            return -1;
    }
    return static_cast<ssize_t>(got);
}

} // namespace

t_acc_path_query_status acc_is_a_folder(const char *path)
{
    return query(path, is_dir, PQS_NOT_A_FOLDER);
}

t_acc_path_query_status acc_is_a_file(const char *path)
{
    return query(path, is_reg, PQS_NOT_A_FILE);
}

t_acc_path_query_status acc_is_a_fifo(const char *path)
{
    return query(path, is_fifo, PQS_NOT_A_FIFO);
}

int32_t acc_get_file_size(const char *filepath)
{
    struct stat st;
    if (!filepath || stat(filepath, &st) != 0 || st.st_size > INT32_MAX)
        return -1;
    return static_cast<int32_t>(st.st_size);
}

bool acc_mkdir(const char *folder, bool create_parents_too)
{
    static const char fn[] = "acc_mkdir";
    if (!folder || !*folder)
        return false;
    switch (acc_is_a_folder(folder)) {
    case PQS_YES:
        return true;
    case PQS_NOT_A_FOLDER:
        rbus_log(g_rbus_log_cat_acc, LOG4C_PRIORITY_ERROR, "[%s] %s exists and is not a folder!", fn, folder);
        return false;
    default:
        break;
    }
    if (create_parents_too) {
        const char *failed = nullptr;
        std::string component;
        make_parents(folder, true, &failed, &component);
    } else {
        mkdir(folder, 0777);
    }
    if (acc_is_a_folder(folder) == PQS_YES)
        return true;
    rbus_log(g_rbus_log_cat_acc, LOG4C_PRIORITY_ERROR, "[%s] unable to create folder (%s)", fn, folder);
    return false;
}

bool rbus_create_folder(const char *folder, bool create_parents_too)
{
    if (!folder)
        return true;
    const char *failed = nullptr;
    std::string component;
    bool ok;
    if (create_parents_too) {
        ok = make_parents(folder, false, &failed, &component);
    } else {
        component = folder;
        ok = make_one(folder);
    }
    if (!ok)
        rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_ERROR,
                 "create_folder:debug> creation of folder component %s of %s failed", component.c_str(), folder);
    return ok;
}

char *acc_create_temp_file(const char *at_folder, char *filepath, size_t filepath_len)
{
    if (!at_folder || !filepath || filepath_len == 0)
        return nullptr;
    size_t flen = strlen(at_folder);
    const char *slash = flen > 0 && at_folder[flen - 1] == '/' ? "" : "/";
    int n = snprintf(filepath, filepath_len, "%s%s~tmpXXXXXX", at_folder, slash);
    if (n < 0 || static_cast<size_t>(n) >= filepath_len) {
        filepath[0] = '\0';
        return nullptr;
    }
    int fd = mkostemp(filepath, O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    close(fd);
    return filepath;
}

char *acc_norm_path(char *path)
{
    if (!path)
        return nullptr;
    char *out = path;
    for (const char *in = path; *in; in++) {
        if (*in == '/' && out > path && out[-1] == '/')
            continue;
        *out++ = *in;
    }
    *out = '\0';
    return path;
}

bool acc_is_dir_empty(const char *dirname)
{
    DIR *d = dirname ? opendir(dirname) : nullptr;
    if (!d)
        return false;
    bool empty = true;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

int acc_count_entries_in_dir(const char *dirname, int64_t *total_bytes)
{
    DIR *d = dirname ? opendir(dirname) : nullptr;
    if (!d)
        return -1;
    int count = 0;
    int64_t total = 0;
    while (struct dirent *e = readdir(d)) {
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
            count++;
            total += st.st_size;
        }
    }
    closedir(d);
    if (total_bytes)
        *total_bytes = total;
    return count;
}

char *acc_slurp_file(const char *filepath, size_t *len)
{
    if (len)
        *len = 0;
    int fd = filepath ? open(filepath, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return nullptr;
    struct stat st;
    char *buf = nullptr;
    if (fstat(fd, &st) == 0 && st.st_size >= 0) {
        size_t size = static_cast<size_t>(st.st_size);
        buf = static_cast<char *>(malloc(size ? size : 1));
        if (buf && read_all(fd, buf, size) != static_cast<ssize_t>(size)) {
            free(buf);
            buf = nullptr;
        } else if (buf && len) {
            *len = size;
        }
    }
    close(fd);
    return buf;
}

char *acc_slurp_file_in_buf(const char *filepath, int32_t *filesize)
{
    if (filesize)
        *filesize = 0;
    int32_t size = acc_get_file_size(filepath);
    if (size <= 0)
        return nullptr;
    int fd = open(filepath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(size)));
    int32_t got = 0;
    while (buf && got < size) {
        size_t piece = size - got < 1024 ? static_cast<size_t>(size - got) : 1024;
        ssize_t n = read_all(fd, buf + got, piece);
        if (n <= 0)
            break;
        got += static_cast<int32_t>(n);
    }
    close(fd);
    if (!buf || got != size) {
        free(buf);
        return nullptr;
    }
    if (filesize)
        *filesize = size;
    return buf;
}

bool acc_file_in_folder(const char *filepath, const char *folder)
{
    if (!filepath || !folder)
        return false;
    return strncmp(filepath, folder, strlen(folder)) == 0;
}

bool acc_dump_filepath(const char *filepath)
{
    FILE *in = filepath ? fopen(filepath, "rbe") : nullptr;
    if (!in)
        return false;
    char buf[4096];
    bool ok = true;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, n, stdout) != n) {
            ok = false;
            break;
        }
    if (ferror(in))
        ok = false;
    fclose(in);
    return fflush(stdout) == 0 && ok;
}

pid_t acc_get_process_pid(const char *process_name)
{
    if (!process_name || !*process_name)
        return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    char arg0[] = "pidof", arg1[] = "-s";
    char *argv[] = {arg0, arg1, const_cast<char *>(process_name), nullptr};
    pid_t child;
    int rc = posix_spawnp(&child, "pidof", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char out[64] = {0};
    ssize_t n = read_all(fds[0], out, sizeof out - 1);
    close(fds[0]);
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int pid;
    if (n <= 0 || sscanf(out, "%d", &pid) != 1 || pid <= 0)
        return -1;
    return pid;
}

bool acc_log_process_fds(pid_t pid)
{
    static const char fn[] = "acc_log_process_fds";
    char dir[64];
    snprintf(dir, sizeof dir, "/proc/%u/fd", static_cast<unsigned>(pid));
    DIR *d = opendir(dir);
    if (!d)
        return false;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string entry = std::string(dir) + "/" + e->d_name;
        char target[PATH_MAX];
        ssize_t n = readlink(entry.c_str(), target, sizeof target - 1);
        if (n < 0)
            continue;
        target[n] = '\0';
        rbus_log(g_rbus_log_cat_acc, LOG4C_PRIORITY_INFO, "[%s] %s -> %s", fn, entry.c_str(), target);
    }
    closedir(d);
    return true;
}
