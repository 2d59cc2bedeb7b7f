/* The session index hashes with the bus library's 32-bit FNV-1; an index that cannot get
 * memory ends the process at once with status 255. */
#define HASH_FUNCTION(keyptr, keylen, hashv) (hashv) = namevalue_fnv1_hash((keyptr), (keylen))
#define uthash_fatal(msg) exit(255)

#include "dss/cfs_session.h"

#include "dss/cfs_session_pool.h"
#include "dss/cfs_zip_listing.h"
#include "utils/acc_file_fnxs.h"
#include "utils/namevalue.h"
#include "utils/rbus_assert.h"
#include "utils/rbus_log.h"
#include "utils/rbus_strfnxs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const int CFS_META_FIELDS = 7;
const long CFS_META_MAX_SIZE = 1018;
const size_t CFS_FIELD_LIMIT = 248;
const size_t CFS_COPY_BLOCK = 65536;

#define LOG_CFS(prio, ...) rbus_log(g_rbus_log_cat_cfs, LOG4C_PRIORITY_##prio, __VA_ARGS__)

long now_secs()
{
    return static_cast<long>(time(nullptr));
}

/* now >= deadline + xfer_delay, without overflowing 32 bits. */
bool is_past(long now, int32_t deadline)
{
    return static_cast<int64_t>(now) >= static_cast<int64_t>(deadline) + g_cfs_ctx.xfer_delay;
}

