#include "omx_component.h"

#include "tvo_physalloc.h"
#include "tvo_physmem.h"
#include "tvo_sim_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>

namespace tvo_omx {

namespace {

constexpr size_t kPage = 4096;

void set_version(OMX_VERSIONTYPE *v)
{
    v->nVersion = 0;
    v->s.nVersionMajor = OMX_VERSION_MAJOR;
    v->s.nVersionMinor = OMX_VERSION_MINOR;
}

} // namespace

Component::Component(const std::string &name) : name_(name) {}

Component::~Component()
{
    Shutdown();
}

void Component::Attach(OMX_HANDLETYPE self, const OMX_CALLBACKTYPE *callbacks, OMX_PTR app_data)
{
    std::lock_guard<std::mutex> g(lock_);
    self_ = self;
    if (callbacks)
        callbacks_ = *callbacks;
    app_data_ = app_data;
    if (!cmd_thread_.joinable())
        cmd_thread_ = tvo::sim_thread(&Component::CommandThread, this);
}

void Component::Shutdown()
{
    bool stop_model = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (state_ == OMX_StateExecuting || state_ == OMX_StatePause) {
            state_ = OMX_StateIdle;
            stop_model = true;
        }
    }
    if (stop_model)
        StopProcessing();
    {
        std::lock_guard<std::mutex> g(lock_);
        shutdown_ = true;
    }
    cmd_cv_.notify_all();
    if (cmd_thread_.joinable())
        cmd_thread_.join();

    /* A client that frees the handle without freeing its buffers loses them, as on the board;
     * the simulated memory goes back to the pool all the same. */
    std::lock_guard<std::mutex> g(lock_);
    for (auto &b : buffers_) {
        if (b.second.owned) {
            tvo_phys_unregister_virt(b.first->pBuffer);
            tvo_phys_unmap(b.first->pBuffer, b.second.map_len);
            tvo_phys_free(b.second.phys);
        }
        delete b.first;
    }
    buffers_.clear();
    for (Port &p : ports_) {
        p.buffers.clear();
        p.queue.clear();
        p.taken.clear();
    }
}

/* ------------------------------------------------------------------------------ set-up */

void Component::AddPort(const OMX_PARAM_PORTDEFINITIONTYPE &def)
{
    Port p;
    p.def = def;
    p.def.nSize = sizeof(OMX_PARAM_PORTDEFINITIONTYPE);
    set_version(&p.def.nVersion);
    p.def.bPopulated = OMX_FALSE;
    ports_.push_back(p);
}

void Component::AcceptParam(OMX_INDEXTYPE index, size_t size, bool per_port)
{
    accepted_[index] = AcceptedParam{size, per_port};
}

Component::Port *Component::FindPort(OMX_U32 index)
{
    for (Port &p : ports_)
        if (p.def.nPortIndex == index)
            return &p;
    return nullptr;
}

const Component::Port *Component::FindPort(OMX_U32 index) const
{
    for (const Port &p : ports_)
        if (p.def.nPortIndex == index)
            return &p;
    return nullptr;
}

bool Component::Populated(const Port &p) const
{
    return p.buffers.size() >= p.def.nBufferCountActual;
}

bool Component::AllEnabledPopulated() const
{
    for (const Port &p : ports_)
        if (p.def.bEnabled && !Populated(p))
            return false;
    return true;
}

bool Component::AllDepopulated() const
{
    for (const Port &p : ports_)
        if (!p.buffers.empty())
            return false;
    return true;
}

/* ------------------------------------------------------------------------------ commands */

