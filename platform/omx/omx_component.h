/* Components of the simulated OpenMAX IL core.
 *
 * tvo_omx::Component runs what every IL component shares: the state machine (Loaded, Idle,
 * Executing, Pause) driven by commands on a thread of its own, port enable/disable and flush,
 * buffer allocation in the simulated physical memory (so DomxCore_mapUsrVirtualAddr2phy and the
 * DMA compositor can use the buffers), the record of every parameter it was given, and the
 * callbacks, which always come from the component's own threads.
 *
 * A component model derives from it, declares its ports and the parameters it accepts in its
 * constructor, and does its work in the hooks: StartProcessing / StopProcessing around the
 * Executing state, BufferQueued when the client hands it a buffer. It takes queued buffers with
 * TakeBuffer and hands them back with ReturnBuffer. To add a component to the core, give its
 * name and factory one line in omx_components.cpp (or call tvo_omx_register_component). */
#ifndef TVO_OMX_COMPONENT_H
#define TVO_OMX_COMPONENT_H

#include "omx_il.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tvo_omx {

class Component {
public:
    explicit Component(const std::string &name);
    virtual ~Component();
    Component(const Component &) = delete;
    Component &operator=(const Component &) = delete;

    const std::string &Name() const { return name_; }

    /* ---- entry points of the core (omx_core.cpp) ---- */
    void Attach(OMX_HANDLETYPE self, const OMX_CALLBACKTYPE *callbacks, OMX_PTR app_data);
    /* Stops the command thread and the processing; frees buffers the client left behind. */
    void Shutdown();

    OMX_ERRORTYPE SendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data);
    OMX_ERRORTYPE GetParameter(OMX_INDEXTYPE index, OMX_PTR param);
    OMX_ERRORTYPE SetParameter(OMX_INDEXTYPE index, OMX_PTR param);
    /* No configuration by default; a model that takes some overrides both. */
    virtual OMX_ERRORTYPE GetConfig(OMX_INDEXTYPE index, OMX_PTR config);
    virtual OMX_ERRORTYPE SetConfig(OMX_INDEXTYPE index, OMX_PTR config);
    OMX_ERRORTYPE GetState(OMX_STATETYPE *state);
    OMX_ERRORTYPE AllocateBuffer(OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app_private, OMX_U32 size);
    OMX_ERRORTYPE UseBuffer(OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app_private, OMX_U32 size,
                            OMX_U8 *buffer);
    OMX_ERRORTYPE FreeBuffer(OMX_U32 port, OMX_BUFFERHEADERTYPE *hdr);
    OMX_ERRORTYPE EmptyThisBuffer(OMX_BUFFERHEADERTYPE *hdr);
    OMX_ERRORTYPE FillThisBuffer(OMX_BUFFERHEADERTYPE *hdr);

    /* ---- inspection (tests) ---- */
    /* Bytes of the last SetParameter of `index` (for port records: of that port); empty when
     * never set. */
    std::vector<uint8_t> RecordedParam(OMX_INDEXTYPE index, OMX_U32 port = 0) const;
    /* Number of SetParameter calls accepted for `index`. */
    int ParamSetCount(OMX_INDEXTYPE index) const;
    /* Buffers the client has handed to the component and not got back, on `port`. */
    int BuffersHeld(OMX_U32 port) const;
    int BuffersAllocated(OMX_U32 port) const;
    OMX_STATETYPE State() const;

protected:
    /* ---- set-up by the model, in its constructor ---- */
    void AddPort(const OMX_PARAM_PORTDEFINITIONTYPE &def);
    /* Accepts SetParameter/GetParameter of a vendor record of `size` bytes (nSize must match).
     * With `per_port`, the record's third word is its port index. */
    void AcceptParam(OMX_INDEXTYPE index, size_t size, bool per_port);

    /* ---- hooks, all called on the component's command thread ---- */
    /* Idle -> Executing (and Pause -> Executing). */
    virtual void StartProcessing() {}
    /* Executing -> Idle or Pause, flush, port disable, shutdown: the model stops touching
     * buffers and returns once its own threads have let go of them. */
    virtual void StopProcessing() {}
    /* A record passed SetParameter's checks; the model may reject it. */
    virtual OMX_ERRORTYPE CheckParam(OMX_INDEXTYPE index, const void *param) { return OMX_ErrorNone; }

    /* Called on the command thread before a command is carried out (no lock held); it may hold
     * the command back for a while. An error here is reported as OMX_EventError (data2 = the
     * command) in place of the command's completion, and the command is dropped. */
    virtual OMX_ERRORTYPE BeforeCommand(OMX_COMMANDTYPE cmd, OMX_U32 param) { return OMX_ErrorNone; }

    /* Called on the client's thread, after a buffer was queued on `port` (no lock held). */
    virtual void BufferQueued(OMX_U32 port) {}

    /* ---- for the model's threads ---- */
    /* Takes the buffer at position `pos` (0 = the oldest) of the port's queue; null when the
     * queue is shorter or the component is not executing. */
    OMX_BUFFERHEADERTYPE *TakeBuffer(OMX_U32 port, size_t pos = 0);
    /* Queue length of a port (buffers handed in and not yet taken). */
    size_t QueuedBuffers(OMX_U32 port);
    /* Hands a taken buffer back to the client: FillBufferDone for an output port,
     * EmptyBufferDone for an input port. Call from the model's own thread. */
    void ReturnBuffer(OMX_BUFFERHEADERTYPE *hdr);
    void SendEvent(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, OMX_PTR data = nullptr);
    /* A copy of the port definition as the client set it. */
    OMX_PARAM_PORTDEFINITIONTYPE PortDef(OMX_U32 port) const;
    bool Executing() const;

