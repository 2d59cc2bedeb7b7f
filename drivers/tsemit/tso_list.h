/* The buffer lists of a TS output instance: strict FIFOs of pool buffers, changed and
 * inspected with local interrupts disabled (the DMA completion changes them too). */
#ifndef TSO_LIST_H
#define TSO_LIST_H

#include <linux/types.h>
#include <linux/list.h>
#include <linux/wait.h>

#define TSO_MAGIC 0x54534F20

/* status codes of the driver's internal operations */
#define TSO_SUCCESS 0
#define TSO_EMPTY 2001
#define TSO_NOT_EMPTY 2002
#define TSO_TIMEOUT 2003
#define TSO_INTERRUPT 2004
#define TSO_ERR_INTERNAL (-2001)
#define TSO_ERR_INPUT_PARAM (-2002)
#define TSO_ERR_NULL_PTR (-2003)
#define TSO_ERR_LIST_NOT_SETUP (-2004)
#define TSO_ERR_NODE_NOT_SETUP (-2005)
#define TSO_ERR_LIST_UNDERRUN (-2006)
#define TSO_ERR_LIST_CORRUPT (-2008)
#define TSO_ERR_LIST_NOT_VALID (-2009)
#define TSO_ERR_WRONG_STATE (-2010)

struct tso_node {
    u32 magic;
    u32 id;
    void *kp;
    u32 pp;
    u32 max_size;
    u32 used_size;
    struct list_head list;
};

struct tso_list {
    u32 magic;
    s32 valid;
    s32 num_items;
    struct list_head list;
    wait_queue_head_t wq;
};

int tso_list_validate(struct tso_list *l);
int tso_list_validate_node(struct tso_node *n);
#define tso_node_validate tso_list_validate_node
int tso_list_empty(struct tso_list *l);
int tso_list_size(struct tso_list *l);
int tso_list_peek_head(struct tso_list *l, struct tso_node **n);
int tso_list_rem_head(struct tso_list *l, struct tso_node **n);
int tso_list_add_tail(struct tso_list *l, struct tso_node *n);
/* puts a node back in front (a get undone) */
int tso_list_add_head(struct tso_list *l, struct tso_node *n);
/* takes the node with this id off the list (searched from the tail) */
int tso_list_rem_id(struct tso_list *l, u32 id, struct tso_node **n);
void tso_list_init(struct tso_list *l, int valid);
int tso_list_flush(struct tso_list *l, int valid);
int tso_list_rem_head_wait(struct tso_list *l, struct tso_node **n, int ms);
void tso_list_print(struct tso_list *l);
void tso_list_print_node(struct tso_node *n);

/* Pool memory. A buffer's memory outlives its node while a process still maps it. */
int tso_buf_alloc(struct tso_node *n, u32 size);
int tso_node_free(struct tso_node *n);
/* The pool buffer that holds [phys, phys + len) (a mapping counts up to the end of the
 * buffer's last page); takes a mapping reference on it. NULL when none. */
void *tso_buf_map_get(u32 phys, unsigned long len);
void tso_buf_map_put(void *buf);
/* Buffers kept for mappings after their pool went (tests, unload). */
int tso_buf_orphans(void);

#endif