int32_t to_int32(long v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

void copy_field(char *field, size_t field_len, const std::string &text)
{
    size_t n = std::min(text.size(), field_len - 1);
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

bool refuse_path()
{
    cfs_release_incoming_path_refs();
    return false;
}

/* The file name at the end of dest_path ("" before the first metadata). */
const char *file_name_of(const t_cfs_session_context *sc)
{
    size_t len = strnlen(sc->dest_path, sizeof sc->dest_path);
    size_t name_len = sc->filename_length > 0 ? static_cast<size_t>(sc->filename_length) : 0;
    if (name_len > len)
        return sc->dest_path;
    return sc->dest_path + (len - name_len);
}

[[noreturn]] void internal_error(const char *what, const char *path)
{
    LOG_CFS(FATAL, "[%s] internal error: %s (%s), errno=%d", "cfs", what, path ? path : "", errno);
    rbus_assert_fail(what, __FILE__, __LINE__, "cfs internal error");
}

/* Appends "<session>,<now>,<dest_path>\n" to an outcome file and synchronises it. */
void append_outcome_line(const char *outcome_path, const t_cfs_session_context *sc, long now)
{
    int fd = open(outcome_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        internal_error("outcome file cannot be opened", outcome_path);
    char line[CFS_SESSION_NAME_FIELD_LEN + CFS_SESSION_TEXT_FIELD_LEN + 32];
    int n = snprintf(line, sizeof line, "%s,%ld,%s\n", sc->session_name, now, sc->dest_path);
    if (n < 0 || write(fd, line, static_cast<size_t>(n)) != n)
        LOG_CFS(ERROR, "[%s] write to %s failed, errno=%d", "append_outcome_line", outcome_path, errno);
    fsync(fd);
    close(fd);
}

/* The outcome of a complete file: placed (over line) or failed (fail line). */
void record_outcome(t_cfs_session_context *sc, bool placed, int32_t deadline)
{
    long now = now_secs();
    if (placed) {
        append_outcome_line(g_cfs_ctx.cfg_over_path, sc, now);
        LOG_CFS(INFO, "File processing success: File %s Session %s Segments:%d Carousal:%d", file_name_of(sc),
                sc->session_name, sc->reqd_num_files, sc->latest_rev);
        rbus_flush_directory(sc->dest_path);
    } else {
        append_outcome_line(g_cfs_ctx.cfg_fail_path, sc, now);
        LOG_CFS(ERROR, "File processing failure: File %s Session %s Segments:%d Carousal:%d", file_name_of(sc),
                sc->session_name, sc->reqd_num_files, sc->latest_rev);
    }
    sc->dest_path_created = 1;
    rbus_cfs_dump_tracker_msg("CFSNDTCR I %ld %ld %s %s", now, static_cast<long>(deadline), sc->session_name,
                              sc->dest_path);
}

/* First symbolic link below `folder` (its path relative to the folder), or "" when none.
 * Links are never followed: folders are opened with O_NOFOLLOW and entries examined with
 * fstatat(AT_SYMLINK_NOFOLLOW). */
std::string find_link(int dirfd, const std::string &rel, int depth)
{
    DIR *dir = fdopendir(dirfd);
    if (!dir) {
        close(dirfd);
        return "";
    }
    std::string found;
    while (struct dirent *e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        struct stat st;
        if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        std::string path = rel.empty() ? e->d_name : rel + "/" + e->d_name;
        if (S_ISLNK(st.st_mode)) {
            found = path;
            break;
        }
        if (S_ISDIR(st.st_mode) && depth < 32) {
            int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                found = find_link(sub, path, depth + 1);
                if (!found.empty())
                    break;
            }
        }
    }
    closedir(dir);
    return found;
}

std::string link_in_folder(const std::string &folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "";
    return find_link(fd, "", 0);
}

/* Unpacks the zip (or, with `only`, the one entry of that name) into the hold folder; no file
 * unzip writes grows past `max_file_bytes`. */
int perform_unzip(const std::string &hold, const char *zip_path, const std::string *only, uint64_t max_file_bytes)
{
    std::string pattern;
    if (only) {
        /* unzip takes the name as a pattern: its wildcard characters are escaped */
        for (char ch : *only) {
            if (ch == '\\' || ch == '*' || ch == '?' || ch == '[' || ch == ']')
                pattern += '\\';
            pattern += ch;
        }
    }
    const char *argv[] = {"unzip", "-o", "-qq", "-d", hold.c_str(), zip_path, only ? pattern.c_str() : nullptr, nullptr};
    return cfs_run_tool_bounded(g_cfs_ctx.cfg_unzip_nice_value, argv, max_file_bytes);
}

/* Bytes that may still be written in the folder; the most there is when it cannot be told. */
uint64_t free_space(const std::string &folder)
{
    struct statvfs vfs;
    if (statvfs(folder.c_str(), &vfs) != 0)
        return UINT64_MAX;
    uint64_t frsize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    uint64_t blocks = vfs.f_bavail;
    return frsize && blocks > UINT64_MAX / frsize ? UINT64_MAX : blocks * frsize;
}

/* The checked fields of a metadata line. */
struct SegmentMeta {
    std::string file_name, dest_folder, md5, index, count;
    int32_t file_size, num_files, offset;
};

bool read_metadata(const std::string &meta_path, const std::string &hold, SegmentMeta *m)
{
    static const char fn[] = "extract_metadata";
    const char *session = g_cfs_ctx.session_name;
    struct stat st;
    if (lstat(meta_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,fopen=%s failed", fn, session, meta_path.c_str());
        return false;
    }
    if (st.st_size == 0) {
        LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,meta_path=%s is empty!", fn, session, meta_path.c_str());
        return false;
    }
    if (st.st_size > CFS_META_MAX_SIZE) {
        LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,meta_path=%s is too long (%ld bytes, at most %ld)", fn, session,
                meta_path.c_str(), static_cast<long>(st.st_size), CFS_META_MAX_SIZE);
        return false;
    }
    size_t size = static_cast<size_t>(st.st_size);
    char *buf = cfs_alloc_temp_buffer(size + 6);
    int fd = open(meta_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    bool ok = false;
    do {
        if (!fp) {
            if (fd >= 0)
                close(fd);
            LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,fopen=%s failed", fn, session, meta_path.c_str());
            break;
        }
        if (!fgets(buf, static_cast<int>(size + 6), fp)) {
            LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,fgets=%s failed", fn, session, meta_path.c_str());
            break;
        }
        char *f[CFS_META_FIELDS] = {};
        int n = rbus_get_fields(buf, " ", f, CFS_META_FIELDS);
        if (n < CFS_META_FIELDS) {
            LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,meta_path=%s is bad,req_fields=%d,actual_fields=%d", fn, session,
                    meta_path.c_str(), CFS_META_FIELDS, n);
            break;
        }
        const char *file_name = f[0], *dest_folder = f[2], *md5 = f[6];
        if (!*file_name || strchr(file_name, '/') || !strcmp(file_name, ".") || !strcmp(file_name, "..")) {
            LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,meta_path=%s file name (%s) is not a plain name", fn, session,
                    meta_path.c_str(), file_name);
            break;
        }
        if (strlen(dest_folder) + strlen(file_name) > CFS_FIELD_LIMIT || strlen(md5) > CFS_FIELD_LIMIT ||
            hold.size() + strlen(file_name) > CFS_FIELD_LIMIT) {
            LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,meta_path=%s has a field over %zu characters", fn, session,
                    meta_path.c_str(), CFS_FIELD_LIMIT);
            break;
        }
        m->file_name = file_name;
        m->dest_folder = dest_folder;
        m->md5 = md5;
        m->index = f[3];
        m->count = f[4];
        m->file_size = to_int32(strtol(f[1], nullptr, 10));
        m->num_files = to_int32(strtol(f[4], nullptr, 10));
        m->offset = to_int32(strtol(f[5], nullptr, 10));
        ok = true;
    } while (false);
    cfs_release_temp_buffer(buf);
    if (fp)
        fclose(fp);
    return ok;
}

