/* AC-3 pass-through in place of the audio decoder: every AC-3 sync frame of the ad file travels
 * unchanged as an IEC 61937 burst through the PCM path (two 16-bit channels at 48 kHz), one
 * burst of 1536 samples (32 ms) per output buffer, under the same timing rules as the decoder
 * (aud_dec.h), counted in whole sync frames. Silence is a burst of an AC-3 frame of digital
 * silence at the file's bit rate (every 48 kHz bit rate has one).
 *
 * Output buffers: data = the burst as little-endian 16-bit words (Pa 0xF872, Pb 0x4E1F, Pc 1,
 * Pd = frame bits, the frame with each byte pair swapped, zeros), filled_len = the output
 * buffer size (6144 for 1536-sample bursts), time_ms = the play position after the burst;
 * filled_len 0 ends a file.
 *
 * No callbacks: the component task alone calls these, each under the state's mutex. */
#ifndef TVO_AC3_AUD_DEC_H
#define TVO_AC3_AUD_DEC_H

#include <stddef.h>
#include <stdint.h>

#define AC3_AUDDEC_RING_SIZE 256
#define AC3_SYNC_FRAME_SAMPLES 1536
#define AC3_SYNC_FRAME_MS 32

typedef struct {
    int sample_rate;     /* 48000 */
    int num_inp_bufs;
    int num_out_bufs;    /* at most AC3_AUDDEC_RING_SIZE */
    int inp_buf_size;
    int out_buf_size;    /* 4 x 1536: one burst */
    int vid_frame_rate;  /* frames per 100 s: 2500, 2997, 5994 */
} __ac3_auddec_init_params_t;

typedef struct {
    int done;
    int64_t num_vid_frames;
    int last_play_ms;
    int tot_vid_ms;
    int64_t frames_released;
} __ac3_auddec_out_params_t;

void *ac3_auddec_init(__ac3_auddec_init_params_t *params);
int ac3_auddec_start(void *h);
int ac3_auddec_omx_comp_process(void *h, __ac3_auddec_out_params_t *out);
int ac3_auddec_omx_comp_set_start_time_of_newfile(void *h, unsigned start_ms);
int ac3_auddec_omx_comp_check_inp_avail(void *h);
int ac3_auddec_get_inp_out_bufq_hndls(void *h, uintptr_t *in, uintptr_t *out);
/* Frees the state and its queues (the handle is gone after it). */
int ac3_auddec_deinit(void *h);
void ac3_adp_set_alc_params(unsigned enabled, int delta_db, unsigned peak_pcm_local_ad);
void ac3_adp_set_nw_pcm_level(int level);

/* Clears out_len bytes at out and writes the burst of the frame: 0, or -1 when the frame does
 * not fit (out then all zero). */
int ConvertAc3ToAes3(const unsigned char *frame, int frame_len, unsigned char *out, int out_len);
/* A burst of the silence frame of the state's current bit rate: 0, or -1 as above. */
int insert_ac3_silence_frame(void *h, unsigned char *out, int out_len);

/* Bytes of an AC-3 frame from its fifth header byte (fscod bits 7-6, frmsizecod bits 5-0);
 * 0 for fscod 3 or a code above 37. */
int ac3_frame_size_from_byte4(unsigned char byte4);
/* The silence sync frame of a 48 kHz bit rate (kbit/s) and its size; null when the rate is not
 * one of AC-3's. */
const unsigned char *ac3_silence_frame_for_rate(int kbps, size_t *size);

#endif
