#include "messageq.h"
#include "messageq_model.h"
#include "tvo_uia.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

struct MessageQ_Object {
    std::string name; /* "" for an anonymous queue */
    uint16_t proc = 0, index = 0;
    std::deque<MessageQ_Msg> msgs;
    std::condition_variable arrived;
};

namespace {

MessageQ_QueueId make_id(uint16_t proc, uint16_t index)
{
    return (MessageQ_QueueId)proc << 16 | index;
}

/* One board-wide state, kept until the process ends: the servers' threads use it to the last. */
struct Model {
    std::mutex lock;
    std::map<MessageQ_QueueId, MessageQ_Object *> queues;
    std::map<std::string, MessageQ_Object *> names;
    std::map<uint16_t, uint16_t> next_index; /* per processor */
    std::set<uint16_t> heaps;
    long messages_out = 0;
    std::map<std::string, unsigned long> opens;
    std::condition_variable opened;
    int faults[3] = {0, 0, 0};

    /* Whether the host's call of this kind fails now (lock held). */
    bool take_fault(tvo::msgq::FaultKind k)
    {
        int &n = faults[(int)k];
        if (n == 0)
            return false;
        if (n > 0)
            n--;
        return true;
    }
};

Model &model()
{
    static Model *m = new Model;
    return *m;
}

} // namespace

namespace tvo {
namespace msgq {

MessageQ_Handle create_on(uint16_t proc, const char *name)
{
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    if (name && m.names.count(name))
        return nullptr;
    uint16_t &next = m.next_index[proc];
    if (next == MessageQ_INVALIDMESSAGEQ)
        return nullptr;
    auto *q = new MessageQ_Object;
    q->name = name ? name : "";
    q->proc = proc;
    q->index = next++;
    m.queues[make_id(proc, q->index)] = q;
    if (name)
        m.names[name] = q;
    return q;
}

int put(MessageQ_QueueId id, MessageQ_Msg msg)
{
    if (!msg)
        return MessageQ_E_INVALIDARG;
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.queues.find(id);
    if (it == m.queues.end())
        return MessageQ_E_NOTFOUND;
    msg->dstProc = it->second->proc;
    msg->dstId = it->second->index;
    it->second->msgs.push_back(msg);
    it->second->arrived.notify_one();
    return MessageQ_S_SUCCESS;
}

int get(MessageQ_Handle h, MessageQ_Msg *msg, uint32_t timeout_ms)
{
    if (!h || !msg)
        return MessageQ_E_INVALIDARG;
    Model &m = model();
    std::unique_lock<std::mutex> g(m.lock);
    auto ready = [h] { return !h->msgs.empty(); };
    if (timeout_ms == MessageQ_FOREVER)
        h->arrived.wait(g, ready);
    else if (!h->arrived.wait_for(g, std::chrono::milliseconds(timeout_ms), ready))
        return MessageQ_E_TIMEOUT;
    *msg = h->msgs.front();
    h->msgs.pop_front();
    return MessageQ_S_SUCCESS;
}

void register_heap(uint16_t heap_id)
{
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    m.heaps.insert(heap_id);
}

void set_fault(FaultKind kind, int count)
{
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    m.faults[(int)kind] = count;
}

void wait_opens(const char *name, unsigned long n)
{
    Model &m = model();
    std::unique_lock<std::mutex> g(m.lock);
    m.opened.wait(g, [&] { return m.opens[name] >= n; });
}

} // namespace msgq
} // namespace tvo

using tvo::msgq::FaultKind;

extern "C" void MessageQ_Params_init(MessageQ_Params *params)
{
    if (params)
        params->synchronizer = nullptr;
}

extern "C" MessageQ_Handle MessageQ_create(const char *name, const MessageQ_Params *)
{
    return tvo::msgq::create_on(MultiProc_HOST, name);
}

