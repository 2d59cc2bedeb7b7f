/* SkipList: an ordered map from uint32 keys (0 reserved: "none") to non-null data words.
 * Nodes come from the arena current at creation and are recycled through a free list of the
 * list's own. Single thread. */
#ifndef CUEBROKER_SKIP_LIST_H
#define CUEBROKER_SKIP_LIST_H

#include <stdint.h>

#define SKIP_LIST_MAX_LEVEL 20

/* (key searched, key of a node): the opposite argument order to RedBlackTree's. */
typedef int (*SkipListComparator)(uint32_t searchedKey, uint32_t nodeKey);
/* non-zero to go on, 0 to stop */
typedef int (*SkipListVisitor)(void *context, uint32_t key, void *data);

struct SkipList;

SkipList *createSkipList(SkipListComparator comparator);
void *addToSkipList(SkipList *list, uint32_t key, void *data);
void *removeFromSkipList(SkipList *list, uint32_t key);
void *findInSkipList(SkipList *list, uint32_t key);
int existsInSkipList(SkipList *list, uint32_t key);
uint32_t getNextInSkipList(SkipList *list, uint32_t key);
uint32_t getPrevInSkipList(SkipList *list, uint32_t key);
/* getNextInSkipList that also gives the node's data (null when none), in the same search. */
uint32_t getNextInSkipListWithData(SkipList *list, uint32_t key, void **data);
uint32_t getFirstInSkipList(SkipList *list);
uint32_t getLastInSkipList(SkipList *list);
int32_t memberCountOfSkipList(SkipList *list);
void forEachMemberOfSkipList(SkipList *list, void *context, SkipListVisitor visitor);
void forEachMemberOfSkipListNotLessThanKey(SkipList *list, uint32_t key, void *context, SkipListVisitor visitor);
void purgeSkipList(SkipList *list);
int maxLevel(void);

/* For tests: the highest level in use (1 when empty). */
int32_t levelOfSkipList(SkipList *list);

#endif
