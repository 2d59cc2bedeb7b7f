/* Trace configuration of the media cores: at start-up spotd asks the logger configuration
 * server of each media core (VPSS and video M3) to switch its OpenMAX IL debug logging on, and
 * waits for each acknowledgement. Runs on the main thread before any thread of spotd's own. */
#ifndef SPOTD_TRACE_CFG_H
#define SPOTD_TRACE_CFG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The three configuration words of one request, in message order. */
typedef struct {
    uint32_t word[3];
} config;

/* One request/answer exchange with the server of core 1 (video) or 2 (VPSS); any other id is
 * reported on standard output and nothing is sent. Waits until the server is up and has
 * answered; a failure of the exchange ends the process (System_abort). */
void configureUiaLoggerClient(int core_id, const config *words);

/* Words 1, 8, 1 to the VPSS core, then to the video core. */
void enable_omx_debug_logs(void);

#ifdef __cplusplus
}
#endif

#endif