OMX_ERRORTYPE Component::SendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR)
{
    std::lock_guard<std::mutex> g(lock_);
    switch (cmd) {
    case OMX_CommandStateSet:
        if (param < OMX_StateLoaded || param > OMX_StateWaitForResources)
            return OMX_ErrorBadParameter;
        break;
    case OMX_CommandFlush:
    case OMX_CommandPortDisable:
    case OMX_CommandPortEnable:
        if (param != OMX_ALL && !FindPort(param))
            return OMX_ErrorBadPortIndex;
        break;
    default:
        return OMX_ErrorNotImplemented;
    }
    if (state_ == OMX_StateInvalid)
        return OMX_ErrorInvalidState;
    commands_.push_back(Command{cmd, param});
    cmd_cv_.notify_all();
    return OMX_ErrorNone;
}

void Component::SendEvent(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, OMX_PTR data)
{
    OMX_CALLBACKTYPE cb;
    OMX_PTR app;
    OMX_HANDLETYPE self;
    {
        std::lock_guard<std::mutex> g(lock_);
        cb = callbacks_;
        app = app_data_;
        self = self_;
    }
    if (cb.EventHandler)
        cb.EventHandler(self, app, event, data1, data2, data);
}

void Component::CommandThread()
{
    tvo::sim_hardware_priority();
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        cmd_cv_.wait(g, [this] { return shutdown_ || !commands_.empty(); });
        if (shutdown_)
            return;
        Command c = commands_.front();
        commands_.pop_front();
        g.unlock();
        OMX_ERRORTYPE fault = BeforeCommand(c.cmd, c.param);
        if (fault != OMX_ErrorNone)
            SendEvent(OMX_EventError, (OMX_U32)fault, (OMX_U32)c.cmd);
        g.lock();
        if (shutdown_)
            return;
        if (fault != OMX_ErrorNone)
            continue;
        if (c.cmd == OMX_CommandStateSet)
            DoStateSet((OMX_STATETYPE)c.param, g);
        else if (c.cmd == OMX_CommandFlush)
            DoFlush(c.param, g);
        else
            DoPortCommand(c, g);
    }
}

void Component::DoStateSet(OMX_STATETYPE target, std::unique_lock<std::mutex> &g)
{
    OMX_STATETYPE from = state_;
    auto complete = [&](OMX_STATETYPE s) {
        state_ = s;
        g.unlock();
        SendEvent(OMX_EventCmdComplete, OMX_CommandStateSet, (OMX_U32)s);
        g.lock();
    };
    auto fail = [&](OMX_ERRORTYPE e) {
        g.unlock();
        SendEvent(OMX_EventError, (OMX_U32)e, 0);
        g.lock();
    };

    if (target == from) {
        fail(OMX_ErrorSameState);
        return;
    }
    switch (from) {
    case OMX_StateLoaded:
        if (target == OMX_StateIdle) {
            /* Idle is reached once every enabled port has all its buffers. */
            cmd_cv_.wait(g, [this] { return shutdown_ || AllEnabledPopulated(); });
            if (shutdown_)
                return;
            complete(OMX_StateIdle);
            return;
        }
        if (target == OMX_StateWaitForResources) {
            complete(OMX_StateWaitForResources);
            return;
        }
        break;
    case OMX_StateWaitForResources:
        if (target == OMX_StateLoaded) {
            complete(OMX_StateLoaded);
            return;
        }
        break;
    case OMX_StateIdle:
        if (target == OMX_StateLoaded) {
            /* Loaded is reached once the client has freed every buffer. */
            cmd_cv_.wait(g, [this] { return shutdown_ || AllDepopulated(); });
            if (shutdown_)
                return;
            complete(OMX_StateLoaded);
            return;
        }
        if (target == OMX_StateExecuting || target == OMX_StatePause) {
            state_ = target;
            if (target == OMX_StateExecuting) {
                g.unlock();
                StartProcessing();
                g.lock();
            }
            complete(target);
            return;
        }
        break;
    case OMX_StateExecuting:
    case OMX_StatePause:
        if (target == OMX_StateIdle) {
            state_ = OMX_StateIdle; /* the model's threads see it and stop taking buffers */
            g.unlock();
            StopProcessing();
            g.lock();
            ReturnAll(OMX_ALL, g);
            complete(OMX_StateIdle);
            return;
        }
        if (target == OMX_StatePause) {
            state_ = OMX_StatePause;
            g.unlock();
            StopProcessing();
            g.lock();
            complete(OMX_StatePause);
            return;
        }
        if (target == OMX_StateExecuting) {
            state_ = OMX_StateExecuting;
            g.unlock();
            StartProcessing();
            g.lock();
            complete(OMX_StateExecuting);
            return;
        }
        break;
    default:
        break;
    }
    fail(OMX_ErrorIncorrectStateTransition);
}

