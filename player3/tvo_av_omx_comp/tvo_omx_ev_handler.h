/* Event handling of the engine's OpenMAX IL clients: component events become counts that the
 * control code waits on.
 *
 * Every wait is bounded (tvo_omx_ev_timeout_ms, logged when it runs out), and an OMX_EventError
 * that arrives while a command is awaited fails that wait: a component that refuses or never
 * finishes a command must not hang the task that sent it. A client marks the start of a command
 * with tvo_omx_ev_expect() before OMX_SendCommand; errors outside a command (a corrupt frame
 * while streaming) are only logged.
 *
 * Log category "com.telvo.rova.player3.spotd.tvo_omx_comp". */
#ifndef TVO_OMX_EV_HANDLER_H
#define TVO_OMX_EV_HANDLER_H

#include "omx_il.h"

#define TVO_OMX_COMP_LOG_CATEGORY "com.telvo.rova.player3.spotd.tvo_omx_comp"

/* How long a wait lasts by default. */
#define TVO_OMX_EV_TIMEOUT_MS 5000

typedef struct tvo_omx_ev_ctx tvo_omx_ev_ctx_t;

/* New event context, or null when memory is short. */
tvo_omx_ev_ctx_t *tvo_omx_ev_handler_init(void);
void tvo_omx_ev_handler_deinit(tvo_omx_ev_ctx_t *ctx);

/* A command is about to be sent: error events from now on fail the next wait. */
void tvo_omx_ev_expect(tvo_omx_ev_ctx_t *ctx);

/* Each takes one event of its kind: 0, or -1 after an error event of the awaited command or
 * when the time runs out (both logged; the error code in *error when not null, OMX_ErrorTimeout
 * for a time-out). */
int tvo_omx_wait_state_change(tvo_omx_ev_ctx_t *ctx);
int tvo_omx_wait_for_flush_event(tvo_omx_ev_ctx_t *ctx);
int tvo_omx_wait_for_eos_event(tvo_omx_ev_ctx_t *ctx);
int tvo_omx_wait_for_port_state(tvo_omx_ev_ctx_t *ctx);
/* The error of the last failed wait (OMX_ErrorNone after a successful one). */
OMX_ERRORTYPE tvo_omx_ev_last_error(tvo_omx_ev_ctx_t *ctx);

/* Feeds one component event in (from the component's EventHandler callback). */
void tvo_omx_ev_handler(tvo_omx_ev_ctx_t *ctx, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2);

/* The wait bound of every context, in ms (tests shorten it). */
void tvo_omx_ev_set_timeout_ms(unsigned ms);
unsigned tvo_omx_ev_timeout_ms(void);

/* The IL name of an error code ("OMX_ErrorNone", "OMX_ErrorInsufficientResources" ..
 * "OMX_ErrorTimeout"); "<unknown>" for any other. */
const char *tvo_omx_ErrorToStr(OMX_ERRORTYPE code);

#endif
