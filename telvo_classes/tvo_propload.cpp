#include "tvo_propload.h"

#include "tvo_log.h"

#include <log4c.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* One reader serves both flavours: Fatal reports on standard output and aborts, Logged
 * (cueBroker) writes the same text to the assertion category and returns. Nothing is kept
 * outside a call, so several threads may read different files at once. */

namespace {

enum class Mode { Fatal, Logged };

constexpr size_t kBufSize = 8192;
/* Characters of one logical line before its final terminator; the buffer also needs room
 * for that terminator (stored as a line feed) and the NUL. */
constexpr size_t kMaxLine = kBufSize - 2;

const char kAssertCategory[] = "com.telvo.rova.assert.utils.PropertiesLoader";

inline bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\f'; }
inline bool is_eol(int c) { return c == '\n' || c == '\r'; }
inline bool is_sep(int c) { return c == ':' || c == '=' || is_blank(c); }

const char *source_name()
{
    const char *f = __FILE__;
    const char *slash = strrchr(f, '/');
    return slash ? slash + 1 : f;
}

/* strerror_r comes in a GNU (char *) and an XSI (int) flavour. */
inline const char *strerror_result(int rc, const char *buf) { return rc == 0 ? buf : nullptr; }
inline const char *strerror_result(const char *rc, const char *) { return rc; }

void emit(Mode mode, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Writes one report. In Fatal mode the process ends here, whether or not assertions are
 * compiled in: a broken configuration must never be run with. */
void emit(Mode mode, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (mode == Mode::Fatal) {
        vfprintf(stdout, fmt, ap);
        va_end(ap);
        /* abort() does not flush stdio: without this the report is lost on a pipe or file. */
        fflush(stdout);
        abort();
    }
    log4c_category_t *cat = tvo_log_category(kAssertCategory);
    if (log4c_category_is_priority_enabled(cat, LOG4C_PRIORITY_ERROR))
        log4c_category_vlog(cat, LOG4C_PRIORITY_ERROR, fmt, ap);
    va_end(ap);
}

int report_file_error(Mode mode, int line, const char *path, int err)
{
    char buf[256];
    char fallback[64];
    const char *text = strerror_result(strerror_r(err, buf, sizeof buf), buf);
    if (!text) {
        snprintf(fallback, sizeof fallback, "Could not translate the error : %d", err);
        text = fallback;
    }
    emit(mode, "Err:%s:%s:%d:Could not process properties file %s. The error was  %s", source_name(),
         "processProperties", line, path, text);
    errno = err;
    return -1;
}

enum class Read { Line, Skip, End, Error };

/* Consumes the rest of a line end: a second line feed or carriage return belongs to it,
 * anything else is put back by restoring the stream position. */
Read finish_line_end(FILE *fp, bool *eof_after, int *err)
{
    fpos_t pos;
    if (fgetpos(fp, &pos) != 0) {
        *err = errno;
        return Read::Error;
    }
    int c = getc(fp);
    if (c == EOF) {
        if (ferror(fp)) {
            *err = errno;
            return Read::Error;
        }
        *eof_after = true;
        return Read::Line;
    }
    if (!is_eol(c) && fsetpos(fp, &pos) != 0) {
        *err = errno;
        return Read::Error;
    }
    return Read::Line;
}

/* Reads one logical line into buf (NUL-terminated; a content line ends in a line feed).
 * Returns Line for a content line, Skip for a blank or comment line, End at the end of the
 * file. *eof_after tells that the file ended right after this line. */
Read read_logical_line(FILE *fp, char *buf, bool *eof_after, int *err)
{
    size_t n = 0;
    int c;
    *eof_after = false;

#define TVO_STORE(ch)                                                                              \
    do {                                                                                           \
        buf[n++] = (char)(ch);                                                                     \
        if (n > kMaxLine) {                                                                        \
            *err = ENOMEM;                                                                         \
            return Read::Error;                                                                    \
        }                                                                                          \
    } while (0)
#define TVO_READ_FAILED() (ferror(fp) ? (*err = errno, true) : false)

    while (is_blank(c = getc(fp)))
        TVO_STORE(c);

    if (c == EOF)
        return TVO_READ_FAILED() ? Read::Error : Read::End;

    if (is_eol(c)) {
        Read r = finish_line_end(fp, eof_after, err);
        return r == Read::Line ? Read::Skip : r;
    }

    if (c == '#' || c == '!') {
        /* Counted against the limit but not kept; backslashes mean nothing here. */
        for (;;) {
            if (++n > kMaxLine) {
                *err = ENOMEM;
                return Read::Error;
            }
            c = getc(fp);
            if (c == EOF) {
                if (TVO_READ_FAILED())
                    return Read::Error;
                *eof_after = true;
                return Read::Skip;
            }
            if (is_eol(c)) {
                Read r = finish_line_end(fp, eof_after, err);
                return r == Read::Line ? Read::Skip : r;
            }
        }
    }

    bool escaped = false;
    for (;;) {
        if (c == EOF) {
            if (TVO_READ_FAILED())
                return Read::Error;
            buf[n++] = '\n';
            *eof_after = true;
            break;
        }
        if (is_eol(c)) {
            if (!escaped) {
                buf[n++] = '\n';
                Read r = finish_line_end(fp, eof_after, err);
                if (r != Read::Line)
                    return r;
                break;
            }
            /* Continuation: the backslash stays, followed by one line feed. */
            TVO_STORE('\n');
            escaped = false;
            int d = getc(fp);
            if (d == EOF) {
                if (TVO_READ_FAILED())
                    return Read::Error;
                buf[n++] = '\n';
                *eof_after = true;
                break;
            }
            if (!is_eol(d))
                ungetc(d, fp);
            c = getc(fp);
            continue;
        }
        TVO_STORE(c);
        escaped = c == '\\' ? !escaped : false;
        c = getc(fp);
    }
    buf[n] = '\0';
    return Read::Line;
#undef TVO_STORE
#undef TVO_READ_FAILED
}

enum class Raw { Next, Stop, VisitorFailed, NulFirst, NulJoin };

/* Turns one content line into a key and a value and hands them to the visitor. */
Raw process_raw_line(char *line, void *context, tvo_prop_visitor visitor, int *err)
{
    char *p = line;
    while (is_blank((unsigned char)*p))
        p++;
    if (*p == '\0')
        return Raw::NulFirst;

    /* Join continuation lines in place. The escape state follows the reading step, so a
     * line ending in an even number of backslashes ends there, as it did when read. */
    char *src = p;
    char *dst = p;
    bool escaped = false;
    for (;;) {
        char c = *src;
        if (is_eol((unsigned char)c))
            break;
        if (c == '\0')
            return Raw::NulJoin;
        if (c == '\\' && !escaped && is_eol((unsigned char)src[1])) {
            src += 2;
            while (is_blank((unsigned char)*src))
                src++;
            c = *src;
            if (c == '\0')
                return Raw::NulJoin;
            /* Copied as it stands, never taken as the start of a further continuation. */
            *dst++ = *src++;
            escaped = c == '\\';
            continue;
        }
        escaped = c == '\\' ? !escaped : false;
        *dst++ = *src++;
    }
    *dst = '\0';

    char *sep = p;
    while (*sep) {
        if (*sep == '\\' && is_sep((unsigned char)sep[1])) {
            sep += 2;
            continue;
        }
        if (is_sep((unsigned char)*sep))
            break;
        sep++;
    }
    if (*sep == '\0' || sep == p)
        return Raw::Next;

    char *value = sep + 1;
    *sep = '\0';
    char *r = p;
    char *w = p;
    while (*r) {
        if (*r == '\\' && is_sep((unsigned char)r[1]))
            r++;
        *w++ = *r++;
    }
    *w = '\0';

    while (is_blank((unsigned char)*value))
        value++;
    if (*value == ':' || *value == '=') {
        value++;
        while (is_blank((unsigned char)*value))
            value++;
    }

    int rc = visitor(context, p, value);
    if (rc > 0)
        return Raw::Next;
    if (rc == 0)
        return Raw::Stop;
    *err = errno;
    return Raw::VisitorFailed;
}

int read_properties(Mode mode, const char *path, void *context, tvo_prop_visitor visitor)
{
    FILE *fp = fopen(path, "r");
    if (!fp)
        return report_file_error(mode, __LINE__, path, ENOENT);

    char iobuf[kBufSize];
    char line[kBufSize];
    setvbuf(fp, iobuf, _IOLBF, sizeof iobuf);

    for (;;) {
        bool eof_after = false;
        int err = 0;
        Read r = read_logical_line(fp, line, &eof_after, &err);
        if (r == Read::End)
            return fclose(fp);
        if (r == Read::Error) {
            fclose(fp);
            return report_file_error(mode, __LINE__, path, err);
        }
        if (r == Read::Line) {
            switch (process_raw_line(line, context, visitor, &err)) {
            case Raw::Next:
                break;
            case Raw::Stop:
                return fclose(fp);
            case Raw::VisitorFailed:
                fclose(fp);
                return report_file_error(mode, __LINE__, path, err);
            case Raw::NulFirst:
                if (mode == Mode::Fatal)
                    fclose(fp);
                emit(mode, "Err:%s:%s:%d:Expect all lines to terminate with a line feed", source_name(),
                     "processRawLine", __LINE__);
                break; /* Logged: the line is skipped */
            case Raw::NulJoin:
                if (mode == Mode::Fatal)
                    fclose(fp);
                emit(mode, "Err:%s:%s:%d:Expect to terminate with an unescaped line feed", source_name(),
                     "processRawLine", __LINE__);
                break;
            }
        }
        if (eof_after)
            return fclose(fp);
    }
}

} // namespace

int processProperties(const char *path, void *context, tvo_prop_visitor visitor)
{
    return read_properties(Mode::Fatal, path, context, visitor);
}

int processPropertiesLogged(const char *path, void *context, tvo_prop_visitor visitor)
{
    return read_properties(Mode::Logged, path, context, visitor);
}