/* Takes the metadata into the session record (the limits checked keep every text within its
 * field). */
void apply_metadata(t_cfs_session_context *sc, const SegmentMeta &m, const std::string &hold)
{
    copy_field(sc->dest_path, sizeof sc->dest_path, m.dest_folder + "/" + m.file_name);
    copy_field(sc->md5sum, sizeof sc->md5sum, m.md5);
    copy_field(sc->temp_assemble_path, sizeof sc->temp_assemble_path, hold + "/" + m.file_name);
    sc->dest_path_size = m.file_size;
    sc->reqd_num_files = m.num_files;
    sc->dest_file_offset = m.offset;
    sc->filename_length = static_cast<int32_t>(m.file_name.size());
    sc->latest_rev = g_cfs_ctx.rev;
}

void log_progress(const t_cfs_session_context *sc, const SegmentMeta &m)
{
    const char *session = g_cfs_ctx.session_name;
    LOG_CFS(INFO, "File receive progress: %s segment: %d of %s via carousal: %s total: %d session: %s",
            m.file_name.c_str(), to_int32(strtol(m.index.c_str(), nullptr, 10)) + 1, m.count.c_str(),
            g_cfs_ctx.rev_number, sc->curr_num_files, session);
    if (sc->curr_num_files == sc->reqd_num_files)
        LOG_CFS(INFO, "File receive completed: %s segments: %s via carousal: %s session: %s", m.file_name.c_str(),
                m.count.c_str(), g_cfs_ctx.rev_number, session);
}

void perform_check_md5sum(t_cfs_session_context *sc, const std::string &hold, int32_t deadline)
{
    std::string list = hold + "/checksum.md5";
    /* A fresh list (never a link): the check must see exactly this one line. */
    int fd = open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        internal_error("checksum list cannot be opened", list.c_str());
    dprintf(fd, "%s  %s\n", sc->md5sum, sc->temp_assemble_path);
    fsync(fd);
    close(fd);

    bool passed = false;
    if (is_file_present(sc, sc->temp_assemble_path)) {
        const char *argv[] = {"md5sum", "-c", list.c_str(), nullptr};
        passed = cfs_run_tool(g_cfs_ctx.cfg_md5sum_nice_value, argv) == 0;
    }
    unlink(list.c_str());
    rbus_cfs_dump_tracker_msg("CFSNMD5C I %ld %ld %s %d", now_secs(), static_cast<long>(deadline), sc->session_name,
                              passed ? 1 : 0);

    bool placed = false;
    if (passed) {
        placed = rename(sc->temp_assemble_path, sc->dest_path) == 0;
        if (!placed) {
            std::string folder(sc->dest_path);
            size_t slash = folder.rfind('/');
            folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
            acc_mkdir(folder.c_str(), true);
            placed = rename(sc->temp_assemble_path, sc->dest_path) == 0;
            if (!placed)
                LOG_CFS(ERROR, "Unable to create file %s for session %s", sc->dest_path, sc->session_name);
        }
    }
    record_outcome(sc, placed, deadline);
}

/* The session's outcome is a failure, recorded now; the hold folder goes with what it held. */
void fail_session(t_cfs_session_context *sc, int32_t deadline)
{
    record_outcome(sc, false, deadline);
    cfs_flush_session_context(sc);
    delete_partial_session_context(sc, 1);
}

/* unzip restores symbolic links: one in the hold folder could make any later step read or
 * write through it to a file anywhere. Such a session is failed, and the link goes with the
 * hold folder. True when it was. */
bool failed_on_link(t_cfs_session_context *sc, const std::string &hold, const char *zip_path, int32_t deadline)
{
    std::string link = link_in_folder(hold);
    if (link.empty())
        return false;
    LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,zip=%s unpacked a symbolic link (%s): session failed", "cfs_process_zip",
            g_cfs_ctx.session_name, zip_path, link.c_str());
    fail_session(sc, deadline);
    return true;
}

