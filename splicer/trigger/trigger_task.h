/* The trigger task ("afp-trg"): owns the detection queue, hands every message to the AFP
 * detector and sends the splice decision to the media player, to cueBroker and to the audio
 * loop. */
#ifndef SPLICER_TRIGGER_TRIGGER_TASK_H
#define SPLICER_TRIGGER_TRIGGER_TASK_H

#include <pthread.h>
#include <mqueue.h>
#include <stdint.h>

#include "afp_detect.h"

#define TRIGGER_FPDETECT_QUEUE "/com.telvo.rova.splicer.fpdetect"
#define TRIGGER_VFP_QUEUE "/com.telvo.rova.splicer.vfp_verify"
#define TRIGGER_PLAYER_QUEUE "/com.telvo.rova.mediaPlayer"
#define TRIGGER_GEL_QUEUE "/com.telvo.rova.gel"
#define TRIGGER_ADPCLIENT_QUEUE "/com.telvo.rova.adpclient"
#define TRIGGER_ALOOP_QUEUE "/com.telvo.rova.splicer.aloop"
#define TRIGGER_QUEUE_MSGS 64
#define TRIGGER_QUEUE_MSG_LEN 2048
#define TRIGGER_CAT "com.telvo.rova.splicer.trigger"
#define TRIGGER_VLOOP_CAT "com.telvo.rova.splicer.vloop"

#define TRIGGER_TASK_NORMAL 3
#define TRIGGER_TASK_FLUSH 4

/* What the audio loop starts detection with. */
typedef struct trigger_detect_init_params {
    char config_file[256];
    int reserved; /* 0 */
    int delay_ms;
    int num_channels; /* 16-bit values per sample frame of the notices: 2 in AC-3 mode */
    int ac3_enabled;
} trigger_detect_init_params;

typedef struct trigger_detect_ctx {
    volatile int task_state;
    mqd_t q;
    int sample_rate;
    pthread_t thread;
    char rx[TRIGGER_QUEUE_MSG_LEN + 1]; /* one more: a text that fills the queue's size gets its NUL */
    int vfp_enabled;
    afp_detect_ctx_t *afp;
    void *vfp;
    mqd_t vfp_q;
} trigger_detect_ctx_t;

/* Starts trigger detection; NULL when it cannot start. */
trigger_detect_ctx_t *trigger_detect_init(const trigger_detect_init_params *params);
int trigger_detect_send_msg(trigger_detect_ctx_t *ctx, const char *msg, int len);
void trigger_set_flush(trigger_detect_ctx_t *ctx);
void trigger_set_afp_detect(trigger_detect_ctx_t *ctx);
void *trigger_detect_get_vfp_hndl(trigger_detect_ctx_t *ctx);

/* One received message, as the thread handles it (the text must be NUL-terminated). */
void trigger_detect_handle_msg(trigger_detect_ctx_t *ctx, char *msg);

/* The splice decision (the splice clock is set in the AFP context by the caller). */
void afp_on_final_splice_decision(afp_detect_ctx_t *afp, int ms_since_promo_start, const char *sigid,
                                  int duration_ms, int loop_delay_ms);
/* Opens the queue, sends len bytes at priority 1, closes it. 0, or -1 when not sent. */
int send_msg_to_player(const char *msg, int len);
/* "fp_detected"/"fp_completed" texts: to cueBroker, else to the outside client queue. */
int trigger_send_to_event_manager(const char *msg);

#endif
