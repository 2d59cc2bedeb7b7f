#include "tvo_uia.h"

#include "messageq_model.h"
#include "tvo_path.h"
#include "tvo_sim_thread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <sys/prctl.h>
#include <thread>

namespace {

constexpr uint16_t kAckMsgId = 86;

struct Server {
    uint16_t proc;
    const char *queue_name;
    const char *thread_name;
    uint16_t heap_id;
};

const Server kVpss = {MultiProc_VPSS_M3, "UIAConfigurationServerVpssM3", "uia-vpss-m3", 5};
const Server kVideo = {MultiProc_VIDEO_M3, "UIAConfigurationServerVideoM3", "uia-video-m3", 4};

/* The request's words follow the header; a shorter message records none. */
struct ConfigMsg {
    MessageQ_MsgHeader header;
    uint32_t words[3];
};

std::mutex g_log_lock;

void record(const Server &s, MessageQ_Msg msg)
{
    if (!*tvo_path_root())
        return;
    std::string dir = tvo::path("/out");
    if (tvo::make_dirs(dir) != 0)
        return;
    std::ostringstream line;
    line << "core " << s.proc << " id " << MessageQ_getMsgId(msg) << " words";
    if (MessageQ_getMsgSize(msg) >= sizeof(ConfigMsg)) {
        const auto *c = reinterpret_cast<const ConfigMsg *>(msg);
        for (uint32_t w : c->words)
            line << ' ' << w;
    }
    line << " heap " << msg->heapId << " opens " << tvo_messageq_open_count(s.queue_name) << '\n';
    std::lock_guard<std::mutex> g(g_log_lock);
    if (FILE *f = fopen((dir + "/uia.log").c_str(), "a")) {
        fputs(line.str().c_str(), f);
        fclose(f);
    }
}

/* A server up from the boot has its queue before the board's start returns: a client that opens
 * it at once finds it, however late the server's thread first runs. Null for a later server. */
MessageQ_Handle up_at_boot(const Server &s, const tvo::UiaServerConf &c)
{
    if (c.never || c.up_after_ms > 0 || c.up_after_opens > 0)
        return nullptr;
    return tvo::msgq::create_on(s.proc, s.queue_name);
}

void serve(Server s, tvo::UiaServerConf c, std::chrono::steady_clock::time_point boot, MessageQ_Handle q)
{
    prctl(PR_SET_NAME, s.thread_name);
    tvo::sim_hardware_priority();
    if (c.never)
        for (;;)
            pause();
    if (!q) {
        std::this_thread::sleep_until(boot + std::chrono::milliseconds(c.up_after_ms));
        if (c.up_after_opens > 0)
            tvo::msgq::wait_opens(s.queue_name, (unsigned long)c.up_after_opens);
        q = tvo::msgq::create_on(s.proc, s.queue_name);
    }
    if (!q) {
        fprintf(stderr, "board: %s: queue name taken\n", s.queue_name);
        return;
    }
    for (;;) {
        MessageQ_Msg msg = nullptr;
        if (tvo::msgq::get(q, &msg, MessageQ_FOREVER) != MessageQ_S_SUCCESS)
            continue;
        record(s, msg);
        MessageQ_setMsgId(msg, c.answer_id);
        /* the answer is the request itself, back to its sender; with no reply queue it is dropped */
        if (tvo::msgq::put(MessageQ_getReplyQueue(msg), msg) != MessageQ_S_SUCCESS)
            MessageQ_free(msg);
    }
}

int parse_server(const std::string &v, tvo::UiaServerConf *c)
{
    tvo::UiaServerConf r;
    std::istringstream in(v);
    std::string w;
    while (in >> w) {
        long n = 0;
        if (w == "up") {
        } else if (w == "never") {
            r.never = true;
        } else if (w == "up_after_ms" && in >> n && n >= 0) {
            r.up_after_ms = n;
        } else if (w == "up_after_opens" && in >> n && n >= 0) {
            r.up_after_opens = n;
        } else if (w == "answer" && in >> n && n >= 0 && n <= 0xFFFF) {
            r.answer_id = (int)n;
        } else {
            return -EINVAL;
        }
    }
    *c = r;
    return 1;
}

int parse_fault(const std::string &v, tvo::UiaBoard *b)
{
    std::istringstream in(v);
    std::string kind;
    int n = -1;
    if (!(in >> kind))
        return -EINVAL;
    if (!(in >> n))
        n = -1;
    else if (n < 0)
        return -EINVAL;
    std::string rest;
    if (in >> rest)
        return -EINVAL;
    if (kind == "alloc")
        b->alloc.count = n;
    else if (kind == "put")
        b->put.count = n;
    else if (kind == "get")
        b->get.count = n;
    else
        return -EINVAL;
    return 1;
}

} // namespace

namespace tvo {

int uia_board_key(UiaBoard *b, const std::string &key, const std::string &value)
{
    if (key == "uia_vpss")
        return parse_server(value, &b->vpss);
    if (key == "uia_video")
        return parse_server(value, &b->video);
    if (key == "messageq_fault")
        return parse_fault(value, b);
    return 0;
}

int uia_board_start(const UiaBoard &b)
{
    static std::once_flag once;
    std::call_once(once, [&b] {
        msgq::register_heap(kVpss.heap_id);
        msgq::register_heap(kVideo.heap_id);
        msgq::set_fault(msgq::FaultKind::Alloc, b.alloc.count);
        msgq::set_fault(msgq::FaultKind::Put, b.put.count);
        msgq::set_fault(msgq::FaultKind::Get, b.get.count);
        auto boot = std::chrono::steady_clock::now();
        tvo::sim_thread(serve, kVpss, b.vpss, boot, up_at_boot(kVpss, b.vpss)).detach();
        tvo::sim_thread(serve, kVideo, b.video, boot, up_at_boot(kVideo, b.video)).detach();
    });
    return 0;
}

} // namespace tvo
