#include "tvo_omx_ev_handler.h"

#include "tvo_log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

namespace {

enum Kind { STATE = 0, FLUSH, EOS, PORT, KINDS };
const char *const kKindNames[KINDS] = {"state change", "flush", "end of stream", "port state"};

std::atomic<unsigned> g_timeout_ms{TVO_OMX_EV_TIMEOUT_MS};

} // namespace

struct tvo_omx_ev_ctx {
    std::mutex lock;
    std::condition_variable cv;
    int count[KINDS] = {0, 0, 0, 0};
    bool expecting = false;                 /* a command is awaited */
    OMX_ERRORTYPE error = OMX_ErrorNone;    /* error event of the awaited command */
    OMX_ERRORTYPE last_error = OMX_ErrorNone;
};

tvo_omx_ev_ctx_t *tvo_omx_ev_handler_init(void)
{
    return new (std::nothrow) tvo_omx_ev_ctx;
}

void tvo_omx_ev_handler_deinit(tvo_omx_ev_ctx_t *ctx)
{
    delete ctx;
}

void tvo_omx_ev_expect(tvo_omx_ev_ctx_t *ctx)
{
    std::lock_guard<std::mutex> g(ctx->lock);
    ctx->expecting = true;
    ctx->error = OMX_ErrorNone;
}

void tvo_omx_ev_set_timeout_ms(unsigned ms) { g_timeout_ms = ms; }
unsigned tvo_omx_ev_timeout_ms(void) { return g_timeout_ms; }

static int wait_for(tvo_omx_ev_ctx_t *ctx, int kind)
{
    const unsigned ms = g_timeout_ms;
    std::unique_lock<std::mutex> g(ctx->lock);
    bool got = ctx->cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
        return ctx->count[kind] > 0 || ctx->error != OMX_ErrorNone;
    });
    if (got && ctx->error == OMX_ErrorNone) {
        ctx->count[kind]--;
        ctx->expecting = false;
        ctx->last_error = OMX_ErrorNone;
        return 0;
    }
    OMX_ERRORTYPE e = got ? ctx->error : OMX_ErrorTimeout;
    ctx->error = OMX_ErrorNone;
    ctx->expecting = false;
    ctx->last_error = e;
    g.unlock();
    if (e == OMX_ErrorTimeout)
        TVO_LOG(TVO_OMX_COMP_LOG_CATEGORY, 300, "No %s event in %u ms: the command failed", kKindNames[kind], ms);
    else
        TVO_LOG(TVO_OMX_COMP_LOG_CATEGORY, 300, "Error event %s while waiting for %s: the command failed",
                tvo_omx_ErrorToStr(e), kKindNames[kind]);
    return -1;
}

int tvo_omx_wait_state_change(tvo_omx_ev_ctx_t *ctx) { return wait_for(ctx, STATE); }
int tvo_omx_wait_for_flush_event(tvo_omx_ev_ctx_t *ctx) { return wait_for(ctx, FLUSH); }
int tvo_omx_wait_for_eos_event(tvo_omx_ev_ctx_t *ctx) { return wait_for(ctx, EOS); }
int tvo_omx_wait_for_port_state(tvo_omx_ev_ctx_t *ctx) { return wait_for(ctx, PORT); }

OMX_ERRORTYPE tvo_omx_ev_last_error(tvo_omx_ev_ctx_t *ctx)
{
    std::lock_guard<std::mutex> g(ctx->lock);
    return ctx->last_error;
}

static void post(tvo_omx_ev_ctx_t *ctx, int kind)
{
    {
        std::lock_guard<std::mutex> g(ctx->lock);
        ctx->count[kind]++;
    }
    ctx->cv.notify_all();
}

void tvo_omx_ev_handler(tvo_omx_ev_ctx_t *ctx, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2)
{
    switch (event) {
    case OMX_EventCmdComplete:
        if (data1 == OMX_CommandStateSet)
            post(ctx, STATE);
        else if (data1 == OMX_CommandFlush)
            post(ctx, FLUSH);
        else if (data1 == OMX_CommandPortDisable || data1 == OMX_CommandPortEnable)
            post(ctx, PORT);
        break;
    case OMX_EventError:
        TVO_LOG(TVO_OMX_COMP_LOG_CATEGORY, 300, "*** unrecoverable error: %s (0x%lx)",
                tvo_omx_ErrorToStr((OMX_ERRORTYPE)data1), (unsigned long)data1);
        {
            std::lock_guard<std::mutex> g(ctx->lock);
            if (ctx->expecting && ctx->error == OMX_ErrorNone)
                ctx->error = (OMX_ERRORTYPE)data1;
        }
        ctx->cv.notify_all();
        break;
    case OMX_EventBufferFlag:
        if (data2 == OMX_BUFFERFLAG_EOS) {
            TVO_LOG(TVO_OMX_COMP_LOG_CATEGORY, 600, "***** got EOS event \n");
            post(ctx, EOS);
        }
        break;
    default:
        TVO_LOG(TVO_OMX_COMP_LOG_CATEGORY, 300, "unhandled event, param1 = %i, param2 = %i", (int)data1, (int)data2);
        break;
    }
}

const char *tvo_omx_ErrorToStr(OMX_ERRORTYPE code)
{
    static const char *const kNames[] = {
        "OMX_ErrorInsufficientResources", "OMX_ErrorUndefined",       "OMX_ErrorInvalidComponentName",
        "OMX_ErrorComponentNotFound",     "OMX_ErrorInvalidComponent", "OMX_ErrorBadParameter",
        "OMX_ErrorNotImplemented",        "OMX_ErrorUnderflow",        "OMX_ErrorOverflow",
        "OMX_ErrorHardware",              "OMX_ErrorInvalidState",     "OMX_ErrorStreamCorrupt",
        "OMX_ErrorPortsNotCompatible",    "OMX_ErrorResourcesLost",    "OMX_ErrorNoMore",
        "OMX_ErrorVersionMismatch",       "OMX_ErrorNotReady",         "OMX_ErrorTimeout",
    };
    uint32_t c = (uint32_t)code;
    if (c == 0)
        return "OMX_ErrorNone";
    if (c >= 0x80001000u && c <= 0x80001011u)
        return kNames[c - 0x80001000u];
    return "<unknown>";
}
