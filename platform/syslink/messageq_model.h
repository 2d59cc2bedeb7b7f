/* Inside the message-queue model: the calls of the remote processors' side (the servers of
 * tvo_uia.h), which the host's faults never touch, and the board's set-up. */
#ifndef TVO_MESSAGEQ_MODEL_H
#define TVO_MESSAGEQ_MODEL_H

#include "messageq.h"

namespace tvo {
namespace msgq {

enum class FaultKind { Alloc, Put, Get };

/* A queue of processor `proc` (name NULL: anonymous). */
MessageQ_Handle create_on(uint16_t proc, const char *name);
int put(MessageQ_QueueId id, MessageQ_Msg msg);
int get(MessageQ_Handle h, MessageQ_Msg *msg, uint32_t timeout_ms);

void register_heap(uint16_t heap_id);
/* The host's next `count` calls of that kind fail; count < 0: every one; 0: none. */
void set_fault(FaultKind kind, int count);

/* Blocks until the host has tried to open `name` at least `n` times. */
void wait_opens(const char *name, unsigned long n);

} // namespace msgq
} // namespace tvo

#endif
