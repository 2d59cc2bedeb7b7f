/* Entry points of splicer's parts that are not built yet: the media player engine, the audio
 * loop and the TS-over-UDP input with its bus bridge. The start-up calls each through one of
 * these, behind the setting that switches the part on; each logs that its part is not built
 * and does nothing else, reporting that through its result. Building a part replaces its
 * placeholders with the real calls. */
#ifndef SPLICER_NOT_BUILT_H
#define SPLICER_NOT_BUILT_H

#include "display_controller.h"
#include "tvo_event_handler.h"

/* spotd_main_task_init(mode, controller, Player_Display_Q, event handler): null (no engine). */
void *not_built_spotd_main_task_init(int mode, DisplayController *controller, DisplayPortQueue *player_q,
                                     EventHandler *event_handler);
/* spotd_main_task_set_aud_pb_hndl(handle, pipe): -1. */
int not_built_spotd_main_task_set_aud_pb_hndl(void *engine, void *audio_pipe);

/* aloop_main_init(channels, delay ms, pipe, input, trigger configuration, ac3, mode): -1. */
int not_built_aloop_main_init(int channels, int delay_ms, void *pipe, const char *input, const char *trigger_config,
                              int ac3_enabled, int mode);
/* aloop_main_get_player3_audio_pipe(): null. */
void *not_built_aloop_main_get_player3_audio_pipe();

/* new AudioAes3ToAes3Pipe(channels, bytes a sample, rate, ms): null. */
void *not_built_AudioAes3ToAes3Pipe_create(int channels, int bytes_per_sample, int rate, int duration_ms);
/* new RovaTsOnIpMgr(...): null. */
void *not_built_RovaTsOnIpMgr_create(int num_pids, const int *pids, void *pipe, int ts_port, int clock_port,
                                     int dec_type, int channels, int rovabus_enabled, int bus_pid);
/* new RovabusManager and its thread: -1. */
int not_built_RovabusManager_start(void *ip_input);
/* the input's command thread (RovaTsOnIpMgr::ThreadEntryFunc): -1. */
int not_built_RovaTsOnIpMgr_start_command_thread(void *ip_input);

#endif
