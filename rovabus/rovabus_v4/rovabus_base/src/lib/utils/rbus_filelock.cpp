#include "utils/rbus_filelock.h"

#include "utils/acc_file_fnxs.h"
#include "utils/rbus_assert.h"
#include "utils/rbus_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

/* Open-file-description locks: unlike classic record locks, which belong to the process,
 * they also keep two threads of one process apart (each opens the file itself). They still
 * conflict with classic locks that other programs may take on the same file. */
int lock_whole_file(int fd, short type, bool wait)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int ret;
    do {
        ret = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (ret == -1 && errno == EINTR);
    return ret;
}

} // namespace

int rbus_open_n_lock_file(const char *filepath)
{
    static const char fn[] = "rbus_open_n_lock_file";
    int fd = filepath ? open(filepath, O_RDWR | O_CREAT | O_CLOEXEC, RBUS_LOCK_FILE_MODE) : -1;
    if (fd < 0) {
        rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_ERROR, "[%s] cannot open file (%s) for locking. error=%d", fn,
                 filepath ? filepath : "", errno);
        acc_log_process_fds(getpid());
        return -1;
    }
    int ret = lock_whole_file(fd, F_WRLCK, true);
    RBUS_ASSERT_MSG(ret != -1, "ret != -1");
    return fd;
}

void rbus_unlock_n_close_file(int fd)
{
    if (fd == -1)
        return;
    int ret = lock_whole_file(fd, F_UNLCK, false);
    RBUS_ASSERT_MSG(ret != -1, "ret != -1");
    close(fd);
}

bool rbus_get_tid_number(const char *tid_filepath, unsigned int *tid)
{
    RBUS_ASSERT(tid);
    *tid = 0;
    int fd = rbus_open_n_lock_file(tid_filepath);
    if (fd < 0)
        return false;

    char text[16];
    ssize_t n;
    do {
        n = read(fd, text, 15);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || (n > 0 && (text[n] = '\0', sscanf(text, "%u", tid) != 1))) {
        rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_ERROR, "error while reading (%s).", tid_filepath);
        rbus_unlock_n_close_file(fd);
        return false;
    }

    if (lseek(fd, 0, SEEK_SET) == (off_t)-1) {
        rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_ERROR, "error while seeking in (%s).", tid_filepath);
        rbus_unlock_n_close_file(fd);
        return false;
    }
    char next[16];
    int len = snprintf(next, sizeof next, "%u", *tid + 1);
    int done = 0;
    while (done < len) {
        ssize_t w = write(fd, next + done, len - done);
        if (w > 0)
            done += static_cast<int>(w);
        else if (w < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (done < len) {
        /* The id must not be handed out: the counter did not move on. */
        rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_ERROR, "error while writing (%s).", tid_filepath);
        rbus_unlock_n_close_file(fd);
        return false;
    }
    rbus_unlock_n_close_file(fd);
    return true;
}
