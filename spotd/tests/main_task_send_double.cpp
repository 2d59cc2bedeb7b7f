/* In place of the engine's main task: its sender writes to the task's queue by name, where the
 * test reads what the policy manager sends (the handle is not looked at). */
#include "spotd_main_task.h"
#include "tvo_msgq.h"

#include <fcntl.h>

int spotd_main_task_send_msg(uintptr_t, const char *text, int length)
{
    return tvo_mq_post(SPOTD_MAIN_TASK_Q_PLAYOUT, O_WRONLY, text, length, 0);
}
