/* Entry points of splicer's parts that are not built yet: the media player engine. The
 * start-up calls each through one of these, behind the setting that switches the part on; each logs that its part is not built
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

#endif
