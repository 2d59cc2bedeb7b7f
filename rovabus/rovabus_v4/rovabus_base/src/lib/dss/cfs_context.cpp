#include "dss/cfs_context.h"

#include "dss/cfs_session.h"
#include "utils/rbus_assert.h"
#include "utils/rbus_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <csignal>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

t_cfs_context g_cfs_ctx;

namespace {

char g_temp_buf[CFS_TEMP_BUF_LEN];
int g_temp_buf_allocated = 0;
char g_incoming_session_folder[CFS_PATH_LEN];
char g_session_hold_folder[CFS_PATH_LEN];
size_t cfs_root_folder_len = 0;

} // namespace

void rbus_cfs_dump_tracker_msg(const char *format, ...)
{
    RBUS_ASSERT(g_cfs_ctx.tracker_fp);
    va_list args;
    va_start(args, format);
    vsnprintf(g_cfs_ctx.tracker_buffer, sizeof g_cfs_ctx.tracker_buffer, format, args);
    va_end(args);
    fputs(g_cfs_ctx.tracker_buffer, g_cfs_ctx.tracker_fp);
    fputc('\n', g_cfs_ctx.tracker_fp);
    fflush(g_cfs_ctx.tracker_fp);
}

char *cfs_alloc_temp_buffer(size_t len)
{
    RBUS_ASSERT(g_temp_buf_allocated == 0);
    RBUS_ASSERT(len <= CFS_TEMP_BUF_LEN);
    g_temp_buf_allocated = 1;
    memset(g_temp_buf, 0, sizeof g_temp_buf);
    return g_temp_buf;
}

void cfs_release_temp_buffer(char *p)
{
    RBUS_ASSERT(p == g_temp_buf && g_temp_buf_allocated == 1);
    g_temp_buf_allocated = 0;
}

char *cfs_strdup_on_temp_buffer(const char *in)
{
    size_t len = strlen(in) + 1;
    char *p = cfs_alloc_temp_buffer(len);
    memcpy(p, in, len);
    return p;
}

void cfs_utilfnxs_init(void)
{
    cfs_root_folder_len = g_cfs_ctx.cfg_cfs_root_folder ? strlen(g_cfs_ctx.cfg_cfs_root_folder) : 0;
}

const char *cfs_get_incoming_session_folder(const char *session_name)
{
    snprintf(g_incoming_session_folder, sizeof g_incoming_session_folder, "%s/%s", g_cfs_ctx.cfg_cfs_root_folder,
             session_name);
    return g_incoming_session_folder;
}

const char *cfs_get_session_hold_folder(const char *session_name)
{
    snprintf(g_session_hold_folder, sizeof g_session_hold_folder, "%s/hold/%s", g_cfs_ctx.cfg_cfs_root_folder,
             session_name);
    return g_session_hold_folder;
}

bool cfs_is_incoming_session_folder_valid(const char *folder)
{
    const char *root = g_cfs_ctx.cfg_cfs_root_folder;
    if (!folder || !root || strncmp(folder, root, cfs_root_folder_len) != 0)
        return false;
    if (folder[cfs_root_folder_len] != '/')
        return false;
    return strchr(folder + cfs_root_folder_len + 1, '/') == nullptr;
}

bool cfs_ends_with(const char *str, const char *suffix)
{
    if (!str || !suffix)
        return false;
    size_t n = strlen(str), m = strlen(suffix);
    return m <= n && memcmp(str + n - m, suffix, m) == 0;
}

namespace {

std::vector<char *> nice_args(const char *nice_value, const char *const *argv)
{
    std::vector<char *> args;
    args.push_back(const_cast<char *>("nice"));
    args.push_back(const_cast<char *>("-n"));
    args.push_back(const_cast<char *>(nice_value ? nice_value : "0"));
    for (const char *const *a = argv; *a; a++)
        args.push_back(const_cast<char *>(*a));
    args.push_back(nullptr);
    return args;
}

int wait_tool(pid_t pid)
{
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

} // namespace

int cfs_run_tool(const char *nice_value, const char *const *argv)
{
    std::vector<char *> args = nice_args(nice_value, argv);
    pid_t pid;
    int rc = posix_spawnp(&pid, "nice", nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        rbus_log(g_rbus_log_cat_cfs, LOG4C_PRIORITY_ERROR, "[%s] cannot start %s: %s", "cfs_run_tool", argv[0],
                 strerror(rc));
        return -1;
    }
    return wait_tool(pid);
}

int cfs_run_tool_bounded(const char *nice_value, const char *const *argv, uint64_t max_file_bytes)
{
    std::vector<char *> args = nice_args(nice_value, argv);
    pid_t pid = fork();
    if (pid < 0) {
        rbus_log(g_rbus_log_cat_cfs, LOG4C_PRIORITY_ERROR, "[%s] cannot start %s: %s", "cfs_run_tool", argv[0],
                 strerror(errno));
        return -1;
    }
    if (pid == 0) {
        /* A write past the bound fails (EFBIG) instead of ending the tool with a core file. */
        struct rlimit fsize;
        if (getrlimit(RLIMIT_FSIZE, &fsize) != 0)
            _exit(127);
        if (fsize.rlim_max == RLIM_INFINITY || static_cast<rlim_t>(max_file_bytes) < fsize.rlim_max)
            fsize.rlim_max = static_cast<rlim_t>(max_file_bytes);
        fsize.rlim_cur = fsize.rlim_max;
        struct rlimit core = {0, 0};
        signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &fsize) != 0 || setrlimit(RLIMIT_CORE, &core) != 0)
            _exit(127);
        execvp("nice", args.data());
        _exit(127);
    }
    return wait_tool(pid);
}

void cfs_release_incoming_path_refs(void)
{
    g_cfs_ctx.incoming_path = nullptr;
    g_cfs_ctx.copy_of_incoming_path[0] = '\0';
    g_cfs_ctx.incoming_session_folder[0] = '\0';
    g_cfs_ctx.bare_base_name = nullptr;
    g_cfs_ctx.rev_number = nullptr;
    g_cfs_ctx.rev = 0;
    g_cfs_ctx.session_name = nullptr;
}

void cfs_process_incoming_path(const char *incoming_path, int b_delete_stale_sessions)
{
    if (!cfs_parse_incoming_path(incoming_path))
        return;
    cfs_process_zip(b_delete_stale_sessions);
    cfs_release_incoming_path_refs();
}

void cfs_cancel_incoming_path(const char *incoming_path, int b_delete_stale_sessions)
{
    if (!cfs_parse_incoming_path(incoming_path))
        return;
    cfs_cancel_zip(b_delete_stale_sessions);
    cfs_release_incoming_path_refs();
}
