/* The file side of asrund: caches of the playlist (sch) and as-run (ver) ad lines, matching
 * of played ads, closing of ended windows and appending to the as-run file.
 *
 * The as-run file is the station's record of what aired: a line counts as reported only
 * once it has been handed to the file, and every append is bounded by the caches. */
#include "asrund.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "tvo_log.h"

#define FILE_LOG(prio, ...) TVO_LOG(ASRUND_FILE_CATEGORY, prio, __VA_ARGS__)
#define OPS_LOG(prio, ...) TVO_LOG(ASRUND_OPS_CATEGORY, prio, __VA_ARGS__)

namespace {

const char kNop[] = "NOP\r\n";
const char kEol[] = "\r\n";

/* Reads at most `max` bytes, up to and including a line feed. False at the end of the file. */
bool read_piece(FILE *fp, char *buf, size_t max, size_t *len)
{
    size_t n = 0;
    int c;
    while (n < max && (c = getc(fp)) != EOF) {
        buf[n++] = (char)c;
        if (c == '\n')
            break;
    }
    *len = n;
    return n > 0;
}

/* Length of the line without its line end. */
size_t content_len(const char *line, size_t len)
{
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        len--;
    return len;
}

bool is_ad_line(const asrund_settings *s, const char *line, size_t len)
{
    size_t w = (size_t)s->start_token_width;
    return len >= w && memcmp(line, s->start_token, w) == 0;
}

/* The text of one column: its width of characters from its offset, within the line and
 * cut at a NUL. */
std::string column(const char *line, size_t len, int offset, int width)
{
    size_t end = content_len(line, len);
    if (offset < 0 || width <= 0 || (size_t)offset >= end)
        return std::string();
    size_t n = (size_t)width;
    if (n > ASRUND_COLUMN_BUF - 1)
        n = ASRUND_COLUMN_BUF - 1;
    if ((size_t)offset + n > end)
        n = end - (size_t)offset;
    std::string text(line + offset, n);
    size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

void parse_entry(const asrund_settings *s, const char *line, size_t len, asrund_entry *e)
{
    *e = asrund_entry();
    e->status = atoi(column(line, len, s->adstatus_offset, s->adstatus_width).c_str());
    e->island_id = atoi(column(line, len, s->island_id_offset, s->island_id_width).c_str());
    e->ad_id = atoi(column(line, len, s->ad_id_offset, s->ad_id_width).c_str());
    e->winbegin = (long)(asrund_utils_convert_to_time(column(line, len, s->winbegin_offset, s->winbegin_width).c_str()) / 1000);
    e->winend = (long)(asrund_utils_convert_to_time(column(line, len, s->winend_offset, s->winend_width).c_str()) / 1000);
    e->airtime_ms = asrund_utils_convert_to_time(column(line, len, s->actairtime_offset, s->actairtime_width).c_str());
    e->duration_ms =
        asrund_utils_convert_to_time(column(line, len, s->actairduration_offset, s->actairduration_width).c_str());
}

/* Calls `take(line, len, is_ad)` for each line of a file, read in pieces of at most
 * max_line_width - 1 characters (each piece counts as a line), until it returns false. */
template <typename Take>
void for_each_line(const asrund_settings *s, FILE *fp, const char *which, Take take)
{
    size_t max = (size_t)s->max_line_width - 1;
    std::vector<char> piece(max + 1);
    bool at_line_start = true;
    size_t len;
    while (read_piece(fp, piece.data(), max, &len)) {
        bool starts_line = at_line_start;
        at_line_start = piece[len - 1] == '\n';
        /* The rest of an over-long line is never an ad line of its own. */
        bool is_ad = starts_line && is_ad_line(s, piece.data(), len);
        if (is_ad && !at_line_start) {
            int c = getc(fp);
            if (c != EOF) {
                ungetc(c, fp);
                FILE_LOG(LOG4C_PRIORITY_WARN, "%s ad line longer than %d characters is kept cut\n", which, (int)max);
            }
        }
        if (!take(piece.data(), len, is_ad))
            break;
    }
}

const char *line_of(const asrund_lines &l, const asrund_entry &e)
{
    return l.cache + e.line_pos;
}

int ver_write(asrund_settings *s, const char *data, size_t n)
{
    if (fwrite(data, 1, n, s->ver_fp) != n || fflush(s->ver_fp) != 0) {
        FILE_LOG(LOG4C_PRIORITY_ERROR, "ver file %s write error: %s\n", s->ver_file, strerror(errno));
        return -EIO;
    }
    return 0;
}

/* Prepares an append: positioned at the end, and a line left open by an earlier writer
 * is ended so that the next line stays a line of its own. */
void ver_begin_append(asrund_settings *s)
{
    fseek(s->ver_fp, 0, SEEK_END);
    if (s->ver_needs_eol && ver_write(s, kEol, sizeof kEol - 1) == 0)
        s->ver_needs_eol = false;
}

void write_nop(asrund_settings *s)
{
    if (!s->ver_fp)
        return;
    ver_begin_append(s);
    ver_write(s, kNop, sizeof kNop - 1);
}

void write_pl_updated_comment(asrund_settings *s)
{
    if (!s->ver_fp)
        return;
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    char line[96];
    int n = snprintf(line, sizeof line, "COM New playlist loaded at around %02d:%02d:%02d \r\n", lt.tm_hour, lt.tm_min,
                     lt.tm_sec);
    ver_begin_append(s);
    ver_write(s, line, (size_t)n);
}

bool same_ad(const asrund_entry &a, const asrund_entry &b)
{
    return a.winbegin == b.winbegin && a.winend == b.winend && a.island_id == b.island_id && a.ad_id == b.ad_id;
}

/* Remembers an ad line of the as-run file in the as-run cache and table, within their sizes.
 * The table only has to tell which playlist lines the file holds, so an ad already in it is
 * not stored again, and a full cache keeps the entry without its text. The file is the
 * record: a full table only stops the remembering. */
void remember_ver_line(asrund_settings *s, const asrund_entry &src, const char *text, size_t n)
{
    asrund_lines &v = s->ver;
    for (int i = 0; i < v.count; i++)
        if (same_ad(v.table[i], src))
            return;
    if (v.count >= v.max_entries) {
        if (!s->ver_full_logged)
            FILE_LOG(LOG4C_PRIORITY_ERROR, "Number of lines in ver crossed conf.max_lines\n");
        s->ver_full_logged = true;
        return;
    }
    asrund_entry &e = v.table[v.count++];
    e = src;
    e.has_line = v.write_pos + n <= v.cache_size;
    if (e.has_line) {
        memcpy(v.cache + v.write_pos, text, n);
        e.line_pos = v.write_pos;
        e.line_len = n;
        v.write_pos += n;
    } else {
        e.line_pos = 0;
        e.line_len = 0;
        if (!s->ver_full_logged)
            FILE_LOG(LOG4C_PRIORITY_ERROR, "VER file size crossed conf.max_file_size_bytes \n");
        s->ver_full_logged = true;
    }
}

void log_ops_line(const asrund_settings *s, int status, const char *line, size_t len)
{
    std::string name = column(line, len, s->adname_offset, s->adname_width);
    std::string island = column(line, len, s->island_id_offset, s->island_id_width);
    std::string ad = column(line, len, s->ad_id_offset, s->ad_id_width);
    std::string wb = column(line, len, s->winbegin_offset, s->winbegin_width);
    std::string we = column(line, len, s->winend_offset, s->winend_width);
    if (status == s->success_status)
        OPS_LOG(LOG4C_PRIORITY_INFO, "Ad %s Island Id %s Ad Id %s played in window %s-%s ", name.c_str(),
                island.c_str(), ad.c_str(), wb.c_str(), we.c_str());
    else if (status == s->abort_status)
        OPS_LOG(LOG4C_PRIORITY_ERROR, "Ad %s Island Id %s Ad Id %s aborted in window %s-%s ", name.c_str(),
                island.c_str(), ad.c_str(), wb.c_str(), we.c_str());
    else
        OPS_LOG(LOG4C_PRIORITY_ERROR, "Ad %s Island Id %s Ad Id %s not played in window %s-%s ", name.c_str(),
                island.c_str(), ad.c_str(), wb.c_str(), we.c_str());
}

/* Appends one ad line and its "NOP" line to the as-run file. Returns 0 once the line is in
 * the file; -2 while the file is not open, so that the line stays unreported and a later
 * pass writes it. */
int copy_ad_line(asrund_settings *s, const asrund_entry &e, const char *line, size_t len)
{
    if (!s->ver_fp)
        return -ENOENT;
    size_t limit = len < (size_t)s->max_line_width ? len : (size_t)s->max_line_width;
    const char *lf = static_cast<const char *>(memchr(line, '\n', limit));
    size_t n = lf ? (size_t)(lf - line) + 1 : limit;

    remember_ver_line(s, e, line, n);
    log_ops_line(s, e.status, line, n);

    ver_begin_append(s);
    ver_write(s, line, n);
    /* A line that ended without a line feed (the last line of a playlist, or one cut at
     * the line width) still goes into the record, ended like the daemon's own lines. */
    if (!lf) {
        if (n > 0 && line[n - 1] == '\r')
            ver_write(s, "\n", 1);
        else
            ver_write(s, kEol, sizeof kEol - 1);
    }
    ver_write(s, kNop, sizeof kNop - 1);
    return 0;
}

void process_entry(asrund_settings *s, int idx)
{
    asrund_entry &e = s->sch.table[idx];
    if (copy_ad_line(s, e, line_of(s->sch, e), e.line_len) == 0)
        e.reported = true;
}

/* Writes a column of `n` characters into a cached line, only within the line's text. */
void put_column(asrund_settings *s, asrund_entry &e, int offset, const char *text, size_t n, const char *what)
{
    if (n == 0)
        return;
    char *line = s->sch.cache + e.line_pos;
    size_t end = content_len(line, e.line_len);
    if (offset < 0 || (size_t)offset + n > end) {
        FILE_LOG(LOG4C_PRIORITY_ERROR, "sch line too short for the %s column (%d + %d > %d); column left as it is\n",
                 what, offset, (int)n, (int)end);
        return;
    }
    memcpy(line + offset, text, n);
}

int search_and_update_entry(asrund_settings *s, const asrund_adplayed_cmd &c)
{
    for (int i = s->first_unexpired; i < s->sch.count; i++) {
        asrund_entry &e = s->sch.table[i];
        if (e.winbegin != c.winbegin || e.island_id != c.island_id || e.ad_id != c.ad_id)
            continue;
        e.duration_ms = c.duration_ms;
        e.airtime_ms = c.airtime_ms;
        e.status = c.status;
        char t[ASRUND_TIME_TEXT_LEN + 1];
        asrund_utils_format_duration(c.duration_ms, t);
        put_column(s, e, s->actairduration_offset, t, ASRUND_TIME_TEXT_LEN, "actairduration");
        asrund_utils_format_duration(c.airtime_ms, t);
        put_column(s, e, s->actairtime_offset, t, ASRUND_TIME_TEXT_LEN, "actairtime");
        std::string st = asrund_utils_format_status(c.status, s->adstatus_width);
        put_column(s, e, s->adstatus_offset, st.data(), st.size(), "adstatus");
        return i;
    }
    return -1;
}

/* Marks the playlist entries whose lines the as-run file already holds. */
void mark_reported_from_ver(asrund_settings *s)
{
    int search = 0;
    for (int i = 0; i < s->ver.count; i++) {
        const asrund_entry &v = s->ver.table[i];
        if (i == 0 || v.winbegin != s->ver.table[i - 1].winbegin) {
            int at = -1;
            for (int j = search; j < s->sch.count && at < 0; j++)
                if (s->sch.table[j].winbegin == v.winbegin)
                    at = j;
            /* A line appended out of playlist order (a late record for another window)
             * lies behind the search: look there too rather than write it again. */
            for (int j = 0; j < search && at < 0; j++)
                if (s->sch.table[j].winbegin == v.winbegin)
                    at = j;
            if (at >= 0)
                search = at;
        }
        for (int j = search; j < s->sch.count && s->sch.table[j].winbegin == v.winbegin; j++) {
            asrund_entry &e = s->sch.table[j];
            if (e.winend == v.winend && e.island_id == v.island_id && e.ad_id == v.ad_id) {
                e.reported = true;
                break;
            }
        }
    }
}

/* Copies the playlist's lines before its first ad line into a new as-run file. */
void copy_header(asrund_settings *s)
{
    FILE *in = fopen(s->sch_file, "r");
    if (!in)
        return;
    size_t max = (size_t)s->max_line_width - 1;
    std::vector<char> piece(max + 1);
    bool at_line_start = true;
    size_t len;
    while (read_piece(in, piece.data(), max, &len)) {
        if (at_line_start && is_ad_line(s, piece.data(), len))
            break;
        at_line_start = piece[len - 1] == '\n';
        fseek(s->ver_fp, 0, SEEK_END);
        if (ver_write(s, piece.data(), len) == 0)
            s->ver_needs_eol = !at_line_start;
    }
    fclose(in);
}

/* The closing scan: `ended` tells whether an entry's window is over. */
template <typename Ended>
int close_windows(asrund_settings *s, Ended ended, bool by_begin, long limit)
{
    /* Without the as-run file nothing can be appended; the scan waits, so that no ended
     * line is passed over unwritten. */
    if (!s->ver_fp)
        return 0;
    long prev_end = 0;
    for (int i = s->first_unexpired; i < s->sch.count; i++) {
        asrund_entry &e = s->sch.table[i];
        bool appended = false;
        if (ended(e) && !e.reported) {
            if (e.winend != prev_end)
                write_nop(s);
            process_entry(s, i);
            appended = e.reported;
        }
        prev_end = e.winend;
        long key = by_begin ? e.winbegin : e.winend;
        if (!appended && !(key < limit)) {
            s->first_unexpired = i;
            break;
        }
    }
    return 0;
}

} // namespace

int process_all_expired_entries(asrund_settings *s)
{
    long tod = asrund_time_of_day(s);
    return close_windows(s, [tod](const asrund_entry &e) { return e.winend <= tod; }, false, tod);
}

int process_all_old_window_entries(asrund_settings *s, long winbegin)
{
    return close_windows(s, [winbegin](const asrund_entry &e) { return e.winbegin < winbegin; }, true, winbegin);
}

int open_and_cache_sch_file(asrund_settings *s)
{
    if (s->sch_fp) {
        fclose(s->sch_fp);
        s->sch_fp = nullptr;
    }
    s->sch_fp = fopen(s->sch_file, "r");
    if (!s->sch_fp) {
        FILE_LOG(LOG4C_PRIORITY_ERROR, "sch file %s not found \n", s->sch_file);
        return -ENOENT;
    }
    s->sch.count = 0;
    s->sch.write_pos = 0;
    s->first_unexpired = 0;
    asrund_lines &l = s->sch;
    /* Every line must fit beside the ad lines kept so far, header lines too (their room
     * is reused); the reading stops at the first that does not, or once the table is full. */
    for_each_line(s, s->sch_fp, "sch", [s, &l](const char *line, size_t len, bool is_ad) {
        if (l.write_pos + len > l.cache_size) {
            FILE_LOG(LOG4C_PRIORITY_ERROR, "SCH file size crossed conf.max_file_size_bytes \n");
            return false;
        }
        if (!is_ad)
            return true;
        memcpy(l.cache + l.write_pos, line, len);
        asrund_entry *e = &l.table[l.count++];
        parse_entry(s, line, len, e);
        e->line_pos = l.write_pos;
        e->line_len = len;
        e->has_line = true;
        l.write_pos += len;
        if (l.count >= l.max_entries) {
            FILE_LOG(LOG4C_PRIORITY_ERROR, "Number of lines in sch crossed conf.max_lines \n");
            return false;
        }
        return true;
    });
    return 0;
}

int open_and_cache_ver_file(asrund_settings *s)
{
    if (s->ver_fp) {
        fclose(s->ver_fp);
        s->ver_fp = nullptr;
    }
    s->ver_fp = fopen(s->ver_file, "a+");
    if (!s->ver_fp) {
        FILE_LOG(LOG4C_PRIORITY_ERROR, "ver file %s create/open error \n", s->ver_file);
        return -ENOENT;
    }
    s->ver.count = 0;
    s->ver.write_pos = 0;
    s->ver_full_logged = false;
    s->ver_needs_eol = false;
    rewind(s->ver_fp);
    /* Unlike the playlist, the record is read to its end: a line the table did not take
     * would be written again. A header line past the room is only reported. */
    for_each_line(s, s->ver_fp, "ver", [s](const char *line, size_t len, bool is_ad) {
        if (!is_ad) {
            if (s->ver.write_pos + len > s->ver.cache_size && !s->ver_full_logged) {
                FILE_LOG(LOG4C_PRIORITY_ERROR, "VER file size crossed conf.max_file_size_bytes \n");
                s->ver_full_logged = true;
            }
            return true;
        }
        asrund_entry e;
        parse_entry(s, line, len, &e);
        remember_ver_line(s, e, line, len);
        return true;
    });

    fseek(s->ver_fp, 0, SEEK_END);
    long size = ftell(s->ver_fp);
    if (size == 0) {
        /* A text record, not a program. */
        fchmod(fileno(s->ver_fp), 0644);
        copy_header(s);
    } else if (size > 0) {
        fseek(s->ver_fp, -1, SEEK_END);
        s->ver_needs_eol = getc(s->ver_fp) != '\n';
    }
    FILE_LOG(LOG4C_PRIORITY_DEBUG, "ver file read %d lines \n", s->ver.count);
    /* A playlist loaded before the as-run file was open has not yet seen its lines. */
    mark_reported_from_ver(s);
    return 0;
}

int check_and_update_sch_file(asrund_settings *s, int *changed)
{
    *changed = 0;
    struct stat st;
    if (stat(s->sch_file, &st) != 0) {
        FILE_LOG(LOG4C_PRIORITY_ERROR, "SCH file missing %s\n", s->sch_file);
        return -ENOENT;
    }
    FILE_LOG(LOG4C_PRIORITY_DEBUG, "checking time stamp for %s %d %d \n", s->sch_file, (int)st.st_mtime,
             (int)s->sch_mtime);
    if (st.st_mtime == s->sch_mtime)
        return 0;
    struct tm lt;
    localtime_r(&st.st_mtime, &lt);
    OPS_LOG(LOG4C_PRIORITY_INFO, "Loading playlist file %s updated at %04d/%02d/%02d %02d:%02d:%02d\n", s->sch_file,
            lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    s->sch_mtime = st.st_mtime;
    int r = open_and_cache_sch_file(s);
    if (r < 0)
        return r;
    mark_reported_from_ver(s);
    *changed = 1;
    return 0;
}

void asrund_close_files(asrund_settings *s)
{
    if (s->sch_fp)
        fclose(s->sch_fp);
    if (s->ver_fp)
        fclose(s->ver_fp);
    s->sch_fp = nullptr;
    s->ver_fp = nullptr;
}

int asrund_process_adplayed(asrund_settings *s)
{
    int r = asrund_init_adplayed_cmd(s);
    if (r < 0) {
        TVO_LOG(ASRUND_MAIN_CATEGORY, LOG4C_PRIORITY_ERROR, "Error parsing adplayed command \n");
        s->adplayed = asrund_adplayed_cmd();
        return r;
    }
    const asrund_adplayed_cmd c = s->adplayed;
    /* The as-run file is opened by a "winbegin", a time-out pass or "quit" only; while it
     * is not open, a played ad waits in the cache and a later closing pass writes it. */

    int found = -1;
    bool found_after = false;
    if (c.winbegin == s->cur_winbegin) {
        if (c.winbegin != s->prev_adplayed_winbegin) {
            s->prev_adplayed_winbegin = c.winbegin;
            process_all_old_window_entries(s, c.winbegin);
        }
        found = search_and_update_entry(s, c);
        asrund_entry kept;
        std::string kept_line;
        if (found >= 0) {
            kept = s->sch.table[found];
            const char *line = line_of(s->sch, kept);
            size_t limit = kept.line_len < (size_t)s->max_line_width ? kept.line_len : (size_t)s->max_line_width;
            const char *lf = static_cast<const char *>(memchr(line, '\n', limit));
            kept_line.assign(line, lf ? (size_t)(lf - line) + 1 : limit);
        }
        int changed = 0;
        r = check_and_update_sch_file(s, &changed);
        if (r < 0) {
            s->adplayed = asrund_adplayed_cmd();
            return r;
        }
        if (changed) {
            int again = search_and_update_entry(s, c);
            if (again >= 0) {
                found_after = true;
                write_pl_updated_comment(s);
                process_entry(s, again);
            } else if (found >= 0) {
                found_after = true;
                copy_ad_line(s, kept, kept_line.data(), kept_line.size());
                write_pl_updated_comment(s);
            }
        } else if (found >= 0) {
            found_after = true;
            process_entry(s, found);
        }
    } else {
        s->prev_adplayed_winbegin = c.winbegin;
        found = search_and_update_entry(s, c);
        if (found >= 0) {
            found_after = true;
            process_entry(s, found);
        }
    }
    if (!found_after)
        FILE_LOG(LOG4C_PRIORITY_ERROR,
                 "Could not find ad in sch file: Island Id %s Ad Id %s Played Time %s Duration %s Status %s\n",
                 c.island_id_txt.c_str(), c.ad_id_txt.c_str(), c.airtime_txt.c_str(), c.duration_txt.c_str(),
                 c.status_txt.c_str());
    s->adplayed = asrund_adplayed_cmd();
    return 0;
}

int asrund_process_winbegin(asrund_settings *s)
{
    FILE_LOG(LOG4C_PRIORITY_DEBUG, "processing winbegin \n");
    int r = asrund_init_winbegin_cmd(s);
    if (r < 0) {
        TVO_LOG(ASRUND_MAIN_CATEGORY, LOG4C_PRIORITY_ERROR, "Error parsing winbegin command \n");
        s->winbegin_cmd = asrund_window_cmd();
        return r;
    }
    s->cur_winbegin = s->winbegin_cmd.winbegin;
    s->cur_winend = s->winbegin_cmd.winend;
    if (!s->ver_fp) {
        FILE_LOG(LOG4C_PRIORITY_DEBUG, "opening cache and ver file \n");
        open_and_cache_ver_file(s);
    }
    if (!s->sch_fp) {
        int changed = 0;
        check_and_update_sch_file(s, &changed);
    }
    asrund_set_time_out(s, s->winclose_timeout);
    FILE_LOG(LOG4C_PRIORITY_DEBUG, "sch update done  \n");
    s->winbegin_cmd = asrund_window_cmd();
    return 0;
}

int asrund_process_winend(asrund_settings *s)
{
    asrund_set_time_out(s, s->winclose_timeout);
    return 0;
}

int asrund_process_timeout(asrund_settings *s)
{
    asrund_set_time_out(s, ASRUND_DAY_SECONDS);
    FILE_LOG(LOG4C_PRIORITY_DEBUG, "processing time out *** \n");
    if (!s->ver_fp) {
        int r = open_and_cache_ver_file(s);
        if (r < 0) {
            FILE_LOG(LOG4C_PRIORITY_ERROR, "Error %d in opening ver file %s \n", r, s->ver_file);
            asrund_close_files(s);
        }
    }
    process_all_expired_entries(s);
    int changed = 0;
    int r = check_and_update_sch_file(s, &changed);
    if (r == 0 && changed)
        write_pl_updated_comment(s);
    if (r < 0 && r != -ENOENT) {
        FILE_LOG(LOG4C_PRIORITY_ERROR, "Error %d in reading sch file %s \n", r, s->sch_file);
        return r;
    }
    return 0;
}

int asrund_process_quit(asrund_settings *s)
{
    if (s->sch_fp && s->ver_fp)
        process_all_expired_entries(s);
    if (!s->ver_fp) {
        int r = open_and_cache_ver_file(s);
        if (r < 0) {
            FILE_LOG(LOG4C_PRIORITY_ERROR, "Error %d in opening ver file %s \n", r, s->ver_file);
            asrund_close_files(s);
        }
    }
    int changed = 0;
    int r = check_and_update_sch_file(s, &changed);
    if (r == 0 || r == -ENOENT) {
        FILE_LOG(LOG4C_PRIORITY_DEBUG, "sch updated %d \n", changed);
        if (changed)
            write_pl_updated_comment(s);
        process_all_expired_entries(s);
        asrund_close_files(s);
        return 0;
    }
    FILE_LOG(LOG4C_PRIORITY_ERROR, "Error %d in reading sch file %s \n", r, s->sch_file);
    return r;
}
