/* The command handler of the overlay daemon: the command queue "/com.telvo.rova.overlayd"
 * and the text protocol of its commands (comma-separated name=value tuples, the first
 * tuple's value naming the command). */
#ifndef GFX_MSGHANDLER_H
#define GFX_MSGHANDLER_H

#include "gfx_params.h"
#include "gfx_rndr.h"
#include "gfx_scnmgr.h"

#define GFX_CMD_QUEUE "/com.telvo.rova.overlayd"
/* Readers and writers of the system run as one user (or its group): nobody else may
 * command the overlay. */
#define GFX_CMD_QUEUE_MODE 0660
#define GFX_MAX_TUPLES 16

struct gfx_msghandler {
    int mqd;
    char *buf;      /* the queue's message size + 1 */
    long msg_size;
    double fps;
    struct gfx_scnmgr *scnmgr;
    struct gfx_rndr *rndr;
};

/* Parameter table, queue (opened, created when missing, emptied) and frame rate.
 * 0, -1 (queue), -12 (no memory). */
int gfx_msghandler_create(struct gfx_msghandler **handler, struct gfx_scnmgr *scnmgr, struct gfx_rndr *rndr);
/* Closes the queue and frees the handler. */
void gfx_msghandler_destroy(struct gfx_msghandler *h);
/* Opens and empties the queue, allocates the receive buffer: 0 or -1. */
int gfx_init_msg_q_n_buf(struct gfx_msghandler *h);

/* The command loop: 0 after "quit", -1 when a receive failed. */
int gfx_message_handler(struct gfx_msghandler *h);
/* One command text (changed in place): 1 for "quit", else 0. */
int gfx_msghandler_process(struct gfx_msghandler *h, char *text);

/* Builds the sequence of a `seq_start` from the command's tuples and the asset's
 * meta.txt and hands it to the scene manager: its result, or -22 / -2 when refused here. */
int gfx_handle_seq_start(struct gfx_msghandler *h, char **names, char **values, int n);

#endif