extern "C" int MessageQ_delete(MessageQ_Handle *handle)
{
    if (!handle || !*handle)
        return MessageQ_E_INVALIDARG;
    MessageQ_Object *q = *handle;
    Model &m = model();
    {
        std::lock_guard<std::mutex> g(m.lock);
        m.queues.erase(make_id(q->proc, q->index));
        if (!q->name.empty())
            m.names.erase(q->name);
    }
    while (!q->msgs.empty()) {
        MessageQ_free(q->msgs.front());
        q->msgs.pop_front();
    }
    delete q;
    *handle = nullptr;
    return MessageQ_S_SUCCESS;
}

extern "C" int MessageQ_open(const char *name, MessageQ_QueueId *queue_id)
{
    if (!name || !queue_id)
        return MessageQ_E_INVALIDARG;
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    m.opens[name]++;
    m.opened.notify_all();
    auto it = m.names.find(name);
    if (it == m.names.end())
        return MessageQ_E_NOTFOUND;
    *queue_id = make_id(it->second->proc, it->second->index);
    return MessageQ_S_SUCCESS;
}

extern "C" int MessageQ_close(MessageQ_QueueId *queue_id)
{
    if (!queue_id)
        return MessageQ_E_INVALIDARG;
    *queue_id = MessageQ_INVALIDMESSAGEQ;
    return MessageQ_S_SUCCESS;
}

extern "C" MessageQ_Msg MessageQ_alloc(uint16_t heap_id, uint32_t size)
{
    if (size < sizeof(MessageQ_MsgHeader))
        return nullptr;
    Model &m = model();
    {
        std::lock_guard<std::mutex> g(m.lock);
        if (!m.heaps.count(heap_id) || m.take_fault(FaultKind::Alloc))
            return nullptr;
    }
    auto *msg = static_cast<MessageQ_Msg>(calloc(1, size));
    if (!msg)
        return nullptr;
    msg->msgSize = size;
    msg->heapId = heap_id;
    msg->msgId = MessageQ_INVALIDMSGID;
    msg->dstId = msg->replyId = MessageQ_INVALIDMESSAGEQ;
    msg->srcProc = MultiProc_HOST;
    std::lock_guard<std::mutex> g(m.lock);
    m.messages_out++;
    return msg;
}

extern "C" int MessageQ_free(MessageQ_Msg msg)
{
    if (!msg)
        return MessageQ_E_INVALIDARG;
    Model &m = model();
    {
        std::lock_guard<std::mutex> g(m.lock);
        m.messages_out--;
    }
    free(msg);
    return MessageQ_S_SUCCESS;
}

extern "C" int MessageQ_put(MessageQ_QueueId queue_id, MessageQ_Msg msg)
{
    Model &m = model();
    {
        std::lock_guard<std::mutex> g(m.lock);
        if (m.take_fault(FaultKind::Put))
            return MessageQ_E_FAIL;
    }
    return tvo::msgq::put(queue_id, msg);
}

extern "C" int MessageQ_get(MessageQ_Handle handle, MessageQ_Msg *msg, uint32_t timeout_ms)
{
    Model &m = model();
    {
        std::lock_guard<std::mutex> g(m.lock);
        if (m.take_fault(FaultKind::Get))
            return MessageQ_E_FAIL;
    }
    return tvo::msgq::get(handle, msg, timeout_ms);
}

extern "C" MessageQ_QueueId MessageQ_getQueueId(MessageQ_Handle handle)
{
    return handle ? make_id(handle->proc, handle->index) : MessageQ_INVALIDMESSAGEQ;
}

extern "C" void MessageQ_setReplyQueue(MessageQ_Handle handle, MessageQ_Msg msg)
{
    if (!handle || !msg)
        return;
    msg->replyProc = handle->proc;
    msg->replyId = handle->index;
}

extern "C" MessageQ_QueueId MessageQ_getReplyQueue(MessageQ_Msg msg)
{
    if (!msg || msg->replyId == MessageQ_INVALIDMESSAGEQ)
        return MessageQ_INVALIDMESSAGEQ;
    return make_id(msg->replyProc, msg->replyId);
}

extern "C" unsigned long tvo_messageq_open_count(const char *name)
{
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.opens.find(name);
    return it == m.opens.end() ? 0 : it->second;
}

extern "C" long tvo_messageq_messages_out(void)
{
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    return m.messages_out;
}
