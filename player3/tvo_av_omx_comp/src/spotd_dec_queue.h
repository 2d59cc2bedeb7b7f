/* The message queue plumbing the audio and the video decoder component tasks share
 * (spotd_auddec_comp.cpp, spotd_viddec_comp.cpp): creating the queue, sending to it, the
 * wake-ups of the decoders, the start-of-file message and the stop of the task. Internal to
 * player3_dec_comps. */
#ifndef SPOTD_DEC_QUEUE_H
#define SPOTD_DEC_QUEUE_H

#include "spotd_dec_comps.h"
#include "tvo_msgq.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace dec_queue {

const char kStartOfFile[] = "ts_start_of_file_event";

/* The component's queue, made afresh (one left by an earlier run goes first); (mqd_t)-1 when it
 * cannot be made. */
inline mqd_t Create(const char *name)
{
    mq_unlink(name);
    struct mq_attr attr = {};
    attr.mq_maxmsg = SPOTD_DEC_QUEUE_MSGS;
    attr.mq_msgsize = SPOTD_DEC_QUEUE_MSG_SIZE;
    return tvo_mq_create(name, O_NONBLOCK, SPOTD_DEC_QUEUE_MODE, &attr);
}

/* `len` bytes of `text` at priority 0: 0, or -1. */
inline int Send(mqd_t mq, const char *text, int len) { return tvo_mq_send((int)mq, text, len, 0) < 0 ? -1 : 0; }

/* The decoders' wake-ups of the task. */
inline void NotifyOutEmpty(mqd_t mq)
{
    static const char m[] = "out_empty_buf_avail";
    Send(mq, m, (int)sizeof m);
}

inline void NotifyInFilled(mqd_t mq)
{
    static const char m[] = "inp_filled_buf_avail";
    Send(mq, m, (int)sizeof m);
}

/* Whether `msg` announces a file ("ts_start_of_file_event <name> <start ms>"); its name and
 * start time then. */
inline bool ParseStartOfFile(const char *msg, char (&name)[128], int *start_ms)
{
    if (strncmp(msg, kStartOfFile, sizeof kStartOfFile - 1) != 0)
        return false;
    name[0] = '\0';
    *start_ms = 0;
    sscanf(msg + sizeof kStartOfFile - 1, "%127s %d", name, start_ms);
    return true;
}

/* Ends the task with its quit message (`quit`, a literal sent with its terminating zero), then
 * closes and removes the queue `name`. */
template <size_t N> void Stop(mqd_t mq, std::thread &task, const char (&quit)[N], const char *name)
{
    Send(mq, quit, (int)N);
    if (task.joinable())
        task.join();
    mq_close(mq);
    mq_unlink(name);
}

} // namespace dec_queue

#endif