void unpack_failed(const t_cfs_session_context *sc, const char *zip_path, int32_t deadline, const std::string &meta,
                   const std::string &piece)
{
    t_cfs_context &c = g_cfs_ctx;
    LOG_CFS(WARN,
            "Unzip failed for file %s curr_time=%ld,deadline=%ld,session_name=%s,rev=%s,file=%s.zip,curr=%d,"
            "total=%d",
            zip_path, now_secs(), static_cast<long>(deadline), c.session_name, c.rev_number, c.bare_base_name,
            sc->curr_num_files, sc->reqd_num_files);
    rbus_cfs_dump_tracker_msg("CFSNUZFL D %ld %ld %s %s %s %d %d", now_secs(), static_cast<long>(deadline),
                              c.session_name, c.rev_number, c.bare_base_name, sc->curr_num_files, sc->reqd_num_files);
    unlink(meta.c_str());
    unlink(piece.c_str());
}

/* Unpacks one segment and takes its piece into the temporary file.
 *
 * A segment may only unpack to what its metadata declares: the file's size for everything but
 * the metadata itself, and no more than the hold folder has room for. The zip's own directory
 * tells the sizes before anything is written; the metadata is unpacked alone first; then the
 * rest, with no file allowed to grow past the declared size, since a zip's sizes can lie. A
 * segment over these bounds fails its session (fail line, hold folder removed). A zip whose
 * directory cannot be read, or that lacks the piece or its metadata, is an unpack failure, as
 * unzip would make it: the carousel may bring it again. A zip that holds a symbolic link fails
 * its session before anything is unpacked (and one found after unpacking does too). */
