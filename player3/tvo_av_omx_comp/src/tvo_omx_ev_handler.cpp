#include "tvo_omx_ev_handler.h"

#include "spotd_bufq.h"
#include "tvo_log.h"
#include "tvo_time.h"

#include <cstdlib>
#include <cstring>
#include <new>

#define CAT TVO_OMX_COMP_LOG_CATEGORY

extern "C" tvo_omx_ev_ctxt_t *tvo_omx_ev_handler_init(void)
{
    auto *c = static_cast<tvo_omx_ev_ctxt_t *>(calloc(1, sizeof(tvo_omx_ev_ctxt_t)));
    if (!c)
        return nullptr;
    semp_init(&c->state_change, 0);
    semp_init(&c->flush, 0);
    semp_init(&c->eos, 0);
    semp_init(&c->port_state, 0);
    pthread_mutex_init(&c->lock, nullptr);
    c->waiting = nullptr;
    c->error = OMX_ErrorNone;
    c->timeout_ms = TVO_OMX_EV_DEFAULT_TIMEOUT_MS;
    return c;
}

extern "C" void tvo_omx_ev_handler_deinit(tvo_omx_ev_ctxt_t *c)
{
    if (!c)
        return;
    semp_deinit(&c->state_change);
    semp_deinit(&c->flush);
    semp_deinit(&c->eos);
    semp_deinit(&c->port_state);
    pthread_mutex_destroy(&c->lock);
    free(c);
}

extern "C" void tvo_omx_ev_set_timeout_ms(tvo_omx_ev_ctxt_t *c, unsigned ms)
{
    pthread_mutex_lock(&c->lock);
    c->timeout_ms = ms ? ms : TVO_OMX_EV_DEFAULT_TIMEOUT_MS;
    pthread_mutex_unlock(&c->lock);
}

extern "C" unsigned tvo_omx_ev_get_timeout_ms(tvo_omx_ev_ctxt_t *c)
{
    pthread_mutex_lock(&c->lock);
    const unsigned ms = c->timeout_ms;
    pthread_mutex_unlock(&c->lock);
    return ms;
}

extern "C" void tvo_omx_ev_begin_command(tvo_omx_ev_ctxt_t *c)
{
    pthread_mutex_lock(&c->lock);
    c->error = OMX_ErrorNone;
    semp_reset(&c->state_change);
    semp_reset(&c->flush);
    semp_reset(&c->port_state);
    pthread_mutex_unlock(&c->lock);
}

namespace {

OMX_ERRORTYPE wait_on(tvo_omx_ev_ctxt_t *c, semp *s, const char *what, bool command)
{
    pthread_mutex_lock(&c->lock);
    const unsigned bound = c->timeout_ms;
    if (command) {
        if (c->error != OMX_ErrorNone) {
            OMX_ERRORTYPE e = c->error;
            pthread_mutex_unlock(&c->lock);
            return e;
        }
        c->waiting = s;
    }
    pthread_mutex_unlock(&c->lock);

    const uint64_t deadline = tvo_monotonic_ms() + bound;
    OMX_ERRORTYPE result = OMX_ErrorTimeout;
    for (;;) {
        uint64_t now = tvo_monotonic_ms();
        if (now >= deadline)
            break;
        if (semp_pend_timeout_msec(s, (unsigned)(deadline - now)) == 0) {
            result = OMX_ErrorNone;
            break;
        }
    }
    pthread_mutex_lock(&c->lock);
    if (command) {
        c->waiting = nullptr;
        if (c->error != OMX_ErrorNone)
            result = c->error;
    }
    pthread_mutex_unlock(&c->lock);
    if (result == OMX_ErrorTimeout)
        TVO_LOG(CAT, 300, "Timed out after %u ms waiting for the %s event", bound, what);
    return result;
}

} // namespace

extern "C" OMX_ERRORTYPE tvo_omx_wait_state_change(tvo_omx_ev_ctxt_t *c)
{
    return wait_on(c, &c->state_change, "state change", true);
}

extern "C" OMX_ERRORTYPE tvo_omx_wait_for_flush_event(tvo_omx_ev_ctxt_t *c)
{
    return wait_on(c, &c->flush, "flush", true);
}

extern "C" OMX_ERRORTYPE tvo_omx_wait_for_eos_event(tvo_omx_ev_ctxt_t *c)
{
    return wait_on(c, &c->eos, "end-of-stream", false);
}

extern "C" OMX_ERRORTYPE tvo_omx_wait_for_port_state(tvo_omx_ev_ctxt_t *c)
{
    return wait_on(c, &c->port_state, "port state", true);
}

/* Event                   condition                          action
 * OMX_EventCmdComplete    StateSet / Flush / Port(En|Dis)able  post state change / flush / port state
 * OMX_EventError          any                                log; fails the outstanding command
 * OMX_EventBufferFlag     data2 = EOS                        log, post end of stream
 * others                                                     log */
extern "C" OMX_ERRORTYPE tvo_omx_ev_handler(tvo_omx_ev_ctxt_t *c, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2)
{
    switch (event) {
    case OMX_EventCmdComplete:
        if (data1 == OMX_CommandStateSet)
            semp_post(&c->state_change);
        else if (data1 == OMX_CommandFlush)
            semp_post(&c->flush);
        else if (data1 == OMX_CommandPortDisable || data1 == OMX_CommandPortEnable)
            semp_post(&c->port_state);
        break;
    case OMX_EventError:
        TVO_LOG(CAT, 300, "*** unrecoverable error: %s (0x%lx)", tvo_omx_ErrorToStr((OMX_ERRORTYPE)data1),
                (unsigned long)data1);
        pthread_mutex_lock(&c->lock);
        c->error = (OMX_ERRORTYPE)data1;
        if (c->error == OMX_ErrorNone)
            c->error = OMX_ErrorUndefined; /* an error event never reads as success */
        if (c->waiting)
            semp_post(c->waiting);
        pthread_mutex_unlock(&c->lock);
        break;
    case OMX_EventBufferFlag:
        if (data2 == OMX_BUFFERFLAG_EOS) {
            TVO_LOG(CAT, 600, "***** got EOS event \n");
            semp_post(&c->eos);
        }
        break;
    default:
        TVO_LOG(CAT, 300, "unhandled event, param1 = %i, param2 = %i", (int)data1, (int)data2);
        break;
    }
    return OMX_ErrorNone;
}

extern "C" OMX_ERRORTYPE av_common_EmptyBufferDone(OMX_HANDLETYPE, uintptr_t *q, OMX_BUFFERHEADERTYPE *hdr)
{
    spotd_buf_t b;
    memset(&b, 0, sizeof b);
    b.data = hdr->pBuffer;
    spotd_bufq_put_empty_buf(*q, &b);
    return OMX_ErrorNone;
}

extern "C" OMX_ERRORTYPE av_common_FillBufferDone(OMX_HANDLETYPE, uintptr_t *out_q, OMX_BUFFERHEADERTYPE *hdr)
{
    spotd_buf_t b;
    memset(&b, 0, sizeof b);
    b.data = hdr->pBuffer;
    b.offset = (int32_t)hdr->nOffset;
    b.filled_len = (int32_t)hdr->nFilledLen;
    b.time_ms = (int32_t)(uint32_t)hdr->nTimeStamp;
    b.eos = (hdr->nFlags & OMX_BUFFERFLAG_EOS) ? 1 : 0;
    spotd_bufq_put_filled_buf(*out_q, &b);
    return OMX_ErrorNone;
}
