/* Event handling shared by the engine's OpenMAX IL clients (video decoder, scaler, audio
 * decoder): component events become semaphore posts that the control code waits on, and the
 * buffer-done callbacks that move buffers between a component and its buffer queues.
 *
 * Every wait is bounded (tvo_omx_ev_set_timeout_ms; TVO_OMX_EV_DEFAULT_TIMEOUT_MS unless set):
 * a component that never answers is logged and reported, not waited for forever. An
 * OMX_EventError that comes while a command is outstanding (from tvo_omx_ev_begin_command to
 * its wait) is that command's failure: the wait returns the event's error code at once.
 *
 * Logs go to the category TVO_OMX_COMP_LOG_CATEGORY. The handler runs on the components'
 * threads and only records and posts; the control code blocks in the waits. */
#ifndef TVO_OMX_EV_HANDLER_H
#define TVO_OMX_EV_HANDLER_H

#include <pthread.h>
#include <stdint.h>

#include "omx_il.h"
#include "tvo_omx_err.h"
#include "tvo_semp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TVO_OMX_COMP_LOG_CATEGORY "com.telvo.rova.player3.spotd.tvo_omx_comp"
#define TVO_OMX_EV_DEFAULT_TIMEOUT_MS 10000u

typedef struct tvo_omx_ev_ctxt {
    semp state_change;
    semp flush;
    semp eos;
    semp port_state;
    pthread_mutex_t lock;  /* the three below */
    semp *waiting;         /* the command wait in progress, woken by an error event */
    OMX_ERRORTYPE error;   /* error event of the outstanding command; OMX_ErrorNone when none */
    unsigned timeout_ms;
} tvo_omx_ev_ctxt_t;

/* New event context (all counts 0), or null when memory is short. */
tvo_omx_ev_ctxt_t *tvo_omx_ev_handler_init(void);
void tvo_omx_ev_handler_deinit(tvo_omx_ev_ctxt_t *ctx);
/* Bound of every wait from now on (0 keeps the default). */
void tvo_omx_ev_set_timeout_ms(tvo_omx_ev_ctxt_t *ctx, unsigned ms);
/* The bound now in force (for a client's own waits on the component's work). */
unsigned tvo_omx_ev_get_timeout_ms(tvo_omx_ev_ctxt_t *ctx);

/* Call before sending a command: forgets completions of earlier commands that came after their
 * wait gave up, and any earlier error event. */
void tvo_omx_ev_begin_command(tvo_omx_ev_ctxt_t *ctx);

/* Wait for the completion of a state change, flush or port enable/disable, or for the end of
 * stream. OMX_ErrorNone when it came; OMX_ErrorTimeout after the bound (logged); for the three
 * command waits, the code of an OMX_EventError that came meanwhile. */
OMX_ERRORTYPE tvo_omx_wait_state_change(tvo_omx_ev_ctxt_t *ctx);
OMX_ERRORTYPE tvo_omx_wait_for_flush_event(tvo_omx_ev_ctxt_t *ctx);
OMX_ERRORTYPE tvo_omx_wait_for_eos_event(tvo_omx_ev_ctxt_t *ctx);
OMX_ERRORTYPE tvo_omx_wait_for_port_state(tvo_omx_ev_ctxt_t *ctx);

/* Turns one component event into a post (see the .cpp for the table). OMX_ErrorNone. */
OMX_ERRORTYPE tvo_omx_ev_handler(tvo_omx_ev_ctxt_t *ctx, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2);

/* The header's buffer back to the queue *q as empty. */
OMX_ERRORTYPE av_common_EmptyBufferDone(OMX_HANDLETYPE comp, uintptr_t *q, OMX_BUFFERHEADERTYPE *hdr);
/* A filled record into the queue *out_q: data = pBuffer, offset = nOffset, filled length =
 * nFilledLen, time = low 32 bits of nTimeStamp, eos = 1 when nFlags has OMX_BUFFERFLAG_EOS. The
 * header itself is found again from the record: the queue is built over the headers' buffers
 * in header order, so the record's index is the header's. */
OMX_ERRORTYPE av_common_FillBufferDone(OMX_HANDLETYPE comp, uintptr_t *out_q, OMX_BUFFERHEADERTYPE *hdr);

#ifdef __cplusplus
}
#endif

#endif