void take_segment(t_cfs_session_context *sc, const char *zip_path, int32_t deadline)
{
    static const char fn[] = "cfs_process_zip";
    t_cfs_context &c = g_cfs_ctx;
    std::string hold = cfs_get_session_hold_folder(c.session_name);
    std::string piece = hold + "/" + c.bare_base_name;
    std::string meta = piece + ".meta";
    std::string marker = piece + ".segment_processed";
    const std::string piece_name = c.bare_base_name, meta_name = piece_name + ".meta";

    std::vector<CfsZipEntry> entries;
    const CfsZipEntry *meta_entry = nullptr, *link = nullptr;
    bool has_piece = false;
    if (cfs_zip_list(zip_path, &entries)) {
        for (const CfsZipEntry &e : entries) {
            if (!meta_entry && e.name == meta_name)
                meta_entry = &e;
            has_piece |= e.name == piece_name;
            if (!link && e.link)
                link = &e;
        }
    }
    if (link) {
        LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,zip=%s holds a symbolic link (%s): session failed", fn,
                c.session_name, zip_path, link->name.c_str());
        fail_session(sc, deadline);
        return;
    }
    if (!meta_entry || !has_piece) {
        unpack_failed(sc, zip_path, deadline, meta, piece);
        return;
    }
    uint64_t total = cfs_zip_total_size(entries), room = free_space(hold);
    if (total > room) {
        LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,zip=%s unpacks to %llu bytes, more than the %llu bytes free in %s: "
                       "session failed",
                fn, c.session_name, zip_path, static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(room), hold.c_str());
        fail_session(sc, deadline);
        return;
    }
    if (meta_entry->size > static_cast<uint64_t>(CFS_META_MAX_SIZE)) {
        LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,meta_path=%s is too long (%llu bytes, at most %ld)",
                "extract_metadata", c.session_name, meta.c_str(), static_cast<unsigned long long>(meta_entry->size),
                CFS_META_MAX_SIZE);
        return;
    }
    const uint64_t meta_size = meta_entry->size;

    /* the metadata alone, to learn what the rest may hold */
    int status = perform_unzip(hold, zip_path, &meta_name, CFS_META_MAX_SIZE + 1);
    rbus_flush_directory(meta.c_str());
    if (failed_on_link(sc, hold, zip_path, deadline))
        return;
    if (status != 0 || !is_file_present(sc, meta.c_str())) {
        unpack_failed(sc, zip_path, deadline, meta, piece);
        return;
    }
    SegmentMeta m;
    if (!read_metadata(meta, hold, &m)) {
        unlink(meta.c_str());
        return;
    }
    const uint64_t declared = m.file_size > 0 ? static_cast<uint64_t>(m.file_size) : 0;
    if (total - meta_size > declared) {
        LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,zip=%s unpacks to %llu bytes besides its metadata, more than the "
                       "file size %llu it declares: session failed",
                fn, c.session_name, zip_path, static_cast<unsigned long long>(total - meta_size),
                static_cast<unsigned long long>(declared));
        apply_metadata(sc, m, hold);
        fail_session(sc, deadline);
        return;
    }

    /* then everything, no file growing past the declared size (one byte more tells it tried) */
    uint64_t bound = std::max<uint64_t>(declared, CFS_META_MAX_SIZE) + 1;
    status = perform_unzip(hold, zip_path, nullptr, std::min(bound, room));
    rbus_flush_directory(meta.c_str());
    if (failed_on_link(sc, hold, zip_path, deadline))
        return;
    struct stat pst;
    if (lstat(piece.c_str(), &pst) == 0 && S_ISREG(pst.st_mode) && static_cast<uint64_t>(pst.st_size) > declared) {
        LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,zip=%s unpacked its piece past the file size %llu it declares: "
                       "session failed",
                fn, c.session_name, zip_path, static_cast<unsigned long long>(declared));
        apply_metadata(sc, m, hold);
        fail_session(sc, deadline);
        return;
    }
    if (status != 0 || !is_file_present(sc, meta.c_str()) || !is_file_present(sc, piece.c_str())) {
        unpack_failed(sc, zip_path, deadline, meta, piece);
        return;
    }

    sc->curr_num_files += 1;
    bool had_no_metadata = sc->dest_path[0] == '\0';
    apply_metadata(sc, m, hold);
    log_progress(sc, m);
    if (had_no_metadata)
        rbus_cfs_dump_tracker_msg("CFSNMETA D %ld %ld %s %d %ld %s", now_secs(), static_cast<long>(deadline),
                                  c.session_name, sc->reqd_num_files, static_cast<long>(sc->dest_path_size),
                                  sc->dest_path);
    rbus_cfs_dump_tracker_msg("CFSNUNZP D %ld %ld %s %s %s %d %d", now_secs(), static_cast<long>(deadline),
                              c.session_name, c.rev_number, c.bare_base_name, sc->curr_num_files, sc->reqd_num_files);

    if (sc->curr_num_files == 1 && !rbus_create_file_of_size(sc->temp_assemble_path, sc->dest_path_size))
        LOG_CFS(ERROR, "Temp file creation failure: File %s Session %s Segments:%d Carousal:%d",
                sc->temp_assemble_path, c.session_name, sc->reqd_num_files, sc->latest_rev);
    if (!rbus_add_segment_to_file(piece.c_str(), sc->temp_assemble_path, sc->dest_file_offset, 1))
        LOG_CFS(ERROR, "Segment addition to temp file failure: Segment: %s Offset: %d File %s Session %s Segments:%d "
                       "Carousal:%d",
                piece.c_str(), sc->dest_file_offset, sc->temp_assemble_path, c.session_name, sc->reqd_num_files,
                sc->latest_rev);
    unlink(meta.c_str());
    unlink(piece.c_str());

    if (sc->curr_num_files == sc->reqd_num_files)
        perform_check_md5sum(sc, hold, deadline);

    cfs_flush_session_context(sc);
    rbus_create_file_of_size(marker.c_str(), 0);
    if (sc->dest_path_created)
        delete_partial_session_context(sc, 1);
}

t_cfs_session_node *find_node(const char *session_name)
{
    t_cfs_session_node *node = nullptr;
    size_t len = strlen(session_name);
    HASH_FIND(hh, g_cfs_ctx.session_hash, session_name, len, node);
    return node;
}

int deadline_comparator(t_cfs_session_node *a, t_cfs_session_node *b)
{
    int64_t d = static_cast<int64_t>(a->sc->deadline) - b->sc->deadline;
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

} // namespace

