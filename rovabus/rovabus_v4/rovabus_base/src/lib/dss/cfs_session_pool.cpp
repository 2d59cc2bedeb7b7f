#include "dss/cfs_session_pool.h"

#include "dss/cfs_session.h"
#include "utils/acc_file_fnxs.h"
#include "utils/rbus_assert.h"
#include "utils/rbus_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

#define LOG_CFS(prio, ...) rbus_log(g_rbus_log_cat_cfs, LOG4C_PRIORITY_##prio, __VA_ARGS__)

long now_secs()
{
    return static_cast<long>(time(nullptr));
}

[[noreturn]] void stop(const char *what)
{
    rbus_assert_fail(what, __FILE__, __LINE__, "cfs session pool");
}

/* Texts of a record read from the file are used as C strings: make sure they end. */
void terminate_texts(t_cfs_session_context *sc)
{
    sc->dest_path[sizeof sc->dest_path - 1] = '\0';
    sc->temp_assemble_path[sizeof sc->temp_assemble_path - 1] = '\0';
    sc->md5sum[sizeof sc->md5sum - 1] = '\0';
    sc->session_name[sizeof sc->session_name - 1] = '\0';
}

bool is_regular(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> folder_entries(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (struct dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    }
    closedir(dir);
    return names;
}

/* Markers of taken pieces in the session's hold folder. */
int count_processed_segments(const char *session_name)
{
    std::string hold = cfs_get_session_hold_folder(session_name);
    int count = 0;
    for (const std::string &name : folder_entries(hold)) {
        if (cfs_ends_with(name.c_str(), ".segment_processed") && is_regular(hold + "/" + name))
            count++;
    }
    return count;
}

void validate_session_contexts(void)
{
    t_cfs_context &c = g_cfs_ctx;
    for (int i = 0; i < c.num_total_sessions; i++) {
        t_cfs_session_context *sc = &c.session_arr[i];
        if (!sc->in_use)
            continue;
        int counted = count_processed_segments(sc->session_name);
        if (counted != sc->curr_num_files) {
            LOG_CFS(WARN,
                    "Mismatch in current number of files:%d and segment processed files:%d for session %s. Making "
                    "amends!",
                    sc->curr_num_files, counted, sc->session_name);
            sc->curr_num_files = counted;
        }
    }
}

void enlarge_pool(void)
{
    static const char fn[] = "enlarge_pool";
    t_cfs_context &c = g_cfs_ctx;
    cfs_clear_session_hash();
    int old_count = c.num_total_sessions;
    int new_count = old_count + c.alloc_quanta;
    int relocated = 0;
    t_mmapA_status status = MMAPA_OK;
    c.mmapA_obj = mmapA_realloc(c.mmapA_obj, new_count, &relocated, &status);
    if (!c.mmapA_obj || status != MMAPA_OK) {
        LOG_CFS(ERROR, "[%s]:SCP:mmapA_realloc failed,status=%d,n_old=%d,n_new=%d", fn, status, old_count, new_count);
        stop("mmapA_realloc");
    }
    int count = 0;
    void *base = mmapA_get_ptr(c.mmapA_obj, nullptr, &count, &status);
    if (!base || status != MMAPA_OK) {
        LOG_CFS(ERROR, "[%s]:SCP:mmapA_get_ptr failed,status=%d", fn, status);
        stop("mmapA_get_ptr");
    }
    c.session_arr = static_cast<t_cfs_session_context *>(base);
    c.num_total_sessions = count;
    c.curr_alloc_index = old_count;
    memset(&c.session_arr[old_count], 0, static_cast<size_t>(count - old_count) * sizeof(t_cfs_session_context));
    rehash_session_contexts();
}

t_cfs_session_context *give_me_an_unused_session(void)
{
    t_cfs_context &c = g_cfs_ctx;
    for (int n = 0; n < c.num_total_sessions; n++) {
        int i = (c.curr_alloc_index + n) % c.num_total_sessions;
        if (!c.session_arr[i].in_use) {
            c.curr_alloc_index = (i + 1) % c.num_total_sessions;
            return &c.session_arr[i];
        }
    }
    return nullptr;
}

} // namespace

void cfs_init_session_context_allocator(void)
{
    static const char fn[] = "cfs_init_session_context_allocator";
    t_cfs_context &c = g_cfs_ctx;
    RBUS_ASSERT(!c.session_arr && !c.mmapA_obj);
    t_mmapA_status status = MMAPA_OK;
    int count = 0;
    if (acc_get_file_size(c.cfg_session_on_disk) != 0) {
        c.mmapA_obj = mmapA_load(c.cfg_session_on_disk, sizeof(t_cfs_session_context), &count, &status);
        if (!c.mmapA_obj) {
            LOG_CFS(ERROR, "[%s]:SCP:mmapA_load failed,status=%d,n_new=%d", fn, status, count);
            stop("mmapA_load");
        }
        rbus_cfs_dump_tracker_msg("CFSALDCM I %ld %d", now_secs(), count);
    } else {
        c.mmapA_obj = mmapA_alloc(c.cfg_session_on_disk, sizeof(t_cfs_session_context), c.alloc_quanta, &status);
        if (!c.mmapA_obj) {
            LOG_CFS(ERROR, "[%s]:SCP:mmapA_alloc failed,status=%d,n_new=%d", fn, status, c.alloc_quanta);
            stop("mmapA_alloc");
        }
        rbus_cfs_dump_tracker_msg("CFSAALCM I %ld %d", now_secs(), c.alloc_quanta);
    }
    void *base = mmapA_get_ptr(c.mmapA_obj, nullptr, &count, &status);
    if (!base || status != MMAPA_OK) {
        LOG_CFS(ERROR, "[%s]:SCP:mmapA_get_ptr failed,status=%d", fn, status);
        stop("mmapA_get_ptr");
    }
    c.session_arr = static_cast<t_cfs_session_context *>(base);
    c.num_total_sessions = count;
    c.num_active_sessions = 0;
    for (int i = 0; i < count; i++) {
        if (c.session_arr[i].in_use)
            c.num_active_sessions++;
    }
    c.curr_alloc_index = 0;
    rehash_session_contexts();
    validate_session_contexts();
    rbus_cfs_dump_tracker_msg("CFSABGNS I %ld %d", now_secs(), c.num_active_sessions);
}

