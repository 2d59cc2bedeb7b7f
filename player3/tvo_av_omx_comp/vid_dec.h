/* The engine's video decoder client: creates and configures "OMX.TI.DUCATI.VIDDEC", allocates
 * its buffers, feeds it elementary-stream units from its input queue, collects the decoded
 * pictures into its output queue, and drops the pictures that precede a file's start time.
 *
 * The component task calls viddec_omx_comp_process in its loop and steers the state changes
 * (alloc -> start -> set_idle -> deinit -> free_handle); the callbacks run on the component's
 * threads and share the context with the process step under its one lock.
 *
 * Output pictures (records of the output queue, for the scaler): data = the buffer, offset =
 * nOffset, filled length = nFilledLen (0 with eos = 1: the decoder's end of stream), time = the
 * unit's time stamp. Layout of a buffer, stride S (viddec_get_output_buf_info) and the height H
 * given at init: luma plane of S x (H + 96) bytes, then interleaved CbCr of S x (H + 96) / 2
 * bytes; the picture's luma starts at nOffset = 48 x S + 32, its chroma at line 24, byte column
 * 32 of the CbCr plane; whole frames (interlaced pictures with their fields interleaved). The
 * record's index is the position of its header in viddec_get_output_buf_info's table.
 *
 * Log category TVO_OMX_COMP_LOG_CATEGORY. */
#ifndef VID_DEC_H
#define VID_DEC_H

#include <stdint.h>

#include "omx_il.h"
#include "tvo_omx_ev_handler.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VIDDEC_MAX_BUFS 128
#define VIDDEC_MAX_UNITS_IN_FLIGHT 8

typedef struct viddec_init_params {
    int width;
    int height;       /* the frame height the output is laid out for (the padded height) */
    int frame_rate;   /* frames per 100 seconds */
    int num_inp_bufs;
    int num_out_bufs;
    int inp_buf_size;
    int out_buf_size; /* 0: the decoder computes (height + 96) x stride x 3 / 2 */
    void (*out_empty_notify)(void *);
    void *out_empty_arg;
    void (*inp_filled_notify)(void *);
    void *inp_filled_arg;
} viddec_init_params_t;

/* The decoder's output buffers, which the scaler uses as its input. */
typedef struct viddec_out_buf_info {
    int num_bufs;
    int buf_size;
    OMX_BUFFERHEADERTYPE *hdrs[VIDDEC_MAX_BUFS];
} viddec_out_buf_info_t;

typedef struct viddec_omx_comp viddec_omx_comp_t;

/* Creates and configures the component; the context, or null. */
viddec_omx_comp_t *viddec_omx_comp_init(const viddec_init_params_t *params);
/* To Idle with every buffer allocated, the queues built: 0, or -1. */
int viddec_alloc_inp_out_bufs(viddec_omx_comp_t *ctx);
/* To Executing: 0, or -1 (logged). */
int viddec_start(viddec_omx_comp_t *ctx);
/* To Idle; to Loaded with every buffer freed; the component, event context, queues and context
 * freed. A failure in any of them ends the process (abort) after its log. */
void viddec_set_idle(viddec_omx_comp_t *ctx);
void viddec_deinit(viddec_omx_comp_t *ctx);
void viddec_free_handle(viddec_omx_comp_t *ctx);

/* One feeding step; *eos_fed = 1 when an end-of-stream unit was fed. 0. */
int viddec_omx_comp_process(viddec_omx_comp_t *ctx, int *eos_fed);
/* Start time (ms) of the next file: its pictures before it are dropped. */
void viddec_omx_comp_set_start_time_of_newfile(viddec_omx_comp_t *ctx, uint32_t start_ms);
/* 1 while an end-of-stream unit is in the decoder and its empty end frame has not come out */
int viddec_omx_comp_end_frame_due(viddec_omx_comp_t *ctx);

void viddec_get_inp_out_bufq_hndls(viddec_omx_comp_t *ctx, uintptr_t *inp_q, uintptr_t *out_q);
/* Filled input units waiting. */
int viddec_omx_comp_check_inp_avail(viddec_omx_comp_t *ctx);
void viddec_get_output_buf_info(viddec_omx_comp_t *ctx, viddec_out_buf_info_t *info, int *stride);

/* The component handle and the event context (bounded waits, tests). */
OMX_HANDLETYPE viddec_get_component(viddec_omx_comp_t *ctx);
tvo_omx_ev_ctxt_t *viddec_get_ev_ctxt(viddec_omx_comp_t *ctx);

#ifdef __cplusplus
}
#endif

#endif