bool cfs_parse_incoming_path(const char *incoming_path)
{
    static const char fn[] = "cfs_parse_incoming_path";
    t_cfs_context &c = g_cfs_ctx;
    cfs_release_incoming_path_refs();
    if (!incoming_path)
        return false;
    const char *dot = strrchr(incoming_path, '.');
    if (!dot || strcmp(dot, ".zip") != 0) {
        LOG_CFS(WARN, "Ignoring (%s) which is not a .zip file", incoming_path);
        return refuse_path();
    }
    if (strlen(incoming_path) >= 510) {
        LOG_CFS(WARN, "[%s]:PR: ignoring path=%s of %zu characters (at most 509)", fn, incoming_path,
                strlen(incoming_path));
        return refuse_path();
    }
    c.incoming_path = incoming_path;
    char *copy = c.copy_of_incoming_path;
    snprintf(copy, sizeof c.copy_of_incoming_path, "%s", incoming_path);

    char *slash = strrchr(copy, '/');
    if (!slash) {
        LOG_CFS(WARN, "[%s]:PR: path=%s has no revision", fn, incoming_path);
        return refuse_path();
    }
    if (slash == copy) {
        LOG_CFS(WARN, "[%s]:PR: path=%s has null revision", fn, incoming_path);
        return refuse_path();
    }
    *slash = '\0';
    char *name = slash + 1;
    *strrchr(name, '.') = '\0'; /* the ".zip" found above */
    if (!*name) {
        LOG_CFS(WARN, "[%s]:PR: ignoring path=%s whose segment has no name", fn, incoming_path);
        return refuse_path();
    }
    c.bare_base_name = name;

    slash = strrchr(copy, '/');
    if (!slash) {
        LOG_CFS(WARN, "[%s]:PR: path=%s has no session", fn, incoming_path);
        return refuse_path();
    }
    if (slash == copy) {
        LOG_CFS(WARN, "[%s]:PR: path=%s has null session", fn, incoming_path);
        return refuse_path();
    }
    *slash = '\0';
    char *rev = slash + 1;
    char *end = nullptr;
    long rev_value = strtol(rev, &end, 10);
    if (end == rev) {
        LOG_CFS(WARN, "[%s]:PR: ignoring path=%s,parent_of=%s has NO revision number", fn, incoming_path, name);
        return refuse_path();
    }
    c.rev_number = rev;
    c.rev = to_int32(rev_value);

    slash = strrchr(copy, '/');
    if (!slash) {
        LOG_CFS(WARN, "[%s]:PR: ignoring path=%s whose session does not have a parent", fn, incoming_path);
        return refuse_path();
    }
    snprintf(c.incoming_session_folder, sizeof c.incoming_session_folder, "%s", copy);
    *slash = '\0';
    char *session = slash + 1;
    if (strlen(session) > CFS_SESSION_NAME_MAX_LEN) {
        LOG_CFS(WARN, "[%s]:PR: ignoring path=%s whose session name is longer than %d characters", fn, incoming_path,
                CFS_SESSION_NAME_MAX_LEN);
        return refuse_path();
    }
    c.session_name = session;
    return true;
}

int32_t get_session_deadline(const char *session_name)
{
    char *copy = cfs_strdup_on_temp_buffer(session_name);
    int32_t deadline = 0;
    const char *d = strstr(copy, "-d-");
    const char *p = strstr(copy, "-p-");
    const char *num = d ? d + 3 : nullptr;
    char *end = nullptr;
    long v = 0;
    if (num) {
        errno = 0;
        v = strtol(num, &end, 10);
    }
    if (!d || !p || end == num) {
        LOG_CFS(ERROR, "[%s]:PZ: session_name=%s,deadine_str=%s parsing error", "get_session_deadline", session_name,
                num ? num : "");
    } else {
        deadline = to_int32(v);
    }
    cfs_release_temp_buffer(copy);
    return deadline;
}

void cfs_process_zip(int b_delete_stale_sessions)
{
    static const char fn[] = "cfs_process_zip";
    t_cfs_context &c = g_cfs_ctx;
    if (!cfs_is_incoming_session_folder_valid(c.incoming_session_folder)) {
        LOG_CFS(WARN, "[%s]:PZ: ignoring path=%s: session folder %s is not one level below %s", fn, c.incoming_path,
                c.incoming_session_folder, c.cfg_cfs_root_folder);
        return;
    }
    const char *zip_path = c.incoming_path;
    int32_t deadline = get_session_deadline(c.session_name);
    long now = now_secs();
    rbus_cfs_dump_tracker_msg("CFSNFLNT D %ld %ld %s %s %s", now, static_cast<long>(deadline), c.session_name,
                              c.rev_number, c.bare_base_name);

    if (deadline == 0 || is_past(now, deadline)) {
        rbus_cfs_dump_tracker_msg("CFSNIGLT E %ld %ld %s %d", now, static_cast<long>(deadline), c.session_name,
                                  c.xfer_delay);
        LOG_CFS(ERROR, "[%s] error=too late,path=%s,currtime=%ld,deadline=%ld,xfer_delay=%d", fn, zip_path, now,
                static_cast<long>(deadline), c.xfer_delay);
    } else {
        t_cfs_session_context *sc = get_session_context(c.session_name, 1);
        if (sc->dest_path_created) {
            rbus_cfs_dump_tracker_msg("CFSNIGFF D %ld %ld %s", now, static_cast<long>(deadline), c.session_name);
        } else {
            std::string marker =
                std::string(cfs_get_session_hold_folder(c.session_name)) + "/" + c.bare_base_name + ".segment_processed";
            if (!is_file_present(sc, marker.c_str()))
                take_segment(sc, zip_path, deadline);
        }
    }

    int err = 0;
    if (remove(zip_path) != 0) {
        err = errno;
        LOG_CFS(WARN, "[%s]:PZ: session_name=%s,op=remove %s failed,errno=%d", fn, c.session_name, zip_path, err);
    }
    rbus_cfs_dump_tracker_msg("CFSNFLRM D %ld %ld %s %s %s %d", now_secs(), static_cast<long>(deadline),
                              c.session_name, c.rev_number, c.bare_base_name, err);
    if (b_delete_stale_sessions)
        cfs_delete_stale_sessions();
}