void cfs_uninit_session_context_allocator(void)
{
    t_cfs_context &c = g_cfs_ctx;
    RBUS_ASSERT(c.session_arr && c.mmapA_obj);
    rbus_cfs_dump_tracker_msg("CFSAENDS I %ld %d", now_secs(), c.num_active_sessions);
    t_mmapA_status status = MMAPA_OK;
    mmapA_release(c.mmapA_obj, &status);
    RBUS_ASSERT_MSG(status == MMAPA_OK, "mmapA_release");
    c.mmapA_obj = nullptr;
    c.session_arr = nullptr;
}

void rehash_session_contexts(void)
{
    t_cfs_context &c = g_cfs_ctx;
    for (int i = 0; i < c.num_total_sessions; i++) {
        t_cfs_session_context *sc = &c.session_arr[i];
        if (!sc->in_use)
            continue;
        terminate_texts(sc);
        cfs_session_index_add(sc);
    }
    cfs_session_index_sort();
}

t_cfs_session_context *cfs_alloc_session_context(void)
{
    t_cfs_context &c = g_cfs_ctx;
    if (c.num_active_sessions == c.num_total_sessions)
        enlarge_pool();
    c.num_active_sessions += 1;
    t_cfs_session_context *sc = give_me_an_unused_session();
    if (!sc)
        stop("no free session record");
    sc->in_use = 1;
    rbus_cfs_dump_tracker_msg("CFSASNAL D %ld %d", now_secs(), c.num_active_sessions);
    return sc;
}

void cfs_release_session_context(t_cfs_session_context *sc)
{
    memset(sc, 0, sizeof *sc);
    g_cfs_ctx.num_active_sessions -= 1;
    cfs_flush_session_context(sc);
    rbus_cfs_dump_tracker_msg("CFSASNFR D %ld %d", now_secs(), g_cfs_ctx.num_active_sessions);
}

void cfs_flush_session_context(t_cfs_session_context *sc)
{
    t_cfs_context &c = g_cfs_ctx;
    long index = static_cast<long>(sc - c.session_arr);
    if (index < 0 || index >= c.num_total_sessions)
        return;
    t_mmapA_status status = MMAPA_OK;
    mmapA_flush(c.mmapA_obj, static_cast<int>(index), 0, &status);
    RBUS_ASSERT_MSG(status == MMAPA_OK, "mmapA_flush");
}

void cfs_flush_all_session_contexts(void)
{
    t_mmapA_status status = MMAPA_OK;
    mmapA_flush(g_cfs_ctx.mmapA_obj, -1, 0, &status);
    RBUS_ASSERT_MSG(status == MMAPA_OK, "mmapA_flush");
}

void cfs_handle_dangling_sessions(void)
{
    t_cfs_context &c = g_cfs_ctx;
    rbus_cfs_dump_tracker_msg("CFSNDGHB I %ld", now_secs());
    std::string root = c.cfg_cfs_root_folder;
    const char *prefix = c.cfg_session_prefix ? c.cfg_session_prefix : "";
    size_t prefix_len = strlen(prefix);
    for (const std::string &name : folder_entries(root)) {
        /* The hold folders live in <root>/hold: it is never a session folder, whatever the
         * prefix. */
        if (name == "hold" || name.compare(0, prefix_len, prefix) != 0)
            continue;
        std::string session_folder = root + "/" + name;
        if (!is_folder(session_folder))
            continue;
        for (const std::string &rev : folder_entries(session_folder)) {
            if (atoi(rev.c_str()) == 0)
                continue;
            std::string rev_folder = session_folder + "/" + rev;
            if (!is_folder(rev_folder))
                continue;
            for (const std::string &entry : folder_entries(rev_folder)) {
                std::string path = rev_folder + "/" + entry;
                if (is_regular(path))
                    cfs_process_incoming_path(path.c_str(), 0);
            }
        }
        if (name.size() <= CFS_SESSION_NAME_MAX_LEN && get_session_context(name.c_str(), 0))
            continue;
        rbus_cfs_dump_tracker_msg("CFSNRMDR I %ld %s", now_secs(), name.c_str());
        if (!perform_rm_rf_on_hold_folder(name.c_str()) || !perform_rm_rf_on_incoming_session_folder(name.c_str()))
            stop("session folders cannot be removed");
    }
    cfs_delete_stale_sessions();
    rbus_cfs_dump_tracker_msg("CFSNDGHE I %ld", now_secs());
}
