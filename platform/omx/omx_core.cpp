/* The IL core: the component registry and the handles. A handle is a small record of the
 * core that names its component; every call checks that it is one the core handed out. */
#include "omx_component.h"
#include "tvo_omx_deinit.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr uint32_t kHandleMagic = 0x4F4D5843; /* "OMXC" */

struct HandleRec {
    uint32_t magic;
    tvo_omx::Component *component;
};

struct Core {
    std::mutex lock;
    std::map<std::string, tvo_omx::Factory> factories;
    std::set<HandleRec *> handles;
    int init_count = 0;
    bool builtins = false;
};

Core &core()
{
    static Core *c = new Core; /* never destroyed: components may outlive static destruction */
    return *c;
}

tvo_omx::Component *lookup(OMX_HANDLETYPE h)
{
    Core &c = core();
    std::lock_guard<std::mutex> g(c.lock);
    auto *rec = static_cast<HandleRec *>(h);
    if (!rec || !c.handles.count(rec) || rec->magic != kHandleMagic)
        return nullptr;
    return rec->component;
}

} // namespace

extern "C" int tvo_omx_register_component(const char *name, tvo_omx::Factory factory)
{
    if (!name || !factory)
        return -EINVAL;
    Core &c = core();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.factories.count(name))
        return -EEXIST;
    c.factories[name] = factory;
    return 0;
}

extern "C" tvo_omx::Component *tvo_omx_component_of(OMX_HANDLETYPE handle)
{
    return lookup(handle);
}

extern "C" int tvo_omx_open_handles(void)
{
    Core &c = core();
    std::lock_guard<std::mutex> g(c.lock);
    return (int)c.handles.size();
}

extern "C" OMX_ERRORTYPE OMX_Init(void)
{
    Core &c = core();
    bool first = false;
    {
        std::lock_guard<std::mutex> g(c.lock);
        c.init_count++;
        if (!c.builtins) {
            c.builtins = true;
            first = true;
        }
    }
    if (first)
        tvo_omx_register_builtin_components();
    return OMX_ErrorNone;
}

extern "C" OMX_ERRORTYPE OMX_Deinit(void)
{
    Core &c = core();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.init_count > 0)
        c.init_count--;
    /* the board may say the media cores cannot be shut down (omx_deinit_result=) */
    return (OMX_ERRORTYPE)tvo_omx_deinit_result();
}

extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE *pHandle, OMX_STRING cComponentName, OMX_PTR pAppData,
                                       OMX_CALLBACKTYPE *pCallBacks)
{
    if (!pHandle || !cComponentName || !pCallBacks)
        return OMX_ErrorBadParameter;
    *pHandle = nullptr;
    Core &c = core();
    tvo_omx::Factory factory = nullptr;
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (c.init_count == 0)
            return OMX_ErrorNotReady;
        auto it = c.factories.find(cComponentName);
        if (it == c.factories.end())
            return OMX_ErrorComponentNotFound;
        factory = it->second;
    }
    tvo_omx::Component *comp = factory(cComponentName);
    if (!comp)
        return OMX_ErrorInsufficientResources;
    auto *rec = new HandleRec{kHandleMagic, comp};
    {
        std::lock_guard<std::mutex> g(c.lock);
        c.handles.insert(rec);
    }
    comp->Attach(rec, pCallBacks, pAppData);
    *pHandle = rec;
    return OMX_ErrorNone;
}

extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE hComponent)
{
    Core &c = core();
    auto *rec = static_cast<HandleRec *>(hComponent);
    tvo_omx::Component *comp;
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (!rec || !c.handles.count(rec) || rec->magic != kHandleMagic)
            return OMX_ErrorInvalidComponent;
        c.handles.erase(rec);
        comp = rec->component;
    }
    comp->Shutdown();
    delete comp;
    rec->magic = 0;
    delete rec;
    return OMX_ErrorNone;
}

#define TVO_OMX_CALL(h, call)                                                                              \
    do {                                                                                                   \
        tvo_omx::Component *comp_ = lookup(h);                                                             \
        if (!comp_)                                                                                        \
            return OMX_ErrorInvalidComponent;                                                              \
        return comp_->call;                                                                                \
    } while (0)

extern "C" OMX_ERRORTYPE OMX_SendCommand(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data)
{
    TVO_OMX_CALL(h, SendCommand(cmd, param, data));
}

extern "C" OMX_ERRORTYPE OMX_GetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR param)
{
    TVO_OMX_CALL(h, GetParameter(index, param));
}

extern "C" OMX_ERRORTYPE OMX_SetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR param)
{
    TVO_OMX_CALL(h, SetParameter(index, param));
}

extern "C" OMX_ERRORTYPE OMX_GetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR config)
{
    TVO_OMX_CALL(h, GetConfig(index, config));
}

extern "C" OMX_ERRORTYPE OMX_SetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR config)
{
    TVO_OMX_CALL(h, SetConfig(index, config));
}

extern "C" OMX_ERRORTYPE OMX_GetState(OMX_HANDLETYPE h, OMX_STATETYPE *state)
{
    TVO_OMX_CALL(h, GetState(state));
}

extern "C" OMX_ERRORTYPE OMX_AllocateBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **pp, OMX_U32 port,
                                            OMX_PTR app_private, OMX_U32 size)
{
    TVO_OMX_CALL(h, AllocateBuffer(pp, port, app_private, size));
}

extern "C" OMX_ERRORTYPE OMX_UseBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **pp, OMX_U32 port, OMX_PTR app_private,
                                       OMX_U32 size, OMX_U8 *buffer)
{
    TVO_OMX_CALL(h, UseBuffer(pp, port, app_private, size, buffer));
}

extern "C" OMX_ERRORTYPE OMX_FreeBuffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE *hdr)
{
    TVO_OMX_CALL(h, FreeBuffer(port, hdr));
}

extern "C" OMX_ERRORTYPE OMX_EmptyThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *hdr)
{
    TVO_OMX_CALL(h, EmptyThisBuffer(hdr));
}

extern "C" OMX_ERRORTYPE OMX_FillThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *hdr)
{
    TVO_OMX_CALL(h, FillThisBuffer(hdr));
}