void cfs_cancel_zip(int b_delete_stale_sessions)
{
    static const char fn[] = "cfs_cancel_zip";
    t_cfs_context &c = g_cfs_ctx;
    if (!cfs_is_incoming_session_folder_valid(c.incoming_session_folder)) {
        LOG_CFS(WARN, "[%s]:PZ: ignoring cancel of path=%s: session folder %s is not one level below %s", fn,
                c.incoming_path, c.incoming_session_folder, c.cfg_cfs_root_folder);
        return;
    }
    int32_t deadline = get_session_deadline(c.session_name);
    long now = now_secs();
    rbus_cfs_dump_tracker_msg("CFSNCNCL D %ld %ld %s", now, static_cast<long>(deadline), c.session_name);

    if (deadline != 0 && !is_past(now, deadline)) {
        t_cfs_session_context *sc = get_session_context(c.session_name, 1);
        append_outcome_line(c.cfg_cancel_path, sc, now);
        LOG_CFS(INFO, "File cancel success: File %s Session %s Segments:%d of %d processed. Carousal:%d",
                file_name_of(sc), sc->session_name, sc->curr_num_files, sc->reqd_num_files, sc->latest_rev);
        rbus_cfs_dump_tracker_msg("CFSNDLDN I %ld %ld %s", now, static_cast<long>(deadline), c.session_name);
        sc->dest_path_created = 0;
        std::string hold = cfs_get_session_hold_folder(c.session_name);
        std::string incoming = cfs_get_incoming_session_folder(c.session_name);
        delete_session_context(sc, 1);
        rbus_flush_directory(hold.c_str());
        rbus_flush_directory(incoming.c_str());
    } else {
        rbus_cfs_dump_tracker_msg("CFSNIGLT E %ld %ld %s %d", now, static_cast<long>(deadline), c.session_name,
                                  c.xfer_delay);
        LOG_CFS(ERROR, "[%s] error=too late,path=%s,currtime=%ld,deadline=%ld,xfer_delay=%d", fn, c.incoming_path, now,
                static_cast<long>(deadline), c.xfer_delay);
    }
    if (b_delete_stale_sessions)
        cfs_delete_stale_sessions();
}

void cfs_session_index_add(t_cfs_session_context *sc)
{
    t_cfs_session_node *node = static_cast<t_cfs_session_node *>(calloc(1, sizeof *node));
    if (!node)
        exit(255);
    node->sc = sc;
    size_t len = strlen(sc->session_name);
    HASH_ADD_KEYPTR(hh, g_cfs_ctx.session_hash, sc->session_name, len, node);
}

void cfs_session_index_sort(void)
{
    HASH_SRT(hh, g_cfs_ctx.session_hash, deadline_comparator);
}

t_cfs_session_context *get_session_context(const char *session_name, int create)
{
    if (t_cfs_session_node *node = find_node(session_name))
        return node->sc;
    if (!create)
        return nullptr;
    t_cfs_session_context *sc = cfs_alloc_session_context();
    snprintf(sc->session_name, sizeof sc->session_name, "%s", session_name);
    sc->deadline = get_session_deadline(session_name);
    const char *hold = cfs_get_session_hold_folder(session_name);
    if (!acc_mkdir(hold, true))
        internal_error("hold folder cannot be created", hold);
    cfs_session_index_add(sc);
    cfs_session_index_sort();
    rbus_cfs_dump_tracker_msg("CFSNBGNS D %ld %ld %s", now_secs(), static_cast<long>(sc->deadline), sc->session_name);
    return sc;
}

