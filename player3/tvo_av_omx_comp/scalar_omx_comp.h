/* IL client of the video scaler "OMX.TI.VPSSM3.VFPC.INDTXSCWB": the video decoder's padded 4:2:0
 * frames (its output buffers, used in place) into 4:2:2 YUYV frames of the display port, with
 * the dynamic squeeze's geometry attached to every frame. One scaler per process.
 *
 * Output frames (records of the output queue "VIDDEC_SCALAR_OUTPUT"): data = the frame, length
 * = 2 x output width x frame height, time_ms = the decoded frame's, squeeze = the geometry the
 * frame was scaled at (inactive at full size). A progressive picture starts at line 0; an
 * interlaced one (decoder flag TVO_OMX_BUFFERFLAG_INTERLACED) has its first field from line 0
 * and its second from line height / 2 + middle padding. Lines are 2 x output width bytes. A
 * record of length 0 ends a file.
 *
 * Every wait on the component is bounded (the bound of its event context, scalar_get_ev_ctxt);
 * an error event while a command is awaited fails that command. */
#ifndef SCALAR_OMX_COMP_H
#define SCALAR_OMX_COMP_H

#include <stdint.h>
#include <time.h>

#include "omx_il.h"
#include "spotd_components.h"
#include "tvo_omx_ev_handler.h"

#define SCALAR_LOG_CATEGORY TVO_OMX_COMP_LOG_CATEGORY
#define SCALAR_MAX_BUFS 128

typedef struct scalar_init_params {
    int in_width;
    int in_frame_height; /* picture height + top padding */
    int top_padding;
    int in_stride;       /* the decoder's */
    int out_width;
    int out_height;
    int out_stride;
    int num_in_bufs;
    int num_out_bufs;
    int in_buf_size;
    int out_buf_size;    /* raised to what the output geometry needs */
    int frame_rate;      /* frames per 100 s */
    void (*out_empty_notify)(void *);
    void *out_empty_arg;
    void (*in_filled_notify)(void *);
    void *in_filled_arg;
    int squeeze_enabled;
    int squeeze_final_width;
    int squeeze_final_height;
    int squeeze_width_step;
    int squeeze_height_step;
    int squeeze_final_height_aston;
    spotd_squeeze_q_t *squeeze_q;
} scalar_init_params_t;

/* The decoder's output buffers (from viddec_get_output_buf_info): the scaler's input. */
typedef struct scalar_dec_buf_info {
    int num_bufs;
    int buf_size;
    OMX_BUFFERHEADERTYPE **headers; /* num_bufs of them */
} scalar_dec_buf_info_t;

typedef struct scalar_omx_comp scalar_omx_comp_t;

scalar_omx_comp_t *scalar_omx_comp_init(scalar_init_params_t *params);
int scalar_alloc_inp_out_bufs(scalar_omx_comp_t *c, const scalar_dec_buf_info_t *dec, uintptr_t dec_out_q);
int scalar_start(scalar_omx_comp_t *c);
/* Teardown: a failure is logged and ends the process. */
void scalar_set_idle(scalar_omx_comp_t *c);
void scalar_deinit(scalar_omx_comp_t *c);
void scalar_free_handle(scalar_omx_comp_t *c);
/* One processing step, on the decoder component task. */
void scalar_omx_comp_process(scalar_omx_comp_t *c);
void scalar_get_inp_out_bufq_hndls(scalar_omx_comp_t *c, uintptr_t *in, uintptr_t *out);
int scalar_omx_get_num_inp_frms_avail(scalar_omx_comp_t *c);
int spotd_set_scalar_output_height(int height);
int spotd_set_scalar_output_params(int width, int height);
void scalar_omx_set_abort_ts(scalar_omx_comp_t *c, struct timespec *t);
void spotd_scalar_squeeze(const DynamicCropParams *crop, int duration);
void spotd_scalar_stop_squeeze(void);

/* The scaler's event context: its bound applies to every wait on the component, the end of
 * stream's included. */
tvo_omx_ev_ctxt_t *scalar_get_ev_ctxt(scalar_omx_comp_t *c);
/* The OMX handle (tests). */
OMX_HANDLETYPE scalar_omx_get_handle(scalar_omx_comp_t *c);
/* The process's scaler, null when none. */
scalar_omx_comp_t *scalar_omx_current(void);

#endif
