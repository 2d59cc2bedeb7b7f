/* Video fingerprint verification ("vfp_detect"): keeps a fingerprint (mean luma of 8 x 8 blocks)
 * of every frame it is told about, holds the registered promos' picture signatures, and answers
 * "is promo X starting at time T?" with the frame shift that matches best, in ms.
 *
 * Everything reaches the task through its queue:
 *   "new_frame_in_frameQ <hex address> <sec> <nsec>"  fingerprint a frame held by the sender
 *   "verify_trigger <id> <sec> <nsec>"                answer "vfp_correction 1 <ms>" or "404"
 *   "fp_register_signatures <dir> <n> <id> <plays>..." replace the signatures ("<dir>/<id>_VID.dat")
 *   "fp_unregister_signatures"                        drop them all
 *   "lets_call_it_a_day"                              end the task
 * The frame is read in place when the notice is taken. Anyone who can open the queue could name
 * any address, so a notice is taken only when the whole frame lies inside an area a sender of
 * this process declared (vfp_frame_area_declare). */
#ifndef SPLICER_TRIGGER_VFP_DETECT_H
#define SPLICER_TRIGGER_VFP_DETECT_H

#include <cstddef>
#include <cstdint>

#define VFP_VERIFY_QUEUE "/com.telvo.rova.splicer.vfp_verify"
#define VFP_LOG_CAT "com.telvo.rova.splicer.trigger.vfp"
#define VFP_MSG_LEN 2048
#define VFP_QUEUE_MSGS 10
#define VFP_DB_SLOTS 64
#define VFP_MAX_KEY_FRAMES 30
#define VFP_SIG_NAME_LEN 64
#define VFP_MIN_SIG_MS 1000
#define VFP_MAX_SIG_MS 3000
#define VFP_LIVE_MS 8000

/* ---- frame geometry and the fingerprint of one frame */
typedef struct vfp_geometry {
    int width, height;
    int bytes_per_pixel; /* of the luma samples' plane: 2 for the packed 4:2:2 formats, 1 for NV12 */
    int luma_offset;     /* first luma byte in a pixel pair: 1 for "uyvy422", else 0 */
    int pitch;           /* bytes per line */
    int frame_size;      /* bytes of a whole frame without padding */
    int roi_offset;      /* first byte of the fingerprinted region */
    int blocks_x, blocks_y;
    int ffp_size;    /* bytes of a fingerprint: one per block */
    size_t read_end;     /* bytes from the frame's start that fingerprinting reads */
    size_t frame_extent; /* bytes from the frame's start to its last byte (at the pitch), at least read_end */
} vfp_geometry;

/* Fills g for frames of width x height of "uyvy422", "yuyv422" or "nv12", lines padded to a
 * multiple of cache_width bytes. -1 (logged) for another format, a cache width below 1 or a
 * frame without room for one block inside its margins. */
int init_vsig_module(vfp_geometry *g, int width, int height, int cache_width, const char *pix_fmt);

/* One byte per block, row by row: the mean of the block's 64 luma bytes, each clamped to
 * [16, 230] first (sum / 64, truncated). */
void vfp_fingerprint(const vfp_geometry *g, const uint8_t *frame, uint8_t *out);

/* ---- the task */
/* Sets the priority threshold of the task's log category ("ERROR", "DEBUG", ...; an empty or
 * unknown name leaves it as log4c's configuration has it). 0. */
int vfp_log_init(const char *threshold);

/* Starts the task: geometry, live history of VFP_LIVE_MS, signature database, a fresh queue
 * `queue` (mode 0660, 10 messages of 2048 bytes) and the answer queue `answer_queue` (opened
 * write-only: it must exist). 0 with *handle set; -1 with *handle NULL, after releasing what
 * was set up, also for a cache width or frame rate below 1 (the configuration key is named). */
int vfp_detect_init(int width, int height, int cache_width, const char *pix_fmt, int fps, const char *queue,
                    const char *answer_queue, void **handle);

/* Ends the task ("lets_call_it_a_day"), waits for it, closes the queues and frees everything. */
void destruct_vfp_handle(void *handle);

/* 1 while the task runs. */
int is_thread_alive(void *handle);

/* ---- frame notices */
/* Declares [base, base + len) as memory whose frames may be named in notices: a notice is
 * taken when the whole frame (frame_extent bytes) lies inside one declared area. -1 when the
 * table of areas is full or the area is empty or wraps. */
int vfp_frame_area_declare(const void *base, size_t len);
/* Withdraws the area declared at base. On return the task reads no frame of it any more. */
void vfp_frame_area_withdraw(const void *base);

/* The notice for the frame at `frame` with its time stamp, full-width address in hexadecimal.
 * Its length with the NUL, or -1 when it does not fit. */
int vfp_new_frame_format(char *out, size_t len, const void *frame, long sec, long nsec);
/* Sends that notice on VFP_VERIFY_QUEUE at priority 0 (waiting while the queue is full).
 * 0, or -1 when the queue cannot be opened or the send fails. */
int vfp_new_frame_send(const void *frame, long sec, long nsec);

#endif