void Component::ReturnAll(OMX_U32 port, std::unique_lock<std::mutex> &g)
{
    std::vector<OMX_BUFFERHEADERTYPE *> back;
    std::vector<bool> output;
    for (Port &p : ports_) {
        if (port != OMX_ALL && p.def.nPortIndex != port)
            continue;
        for (OMX_BUFFERHEADERTYPE *h : p.taken) {
            back.push_back(h);
            output.push_back(p.def.eDir == OMX_DirOutput);
        }
        for (OMX_BUFFERHEADERTYPE *h : p.queue) {
            back.push_back(h);
            output.push_back(p.def.eDir == OMX_DirOutput);
        }
        p.taken.clear();
        p.queue.clear();
    }
    OMX_CALLBACKTYPE cb = callbacks_;
    OMX_PTR app = app_data_;
    OMX_HANDLETYPE self = self_;
    g.unlock();
    for (size_t i = 0; i < back.size(); i++) {
        if (output[i]) {
            back[i]->nFilledLen = 0;
            if (cb.FillBufferDone)
                cb.FillBufferDone(self, app, back[i]);
        } else if (cb.EmptyBufferDone) {
            cb.EmptyBufferDone(self, app, back[i]);
        }
    }
    g.lock();
}

void Component::DoPortCommand(const Command &c, std::unique_lock<std::mutex> &g)
{
    std::vector<OMX_U32> targets;
    for (const Port &p : ports_)
        if (c.param == OMX_ALL || p.def.nPortIndex == c.param)
            targets.push_back(p.def.nPortIndex);

    for (OMX_U32 idx : targets) {
        Port *p = FindPort(idx);
        if (!p)
            continue;
        if (c.cmd == OMX_CommandPortDisable) {
            p->def.bEnabled = OMX_FALSE;
            if (state_ != OMX_StateLoaded) {
                bool was_running = state_ == OMX_StateExecuting;
                if (was_running) {
                    g.unlock();
                    StopProcessing();
                    g.lock();
                }
                ReturnAll(idx, g);
                cmd_cv_.wait(g, [&] { return shutdown_ || FindPort(idx)->buffers.empty(); });
                if (shutdown_)
                    return;
                if (was_running && state_ == OMX_StateExecuting) {
                    g.unlock();
                    StartProcessing();
                    g.lock();
                }
            }
        } else {
            p->def.bEnabled = OMX_TRUE;
            if (state_ != OMX_StateLoaded) {
                cmd_cv_.wait(g, [&] { return shutdown_ || Populated(*FindPort(idx)); });
                if (shutdown_)
                    return;
            }
        }
        g.unlock();
        SendEvent(OMX_EventCmdComplete, (OMX_U32)c.cmd, idx);
        g.lock();
    }
}

void Component::DoFlush(OMX_U32 port, std::unique_lock<std::mutex> &g)
{
    bool was_running = state_ == OMX_StateExecuting;
    if (was_running) {
        g.unlock();
        StopProcessing();
        g.lock();
    }
    std::vector<OMX_U32> targets;
    for (const Port &p : ports_)
        if (port == OMX_ALL || p.def.nPortIndex == port)
            targets.push_back(p.def.nPortIndex);
    for (OMX_U32 idx : targets) {
        ReturnAll(idx, g);
        g.unlock();
        SendEvent(OMX_EventCmdComplete, OMX_CommandFlush, idx);
        g.lock();
    }
    if (was_running && state_ == OMX_StateExecuting) {
        g.unlock();
        StartProcessing();
        g.lock();
    }
}

