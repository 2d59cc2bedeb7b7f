/* Client of the DMA transfer device /dev/dmaxfer0: open it, run one two-dimensional
 * copy between physical addresses, close it. A small library of its own: the video
 * compositor of splicer and spotd and the framebuffer layers of overlayd use it.
 * On the simulated board the device answers in processes that have the dmaxfer module
 * loaded (link the dmaxfer_builtin target). */
#ifndef DMAXFER_CLIENT_H
#define DMAXFER_CLIENT_H

#include "dmaxfer_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prints "Opening device /dev/dmaxfer0", opens it read-write and returns the descriptor;
 * on failure prints "FAILED in opening device /dev/dmaxfer0" and returns -1. */
int dmaxfer_init(void);
/* Runs the copy the record describes and returns when it is done: 0, or -1 (errno set)
 * after printing "FAILED in triggering dma". */
int dmaxfer_trigger_dma(int fd, struct dmaxfer_copy_params *params);
/* Prints "Closing device /dev/dmaxfer0" and closes; a non-zero result is also reported
 * ("FAILED in closing device /dev/dmaxfer0") and returned. */
int dmaxfer_exit(int fd);

#ifdef __cplusplus
}
#endif

#endif