private:
    struct Port {
        OMX_PARAM_PORTDEFINITIONTYPE def;
        std::vector<OMX_BUFFERHEADERTYPE *> buffers; /* allocated or used, in order */
        std::deque<OMX_BUFFERHEADERTYPE *> queue;    /* handed in, waiting for the model */
        std::set<OMX_BUFFERHEADERTYPE *> taken;      /* with the model */
    };
    struct BufferPriv {
        uint32_t phys;  /* 0 for UseBuffer */
        size_t map_len; /* mapping length when allocated here */
        bool owned;
    };
    struct Command {
        OMX_COMMANDTYPE cmd;
        OMX_U32 param;
    };
    struct AcceptedParam {
        size_t size;
        bool per_port;
    };

    void CommandThread();
    void DoStateSet(OMX_STATETYPE target, std::unique_lock<std::mutex> &g);
    void DoPortCommand(const Command &c, std::unique_lock<std::mutex> &g);
    void DoFlush(OMX_U32 port, std::unique_lock<std::mutex> &g);
    /* Returns every queued and taken buffer of the port(s) to the client (lock released
     * around the callbacks). */
    void ReturnAll(OMX_U32 port, std::unique_lock<std::mutex> &g);
    bool Populated(const Port &p) const;
    bool AllEnabledPopulated() const;
    bool AllDepopulated() const;
    Port *FindPort(OMX_U32 index);
    const Port *FindPort(OMX_U32 index) const;
    OMX_ERRORTYPE AddBuffer(OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app_private, OMX_U32 size,
                            OMX_U8 *buffer);
    OMX_ERRORTYPE QueueBuffer(OMX_BUFFERHEADERTYPE *hdr, bool fill);

    std::string name_;
    OMX_HANDLETYPE self_ = nullptr;
    OMX_CALLBACKTYPE callbacks_{};
    OMX_PTR app_data_ = nullptr;

    mutable std::mutex lock_;
    std::condition_variable cmd_cv_; /* commands, population changes, shutdown */
    std::deque<Command> commands_;
    std::thread cmd_thread_;
    bool shutdown_ = false;

    OMX_STATETYPE state_ = OMX_StateLoaded;
    std::vector<Port> ports_;
    std::map<OMX_BUFFERHEADERTYPE *, BufferPriv> buffers_;
    std::map<OMX_INDEXTYPE, AcceptedParam> accepted_;
    std::map<std::pair<OMX_INDEXTYPE, OMX_U32>, std::vector<uint8_t>> recorded_;
    std::map<OMX_INDEXTYPE, int> set_counts_;
};

/* A model that does its work on a thread of its own (the decoders, the scaler). The thread
 * sleeps until a buffer comes (BufferQueued) or the model starts, then calls WorkStep until it
 * has nothing more to move or the model stops. Also the command faults of the tests. */
class WorkerComponent : public Component {
public:
    /* ---- faults (tests) ---- */
    /* The next command is not carried out: OMX_EventError `err` (data2 = the command) instead. */
    void FailNextCommand(OMX_ERRORTYPE err);
    /* The next command is held `ms` before it is carried out. */
    void StallNextCommand(int ms);
    /* While on, the move to Executing does not complete (as the model waits on it, see its
     * StartProcessing). */
    void StallStart(bool on);

protected:
    /* `thread_name`: the work thread's name (a literal) */
    WorkerComponent(const std::string &name, const char *thread_name);
    ~WorkerComponent() override;

    /* One pass of the work thread (lock_ not held); true when something moved, so that it
     * is called again. */
    virtual bool WorkStep() = 0;
    /* Starts the work thread unless it runs, woken at once (buffers may have come while not
     * executing). */
    void StartWork();
    /* Stops the work thread and waits for it (unless called on it). */
    void StopWork();
    bool WorkRunning() const;

    OMX_ERRORTYPE BeforeCommand(OMX_COMMANDTYPE cmd, OMX_U32 param) override;
    void BufferQueued(OMX_U32 port) override;

    /* the model's own lock (not the base's): never held while calling into the core */
    mutable std::mutex lock_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool kick_ = false;
    bool stall_start_ = false;

private:
    void WorkLoop();

    const char *thread_name_;
    std::thread thread_;
    OMX_ERRORTYPE fail_command_ = OMX_ErrorNone;
    int stall_ms_ = 0;
};

typedef Component *(*Factory)(const char *name);

} // namespace tvo_omx

extern "C" {
/* Makes `name` known to OMX_GetHandle. 0, or -EEXIST. */
int tvo_omx_register_component(const char *name, tvo_omx::Factory factory);
/* The built-in components of the simulated board (omx_components.cpp); OMX_Init calls it. */
void tvo_omx_register_builtin_components(void);
/* The component behind a handle (tests); null for an unknown handle. */
tvo_omx::Component *tvo_omx_component_of(OMX_HANDLETYPE handle);
/* Handles currently open. */
int tvo_omx_open_handles(void);
}

#endif