/* ------------------------------------------------------------------------------ parameters */

OMX_ERRORTYPE Component::GetParameter(OMX_INDEXTYPE index, OMX_PTR param)
{
    if (!param)
        return OMX_ErrorBadParameter;
    std::lock_guard<std::mutex> g(lock_);
    if (index == OMX_IndexParamPortDefinition) {
        auto *d = static_cast<OMX_PARAM_PORTDEFINITIONTYPE *>(param);
        if (d->nSize != sizeof(OMX_PARAM_PORTDEFINITIONTYPE))
            return OMX_ErrorBadParameter;
        const Port *p = FindPort(d->nPortIndex);
        if (!p)
            return OMX_ErrorBadPortIndex;
        *d = p->def;
        d->bPopulated = Populated(*p) && !p->buffers.empty() ? OMX_TRUE : OMX_FALSE;
        return OMX_ErrorNone;
    }
    auto a = accepted_.find(index);
    if (a == accepted_.end())
        return OMX_ErrorUnsupportedIndex;
    auto *words = static_cast<OMX_U32 *>(param);
    if (words[0] != a->second.size)
        return OMX_ErrorBadParameter;
    OMX_U32 port = a->second.per_port ? words[2] : 0;
    if (a->second.per_port && !FindPort(port))
        return OMX_ErrorBadPortIndex;
    auto r = recorded_.find({index, port});
    if (r != recorded_.end()) {
        memcpy(param, r->second.data(), a->second.size);
    } else {
        /* never set: zeros with the caller's header */
        std::vector<uint8_t> z(a->second.size, 0);
        memcpy(z.data(), param, a->second.per_port ? 12 : 8);
        memcpy(param, z.data(), z.size());
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Component::SetParameter(OMX_INDEXTYPE index, OMX_PTR param)
{
    if (!param)
        return OMX_ErrorBadParameter;
    std::unique_lock<std::mutex> g(lock_);
    if (index == OMX_IndexParamPortDefinition) {
        auto *d = static_cast<OMX_PARAM_PORTDEFINITIONTYPE *>(param);
        if (d->nSize != sizeof(OMX_PARAM_PORTDEFINITIONTYPE))
            return OMX_ErrorBadParameter;
        Port *p = FindPort(d->nPortIndex);
        if (!p)
            return OMX_ErrorBadPortIndex;
        /* A port's definition changes only while it has no buffers to match it. */
        if (state_ != OMX_StateLoaded && state_ != OMX_StateWaitForResources && p->def.bEnabled)
            return OMX_ErrorIncorrectStateOperation;
        if (d->nBufferCountActual < p->def.nBufferCountMin || d->nBufferSize == 0)
            return OMX_ErrorBadParameter;
        g.unlock();
        OMX_ERRORTYPE e = CheckParam(index, param);
        g.lock();
        if (e != OMX_ErrorNone)
            return e;
        p = FindPort(d->nPortIndex);
        p->def.nBufferCountActual = d->nBufferCountActual;
        p->def.nBufferSize = d->nBufferSize;
        p->def.format = d->format;
        p->def.bBuffersContiguous = d->bBuffersContiguous;
        p->def.nBufferAlignment = d->nBufferAlignment;
        const uint8_t *b = static_cast<const uint8_t *>(param);
        recorded_[{index, d->nPortIndex}] = std::vector<uint8_t>(b, b + sizeof *d);
        set_counts_[index]++;
        return OMX_ErrorNone;
    }
    auto a = accepted_.find(index);
    if (a == accepted_.end())
        return OMX_ErrorUnsupportedIndex;
    const auto *words = static_cast<const OMX_U32 *>(param);
    if (words[0] != a->second.size)
        return OMX_ErrorBadParameter;
    OMX_U32 port = a->second.per_port ? words[2] : 0;
    if (a->second.per_port && !FindPort(port))
        return OMX_ErrorBadPortIndex;
    size_t size = a->second.size;
    g.unlock();
    OMX_ERRORTYPE e = CheckParam(index, param);
    g.lock();
    if (e != OMX_ErrorNone)
        return e;
    const uint8_t *b = static_cast<const uint8_t *>(param);
    recorded_[{index, port}] = std::vector<uint8_t>(b, b + size);
    set_counts_[index]++;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Component::GetConfig(OMX_INDEXTYPE, OMX_PTR config)
{
    return config ? OMX_ErrorUnsupportedIndex : OMX_ErrorBadParameter;
}

OMX_ERRORTYPE Component::SetConfig(OMX_INDEXTYPE, OMX_PTR config)
{
    return config ? OMX_ErrorUnsupportedIndex : OMX_ErrorBadParameter;
}

OMX_ERRORTYPE Component::GetState(OMX_STATETYPE *state)
{
    if (!state)
        return OMX_ErrorBadParameter;
    std::lock_guard<std::mutex> g(lock_);
    *state = state_;
    return OMX_ErrorNone;
}

/* ------------------------------------------------------------------------------ buffers */

OMX_ERRORTYPE Component::AddBuffer(OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app_private, OMX_U32 size,
                                   OMX_U8 *buffer)
{
    if (!out)
        return OMX_ErrorBadParameter;
    *out = nullptr;
    std::unique_lock<std::mutex> g(lock_);
    Port *p = FindPort(port);
    if (!p)
        return OMX_ErrorBadPortIndex;
    /* Buffers are added on the way from Loaded to Idle or to a port being enabled. */
    bool loading = state_ == OMX_StateLoaded || state_ == OMX_StateWaitForResources;
    if (!loading && p->def.bEnabled && Populated(*p))
        return OMX_ErrorIncorrectStateOperation;
    if (p->buffers.size() >= p->def.nBufferCountActual)
        return OMX_ErrorInsufficientResources;
    if (size < p->def.nBufferSize)
        return OMX_ErrorBadParameter;

    BufferPriv priv{0, 0, false};
    OMX_U8 *data = buffer;
    if (!data) {
        size_t len = (size + kPage - 1) / kPage * kPage;
        uint32_t phys = 0;
        if (tvo_phys_alloc(TVO_PHYS_POOL_CMEM, len, kPage, &phys) != 0)
            return OMX_ErrorInsufficientResources;
        void *v = tvo_phys_map(phys, len);
        if (!v) {
            tvo_phys_free(phys);
            return OMX_ErrorInsufficientResources;
        }
        tvo_phys_register_virt(v, phys, len);
        data = static_cast<OMX_U8 *>(v);
        priv = BufferPriv{phys, len, true};
    }
    auto *h = new OMX_BUFFERHEADERTYPE;
    memset(h, 0, sizeof *h);
    h->nSize = sizeof *h;
    set_version(&h->nVersion);
    h->pBuffer = data;
    h->nAllocLen = size;
    h->pAppPrivate = app_private;
    if (p->def.eDir == OMX_DirOutput)
        h->nOutputPortIndex = port;
    else
        h->nInputPortIndex = port;
    p->buffers.push_back(h);
    buffers_[h] = priv;
    *out = h;
    g.unlock();
    cmd_cv_.notify_all();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Component::AllocateBuffer(OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app_private, OMX_U32 size)
{
    return AddBuffer(out, port, app_private, size, nullptr);
}

OMX_ERRORTYPE Component::UseBuffer(OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app_private, OMX_U32 size,
                                   OMX_U8 *buffer)
{
    if (!buffer)
        return OMX_ErrorBadParameter;
    return AddBuffer(out, port, app_private, size, buffer);
}

OMX_ERRORTYPE Component::FreeBuffer(OMX_U32 port, OMX_BUFFERHEADERTYPE *hdr)
{
    std::unique_lock<std::mutex> g(lock_);
    Port *p = FindPort(port);
    if (!p)
        return OMX_ErrorBadPortIndex;
    auto it = buffers_.find(hdr);
    if (it == buffers_.end())
        return OMX_ErrorBadParameter;
    auto pos = std::find(p->buffers.begin(), p->buffers.end(), hdr);
    if (pos == p->buffers.end())
        return OMX_ErrorBadParameter;
    /* A buffer the component still works on cannot go. */
    if (p->taken.count(hdr) || std::find(p->queue.begin(), p->queue.end(), hdr) != p->queue.end())
        return OMX_ErrorIncorrectStateOperation;
    BufferPriv priv = it->second;
    buffers_.erase(it);
    p->buffers.erase(pos);
    g.unlock();
    if (priv.owned) {
        tvo_phys_unregister_virt(hdr->pBuffer);
        tvo_phys_unmap(hdr->pBuffer, priv.map_len);
        tvo_phys_free(priv.phys);
    }
    delete hdr;
    cmd_cv_.notify_all();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Component::QueueBuffer(OMX_BUFFERHEADERTYPE *hdr, bool fill)
{
    if (!hdr)
        return OMX_ErrorBadParameter;
    OMX_U32 port_index;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!buffers_.count(hdr))
            return OMX_ErrorBadParameter;
        port_index = fill ? hdr->nOutputPortIndex : hdr->nInputPortIndex;
        Port *p = FindPort(port_index);
        if (!p || (p->def.eDir == OMX_DirOutput) != fill)
            return OMX_ErrorBadPortIndex;
        if (std::find(p->buffers.begin(), p->buffers.end(), hdr) == p->buffers.end())
            return OMX_ErrorBadParameter;
        if (state_ != OMX_StateIdle && state_ != OMX_StateExecuting && state_ != OMX_StatePause)
            return OMX_ErrorIncorrectStateOperation;
        if (!p->def.bEnabled)
            return OMX_ErrorIncorrectStateOperation;
        if (p->taken.count(hdr) || std::find(p->queue.begin(), p->queue.end(), hdr) != p->queue.end())
            return OMX_ErrorBadParameter; /* already with the component */
        p->queue.push_back(hdr);
    }
    BufferQueued(port_index);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Component::EmptyThisBuffer(OMX_BUFFERHEADERTYPE *hdr)
{
    return QueueBuffer(hdr, false);
}

OMX_ERRORTYPE Component::FillThisBuffer(OMX_BUFFERHEADERTYPE *hdr)
{
    return QueueBuffer(hdr, true);
}

OMX_BUFFERHEADERTYPE *Component::TakeBuffer(OMX_U32 port, size_t pos)
{
    std::lock_guard<std::mutex> g(lock_);
    if (state_ != OMX_StateExecuting)
        return nullptr;
    Port *p = FindPort(port);
    if (!p || pos >= p->queue.size())
        return nullptr;
    OMX_BUFFERHEADERTYPE *h = p->queue[pos];
    p->queue.erase(p->queue.begin() + (long)pos);
    p->taken.insert(h);
    return h;
}

size_t Component::QueuedBuffers(OMX_U32 port)
{
    std::lock_guard<std::mutex> g(lock_);
    Port *p = FindPort(port);
    return p ? p->queue.size() : 0;
}

void Component::ReturnBuffer(OMX_BUFFERHEADERTYPE *hdr)
{
    OMX_CALLBACKTYPE cb;
    OMX_PTR app;
    OMX_HANDLETYPE self;
    bool output = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        bool found = false;
        for (Port &p : ports_) {
            if (p.taken.erase(hdr)) {
                output = p.def.eDir == OMX_DirOutput;
                found = true;
                break;
            }
        }
        if (!found) {
            fprintf(stderr, "%s: buffer %p returned twice or never taken\n", name_.c_str(), (void *)hdr);
            return;
        }
        cb = callbacks_;
        app = app_data_;
        self = self_;
    }
    if (output) {
        if (cb.FillBufferDone)
            cb.FillBufferDone(self, app, hdr);
    } else if (cb.EmptyBufferDone) {
        cb.EmptyBufferDone(self, app, hdr);
    }
}

/* ------------------------------------------------------------------------------ inspection */

OMX_PARAM_PORTDEFINITIONTYPE Component::PortDef(OMX_U32 port) const
{
    std::lock_guard<std::mutex> g(lock_);
    const Port *p = FindPort(port);
    OMX_PARAM_PORTDEFINITIONTYPE d;
    memset(&d, 0, sizeof d);
    if (p)
        d = p->def;
    return d;
}

bool Component::Executing() const
{
    std::lock_guard<std::mutex> g(lock_);
    return state_ == OMX_StateExecuting;
}

OMX_STATETYPE Component::State() const
{
    std::lock_guard<std::mutex> g(lock_);
    return state_;
}

std::vector<uint8_t> Component::RecordedParam(OMX_INDEXTYPE index, OMX_U32 port) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = recorded_.find({index, port});
    return it == recorded_.end() ? std::vector<uint8_t>() : it->second;
}

int Component::ParamSetCount(OMX_INDEXTYPE index) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = set_counts_.find(index);
    return it == set_counts_.end() ? 0 : it->second;
}

int Component::BuffersHeld(OMX_U32 port) const
{
    std::lock_guard<std::mutex> g(lock_);
    const Port *p = FindPort(port);
    return p ? (int)(p->queue.size() + p->taken.size()) : 0;
}

int Component::BuffersAllocated(OMX_U32 port) const
{
    std::lock_guard<std::mutex> g(lock_);
    const Port *p = FindPort(port);
    return p ? (int)p->buffers.size() : 0;
}

/* ------------------------------------------------------------------------ WorkerComponent */

WorkerComponent::WorkerComponent(const std::string &name, const char *thread_name)
    : Component(name), thread_name_(thread_name)
{
}

WorkerComponent::~WorkerComponent()
{
    StopWork();
}

void WorkerComponent::FailNextCommand(OMX_ERRORTYPE err)
{
    std::lock_guard<std::mutex> g(lock_);
    fail_command_ = err;
}

void WorkerComponent::StallNextCommand(int ms)
{
    std::lock_guard<std::mutex> g(lock_);
    stall_ms_ = ms > 0 ? ms : 0;
}

void WorkerComponent::StallStart(bool on)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stall_start_ = on;
    }
    cv_.notify_all();
}

