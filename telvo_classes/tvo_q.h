/* Fixed ring of fixed-size elements, guarded by a mutex. head == tail means empty, so a
 * ring of `capacity` holds at most capacity - 1 elements; tvo_q_enqueue does not check,
 * the caller keeps below that. */
#ifndef TVO_Q_H
#define TVO_Q_H

typedef struct tvo_q tvo_q;

/* Null when a size is not positive or memory runs out. */
tvo_q *tvo_q_create(int elem_size, int capacity);
/* Copies elem_size bytes of `elem` to the tail. */
void tvo_q_enqueue(tvo_q *q, const void *elem);
/* Null when empty; else the oldest element's slot, which stays readable until later
 * enqueues reuse it. */
void *tvo_q_deque(tvo_q *q);
/* Null when empty, else the oldest element's slot; nothing is removed. */
void *tvo_q_peek(tvo_q *q);
/* The n-th element after the oldest (0 = oldest), null when n is not below the count. */
void *tvo_q_peek_nth_item(tvo_q *q, int n);
/* Number of queued elements, read without the lock: a snapshot. */
int tvo_q_get_num_queued_elements(tvo_q *q);
/* Empties the ring. */
void tvo_q_reset(tvo_q *q);
void tvo_q_destroy(tvo_q *q);

#endif
