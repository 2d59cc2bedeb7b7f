/* RedBlackTree: an ordered map of caller-owned words kept as an AVL tree (balanced by subtree
 * heights). Nodes come from the arena current at creation and are recycled through a free
 * list of the tree's own. Single thread. */
#ifndef CUEBROKER_RED_BLACK_TREE_H
#define CUEBROKER_RED_BLACK_TREE_H

#include <stdint.h>

/* (key stored in a node, key given): negative when the stored key sorts first. */
typedef int (*RedBlackTreeComparator)(const void *storedKey, const void *givenKey);
/* non-zero to go on, 0 to stop */
typedef int (*RedBlackTreeVisitor)(void *context, void *key, void *data);

struct RedBlackTree;

RedBlackTree *createRedBlackTree(RedBlackTreeComparator comparator);
void addToRedBlackTree(RedBlackTree *tree, void *key, void *data);
void removeFromRedBlackTree(RedBlackTree *tree, const void *key);
int existsInRedBlackTree(RedBlackTree *tree, const void *key);
void *findInRedBlackTree(RedBlackTree *tree, const void *key);
void *getFirstInRedBlackTree(RedBlackTree *tree);
void *getLastInRedBlackTree(RedBlackTree *tree);
void *getNextInRedBlackTree(RedBlackTree *tree, const void *key);
void *getPrevInRedBlackTree(RedBlackTree *tree, const void *key);
int32_t memberCountOfRedBlackTree(RedBlackTree *tree);
void forEachMemberOfRedBlackTree(RedBlackTree *tree, void *context, RedBlackTreeVisitor visitor);
void forEachMemberOfRedBlackTreeNotLessThanKey(RedBlackTree *tree, const void *key, void *context,
                                                RedBlackTreeVisitor visitor);
void purgeRedBlackTree(RedBlackTree *tree);

/* For tests: height of the whole tree (0 when empty) and the key at the root (null when empty). */
uint32_t heightOfRedBlackTree(RedBlackTree *tree);
void *rootKeyOfRedBlackTree(RedBlackTree *tree);

#endif
