/* FIFO record I/O of the bus ("binf42d"). Every bus FIFO carries records:
 *   data: "cmd\0", payload length N (2 bytes, little-endian), N payload bytes
 *   end:  "end\0" (the writer has finished)
 * An endpoint is a plain structure owned by the caller, who fills in path, buffer,
 * buffer_len and the three configuration bits, then calls the operations. The operations
 * return nothing: after each call the caller tests `no_op`, and a reason bit tells why. */
#ifndef BINF42D_H
#define BINF42D_H

#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>

/* Mode of a FIFO created by binf42d_open: owner and group only, whatever the umask. */
#define BINF42D_FIFO_MODE 0660

typedef struct {
    pthread_t thread_id;  /* the thread that set the writer up */
    sigset_t sigpipe_mask; /* SIGPIPE alone */
    int sigpipe_pending;  /* SIGPIPE was already pending at set-up */
    int sigpipe_unblock;  /* SIGPIPE was not blocked before set-up: close unblocks it */
} t_sigblock_context;

typedef struct {
    const char *path;   /* not owned */
    char *buffer;       /* not owned: the payload read, or the payload to write */
    int32_t buffer_len; /* capacity of buffer */

    /* configuration */
    unsigned int read : 1;   /* 1 reader, 0 writer */
    unsigned int fifo : 1;   /* the path must be a FIFO */
    unsigned int create : 1; /* create the FIFO when the path is missing */

    uint16_t op_len; /* payload length of the last record read, or of the record to write */

    /* results: no_op plus one reason for every failure */
    unsigned int no_op : 1;
    unsigned int not_exist : 1;
    unsigned int not_a_fifo : 1;
    unsigned int cr_failed : 1;
    unsigned int eof : 1;
    unsigned int open_error : 1;
    unsigned int write_error : 1;
    unsigned int read_error : 1;
    unsigned int overflow : 1;
    unsigned int terminated : 1;
    /* state, kept by binf42d_clear_flags */
    unsigned int created : 1;
    unsigned int term_written : 1;

    int32_t fd; /* -1 while not open */
    t_sigblock_context block_ctx;
} t_rbus_binf42d_context;

/* Sets the endpoint up (`context` only names it in log lines); opens no descriptor.
 * A missing path with `fifo` and `create` becomes a FIFO of mode 0660; with `fifo` alone it
 * is `not_exist`; an existing path that must be a FIFO and is not is `not_a_fifo`.
 * A writer blocks SIGPIPE in the calling thread, so that a write to a FIFO whose reader is
 * gone fails with `write_error` instead of ending the process. */
void binf42d_open(t_rbus_binf42d_context *ctx, const char *context);

/* Reads one record into `buffer` (`op_len` := its length). The first read opens the path
 * and waits for a writer. The end record sets `terminated`; a payload that does not fit
 * (length >= buffer_len) sets `overflow` and stays unread. */
void binf42d_read_packet(t_rbus_binf42d_context *ctx);

/* terminate == 0: writes a data record of `op_len` bytes from `buffer`; else the end
 * record. The first write opens the path and waits for a reader. */
void binf42d_write_packet(t_rbus_binf42d_context *ctx, int terminate);

/* Ends the endpoint: a writer first sends the end record unless it did already, then
 * restores SIGPIPE (same thread only); closes the descriptor; with `remove_file` removes
 * the path. Nothing on an endpoint that is not set up. */
void binf42d_close(t_rbus_binf42d_context *ctx, const char *context, int remove_file);

/* Clears no_op and the reason bits; keeps `created` and `term_written`. */
void binf42d_clear_flags(t_rbus_binf42d_context *ctx);

/* Prints the first reason of the last failure, no line end ("%s:error:%s:on open", ...);
 * nothing when no reason bit is set. */
void dump_reason_for_no_op(const t_rbus_binf42d_context *ctx, FILE *stream, const char *context);

#endif