void delete_partial_session_context(t_cfs_session_context *sc, int remove_folders)
{
    if (remove_folders && !perform_rm_rf_on_hold_folder(sc->session_name))
        internal_error("hold folder cannot be removed", cfs_get_session_hold_folder(sc->session_name));
    sc->curr_num_files = 0;
}

void delete_session_context(t_cfs_session_context *sc, int remove_folders)
{
    if (t_cfs_session_node *node = find_node(sc->session_name)) {
        HASH_DELETE(hh, g_cfs_ctx.session_hash, node);
        free(node);
    }
    delete_partial_session_context(sc, remove_folders);
    if (remove_folders && !perform_rm_rf_on_incoming_session_folder(sc->session_name))
        internal_error("session folder cannot be removed", cfs_get_incoming_session_folder(sc->session_name));
    if (!sc->dest_path_created) {
        append_outcome_line(g_cfs_ctx.cfg_fail_path, sc, now_secs());
        if (sc->dest_path[0])
            LOG_CFS(ERROR, "File processing failure: File %s Session %s Segments:%d Carousal:%d", file_name_of(sc),
                    sc->session_name, sc->reqd_num_files, sc->latest_rev);
        else
            LOG_CFS(ERROR, "File processing failure: File %s Session %s Segments:%d Carousal:%d", "filename_unknown",
                    sc->session_name, -1, -1);
    }
    rbus_cfs_dump_tracker_msg("CFSNENDS D %ld %ld %s", now_secs(), static_cast<long>(sc->deadline), sc->session_name);
    cfs_release_session_context(sc);
}

void cfs_delete_stale_sessions(void)
{
    t_cfs_context &c = g_cfs_ctx;
    rbus_cfs_dump_tracker_msg("CFRMSSNB D %ld %d %d", now_secs(), c.num_active_sessions, c.num_total_sessions);
    while (t_cfs_session_node *first = c.session_hash) {
        if (!is_past(now_secs(), first->sc->deadline))
            break;
        delete_session_context(first->sc, 1);
    }
    rbus_cfs_dump_tracker_msg("CFRMSSNE D %ld %d %d", now_secs(), c.num_active_sessions, c.num_total_sessions);
}

void cfs_clear_session_hash(void)
{
    t_cfs_session_node *node, *tmp;
    HASH_ITER(hh, g_cfs_ctx.session_hash, node, tmp)
    {
        HASH_DELETE(hh, g_cfs_ctx.session_hash, node);
        free(node);
    }
    g_cfs_ctx.session_hash = nullptr;
}

void cfs_delete_all_sessions(void)
{
    while (t_cfs_session_node *first = g_cfs_ctx.session_hash)
        delete_session_context(first->sc, 1);
    cfs_clear_session_hash();
    cfs_flush_all_session_contexts();
}

bool perform_rm_rf_on_folder(const char *session_name, const char *folder)
{
    (void)session_name;
    const char *argv[] = {"rm", "-rf", "--", folder, nullptr};
    return cfs_run_tool(g_cfs_ctx.cfg_rm_nice_value, argv) == 0;
}

bool perform_rm_rf_on_hold_folder(const char *session_name)
{
    std::string folder = cfs_get_session_hold_folder(session_name);
    return perform_rm_rf_on_folder(session_name, folder.c_str());
}

bool perform_rm_rf_on_incoming_session_folder(const char *session_name)
{
    std::string folder = cfs_get_incoming_session_folder(session_name);
    return perform_rm_rf_on_folder(session_name, folder.c_str());
}

bool is_file_present(const t_cfs_session_context *sc, const char *path)
{
    (void)sc;
    struct stat st;
    return path && lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool rbus_add_segment_to_file(const char *inpath, const char *outpath, int32_t offset, int flush)
{
    int out = open(outpath, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0)
        return false;
    bool ok = lseek(out, offset, SEEK_SET) >= 0;
    int in = ok ? open(inpath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    ok = ok && in >= 0;
    if (ok) {
        static char block[CFS_COPY_BLOCK];
        for (;;) {
            ssize_t n = read(in, block, sizeof block);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            if (write(out, block, static_cast<size_t>(n)) != n) {
                ok = false;
                break;
            }
        }
    }
    if (flush)
        fsync(out);
    if (in >= 0)
        close(in);
    close(out);
    return ok;
}

bool rbus_create_file_of_size(const char *path, int32_t len)
{
    (void)len; /* the file grows as its pieces are written at their offsets */
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    fsync(fd);
    close(fd);
    rbus_flush_directory(path);
    return true;
}

void rbus_flush_directory(const char *path)
{
    if (!path)
        return;
    std::string folder(path);
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}
