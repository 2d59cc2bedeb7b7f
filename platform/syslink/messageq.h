/* Inter-processor message queues of the simulated board: the calls the host uses of the SoC's
 * MessageQ interface, to talk to servers that run on the media cores. Written for this system;
 * the board's own headers take its place there.
 *
 * Queues are named (or anonymous) and live on one processor; a queue id carries the processor
 * and the queue's index on it. A message starts with a 32-byte header; it is allocated from a
 * heap by id, handed over by put and taken by get, and goes back to its heap with free. In the
 * model every processor is a thread of this process (tvo_uia.h starts the media cores' servers);
 * the calls below are the host's, and the board's faults (messageq_fault=, tvo_board.h) apply
 * to them only. */
#ifndef TVO_MESSAGEQ_H
#define TVO_MESSAGEQ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Processor ids of the SoC: the media cores' servers are addressed by them. */
#define MultiProc_DSP 0
#define MultiProc_VIDEO_M3 1
#define MultiProc_VPSS_M3 2
#define MultiProc_HOST 3

#define MessageQ_S_SUCCESS 0
#define MessageQ_E_FAIL (-1)
#define MessageQ_E_INVALIDARG (-2)
#define MessageQ_E_NOTFOUND (-5)
#define MessageQ_E_TIMEOUT (-6)

#define MessageQ_FOREVER (~0u)
#define MessageQ_INVALIDMESSAGEQ 0xFFFFu
#define MessageQ_INVALIDMSGID 0xFFFFu

typedef uint32_t MessageQ_QueueId; /* processor << 16 | queue index */

typedef struct {
    uint32_t reserved0; /* link words, the model's own */
    uint32_t reserved1;
    uint32_t msgSize; /* the whole message, header included */
    uint16_t flags;
    uint16_t msgId;
    uint16_t dstId; /* queue index and processor it was put to */
    uint16_t dstProc;
    uint16_t replyId; /* queue the answer goes to (MessageQ_setReplyQueue) */
    uint16_t replyProc;
    uint16_t srcProc;
    uint16_t heapId;
    uint16_t seqNum;
    uint16_t reserved;
} MessageQ_MsgHeader;

typedef MessageQ_MsgHeader *MessageQ_Msg;
typedef struct MessageQ_Object *MessageQ_Handle;

typedef struct {
    void *synchronizer; /* unused: gets block on the queue itself */
} MessageQ_Params;

void MessageQ_Params_init(MessageQ_Params *params);

/* A queue of the host; name NULL: anonymous (reachable through its id only). NULL when the
 * name is taken. */
MessageQ_Handle MessageQ_create(const char *name, const MessageQ_Params *params);
/* Deletes the queue, freeing messages still in it; *handle becomes NULL. */
int MessageQ_delete(MessageQ_Handle *handle);
/* The id of the queue of that name on any processor, or MessageQ_E_NOTFOUND. */
int MessageQ_open(const char *name, MessageQ_QueueId *queue_id);
int MessageQ_close(MessageQ_QueueId *queue_id);

/* A message of `size` bytes (at least the header) from heap `heap_id`; NULL when the heap is
 * not registered or has no memory. */
MessageQ_Msg MessageQ_alloc(uint16_t heap_id, uint32_t size);
int MessageQ_free(MessageQ_Msg msg);
/* Hands the message to the queue; on success the receiver owns it, on failure still the caller. */
int MessageQ_put(MessageQ_QueueId queue_id, MessageQ_Msg msg);
/* The next message of the queue, waiting up to `timeout_ms` (MessageQ_FOREVER: no limit);
 * MessageQ_E_TIMEOUT when none came. */
int MessageQ_get(MessageQ_Handle handle, MessageQ_Msg *msg, uint32_t timeout_ms);

MessageQ_QueueId MessageQ_getQueueId(MessageQ_Handle handle);
void MessageQ_setReplyQueue(MessageQ_Handle handle, MessageQ_Msg msg);
MessageQ_QueueId MessageQ_getReplyQueue(MessageQ_Msg msg);

#define MessageQ_getMsgId(msg) (((MessageQ_Msg)(msg))->msgId)
#define MessageQ_setMsgId(msg, id) (((MessageQ_Msg)(msg))->msgId = (uint16_t)(id))
#define MessageQ_getMsgSize(msg) (((MessageQ_Msg)(msg))->msgSize)

#ifdef __cplusplus
}
#endif

#endif
