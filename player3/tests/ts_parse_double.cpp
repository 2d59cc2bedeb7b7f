/* The TS parse double: records what the main task sends it, creates its queue as the real one
 * would, and runs the end-of-file callback when the test says so. */
#include "component_doubles.h"
#include "spotd_components.h"

#include <fcntl.h>
#include <mqueue.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
std::vector<std::string> g_texts;
std::atomic<int> g_vid_qed{0};
std::atomic<bool> g_fail{false};
void (*g_eof_cb)(void *);
void *g_eof_arg;
mqd_t g_queue = (mqd_t)-1;
const char kQueue[] = "/com.telvo.rova.spotd.tsparse";

} // namespace

namespace doubles {

std::vector<std::string> TsParseTexts()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_texts;
}
void FireEof() { g_eof_cb(g_eof_arg); }
void SetTsVidFramesQed(int n) { g_vid_qed = n; }
void SetFailTsInit(bool fail) { g_fail = fail; }
void ResetTsParse()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_texts.clear();
    g_vid_qed = 0;
    g_fail = false;
}

} // namespace doubles

uintptr_t spotd_ts_init(void (*eof_cb)(void *), void *cb_arg, spotd_squeeze_q_t *)
{
    doubles::Record("spotd_ts_init");
    if (g_fail)
        return 0;
    g_eof_cb = eof_cb;
    g_eof_arg = cb_arg;
    struct mq_attr a;
    memset(&a, 0, sizeof a);
    a.mq_maxmsg = 16;
    a.mq_msgsize = 512;
    g_queue = mq_open(kQueue, O_RDWR | O_CREAT | O_NONBLOCK, 0660, &a);
    return (uintptr_t)&g_queue;
}
void spotd_ts_deinit(uintptr_t)
{
    doubles::Record("spotd_ts_deinit");
    if (g_queue != (mqd_t)-1) {
        mq_close(g_queue);
        mq_unlink(kQueue);
    }
    g_queue = (mqd_t)-1;
}
int spotd_tsparse_send_msg(uintptr_t, char *text, int len)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_texts.emplace_back(text, strnlen(text, (size_t)len));
    }
    doubles::Record("spotd_tsparse_send_msg");
    return 0;
}
int spotd_ts_set_tsout_bufq_hndls(uintptr_t, int, uintptr_t *, uintptr_t)
{
    doubles::Record("spotd_ts_set_tsout_bufq_hndls");
    return 0;
}
int spotd_ts_get_vid_frames_qed(uintptr_t) { return g_vid_qed; }
void spotd_tsparse_log_curr_ts(uintptr_t) { doubles::Record("spotd_tsparse_log_curr_ts"); }
void spotd_ts_test_stale_pid_table_next_file(void) {}