OMX_ERRORTYPE WorkerComponent::BeforeCommand(OMX_COMMANDTYPE, OMX_U32)
{
    int stall;
    OMX_ERRORTYPE fail;
    {
        std::lock_guard<std::mutex> g(lock_);
        stall = stall_ms_;
        fail = fail_command_;
        stall_ms_ = 0;
        fail_command_ = OMX_ErrorNone;
    }
    if (stall > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(stall)); /* a component that hangs */
    return fail;
}

void WorkerComponent::BufferQueued(OMX_U32)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        kick_ = true;
    }
    cv_.notify_all();
}

bool WorkerComponent::WorkRunning() const
{
    std::lock_guard<std::mutex> g(lock_);
    return thread_.joinable();
}

void WorkerComponent::StartWork()
{
    std::lock_guard<std::mutex> g(lock_);
    if (thread_.joinable())
        return;
    stop_ = false;
    kick_ = true; /* buffers may have come while not executing */
    thread_ = tvo::sim_thread(&WorkerComponent::WorkLoop, this);
}

void WorkerComponent::StopWork()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void WorkerComponent::WorkLoop()
{
    prctl(PR_SET_NAME, thread_name_, 0, 0, 0);
    tvo::sim_hardware_priority();
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock_);
            cv_.wait(g, [this] { return stop_ || kick_; });
            if (stop_)
                return;
            kick_ = false;
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> g(lock_);
                if (stop_)
                    return;
            }
            if (!WorkStep())
                break;
        }
    }
}

} // namespace tvo_omx
