#include "skip_list.h"

#include <stddef.h>
#include <string.h>

#include "arena_allocation.h"
#include "performance_meter.h"
#include "telvolog.h"
#include "twister.h"

namespace {

struct SkipNode {
    uint32_t key;
    void *data;
    int32_t level;
    SkipNode *backward;  /* also the link of the free-node list */
    SkipNode *forward[1];  /* forward[0 .. level-1] hold the links of levels 1 .. level */
};

size_t nodeSize(int level) { return offsetof(SkipNode, forward) + sizeof(SkipNode *) * (size_t)level; }

/* 0xffffffff x 0.25: each further level follows with probability 1/4 */
const uint32_t LEVEL_THRESHOLD = 1073741823u;

} // namespace

struct SkipList {
    uint32_t arena;
    int32_t memberCount;
    int32_t level;
    SkipListComparator comparator;
    SkipNode *head;
    SkipNode *tail;
    SkipNode *freeNodes;
};

namespace {

void registerSteps(const char *meterName, PerformanceMeterSite *site, const char *metricName, int32_t value)
{
    PerformanceMeter *meter = startPerformanceMeterAtSite(meterName, site);
    registerPerformanceMetric(meter, metricName, value);
    stopPerformanceMeter(meter);
}

int getLevel()
{
    int level = 1;
    while (level < SKIP_LIST_MAX_LEVEL && telvoRandom() <= LEVEL_THRESHOLD)
        level++;
    static PerformanceMeterSite site;
    registerSteps("com.telvo.rova.utils.SkipList.getLevel", &site, "Number of links", level);
    return level;
}

/* searched key after the node's key; the sentinels sort before and after every key */
bool isAfter(SkipList *list, uint32_t key, SkipNode *node)
{
    return node != list->tail && (node == list->head || list->comparator(key, node->key) > 0);
}

bool isEqual(SkipList *list, uint32_t key, SkipNode *node)
{
    return node != list->tail && node != list->head && list->comparator(key, node->key) == 0;
}

/* The node of `key` (found on the highest level it stands on), or the first node on level 1 not
 * before it, possibly the tail. */
SkipNode *getNodeInSkipList(SkipList *list, uint32_t key)
{
    static PerformanceMeterSite site;
    PerformanceMeter *meter = startPerformanceMeterAtSite("com.telvo.rova.utils.SkipList.getNodeInSkipList", &site);
    int32_t steps = 0;
    SkipNode *x = list->head, *result = nullptr;
    for (int l = list->level - 1; l >= 0 && !result; l--) {
        while (isAfter(list, key, x->forward[l])) {
            x = x->forward[l];
            steps++;
        }
        if (isEqual(list, key, x->forward[l]))
            result = x->forward[l];
    }
    if (!result)
        result = x->forward[0];
    registerPerformanceMetric(meter, "Number of nodes visited", steps);
    stopPerformanceMeter(meter);
    return result;
}

void resetSentinels(SkipList *list)
{
    for (int l = 0; l < SKIP_LIST_MAX_LEVEL; l++) {
        list->head->forward[l] = list->tail;
        list->tail->forward[l] = nullptr;
    }
    list->head->backward = nullptr;
    list->tail->backward = list->head;
}

SkipNode *newSentinel(uint32_t arena)
{
    SkipNode *n = static_cast<SkipNode *>(allocate(nodeSize(SKIP_LIST_MAX_LEVEL), arena));
    memset(n, 0, nodeSize(SKIP_LIST_MAX_LEVEL));
    n->level = SKIP_LIST_MAX_LEVEL;
    return n;
}


void walkFrom(SkipList *list, SkipNode *n, void *context, SkipListVisitor visitor, const char *meterName,
              PerformanceMeterSite *site)
{
    int32_t visits = 0;
    for (; n != list->tail; n = n->forward[0]) {
        visits++;
        if (!visitor(context, n->key, n->data))
            break;
    }
    registerSteps(meterName, site, "Number of nodes visited", visits);
}

} // namespace

SkipList *createSkipList(SkipListComparator comparator)
{
    uint32_t arena = getCurrentArena();
    SkipList *list = static_cast<SkipList *>(allocate(sizeof(SkipList), arena));
    memset(list, 0, sizeof(*list));
    list->arena = arena;
    list->level = 1;
    list->comparator = comparator;
    list->head = newSentinel(arena);
    list->tail = newSentinel(arena);
    resetSentinels(list);
    return list;
}

void *addToSkipList(SkipList *list, uint32_t key, void *data)
{
    static PerformanceMeterSite site;
    PerformanceMeter *meter = startPerformanceMeterAtSite("com.telvo.rova.utils.SkipList.addToSkipList", &site);
    int32_t steps = 0;
    SkipNode *update[SKIP_LIST_MAX_LEVEL];
    SkipNode *x = list->head;
    for (int l = list->level - 1; l >= 0; l--) {
        while (isAfter(list, key, x->forward[l])) {
            x = x->forward[l];
            steps++;
        }
        if (isEqual(list, key, x->forward[l])) {
            void *old = x->forward[l]->data;
            x->forward[l]->data = data;
            registerPerformanceMetric(meter, "Number of nodes visited", steps);
            stopPerformanceMeter(meter);
            return old;
        }
        update[l] = x;
    }
    SkipNode *node = list->freeNodes;
    if (node) {
        list->freeNodes = node->backward;
    } else {
        int level = getLevel();
        node = static_cast<SkipNode *>(allocate(nodeSize(level), list->arena));
        node->level = level;
    }
    list->memberCount++;
    node->key = key;
    node->data = data;
    node->backward = nullptr;
    for (int l = 0; l < node->level; l++)
        node->forward[l] = nullptr;
    for (int l = list->level; l < node->level; l++)
        update[l] = list->head;
    for (int l = 0; l < node->level; l++) {
        node->forward[l] = update[l]->forward[l];
        update[l]->forward[l] = node;
    }
    if (node->level > list->level)
        list->level = node->level;
    node->forward[0]->backward = node;
    node->backward = update[0];
    registerPerformanceMetric(meter, "Number of nodes visited", steps);
    stopPerformanceMeter(meter);
    return nullptr;
}

void *removeFromSkipList(SkipList *list, uint32_t key)
{
    static PerformanceMeterSite site;
    PerformanceMeter *meter = startPerformanceMeterAtSite("com.telvo.rova.utils.SkipList.removeFromSkipList", &site);
    int32_t steps = 0;
    SkipNode *update[SKIP_LIST_MAX_LEVEL];
    SkipNode *x = list->head;
    for (int l = list->level - 1; l >= 0; l--) {
        while (isAfter(list, key, x->forward[l])) {
            x = x->forward[l];
            steps++;
        }
        update[l] = x;
    }
    void *data = nullptr;
    SkipNode *node = x->forward[0];
    if (isEqual(list, key, node)) {
        data = node->data;
        node->forward[0]->backward = update[0];
        for (int l = 0; l < list->level && update[l]->forward[l] == node; l++)
            update[l]->forward[l] = node->forward[l];
        node->data = nullptr;
        node->backward = list->freeNodes;
        list->freeNodes = node;
        list->memberCount--;
        while (list->level > 1 && list->head->forward[list->level - 1] == list->tail)
            list->level--;
    }
    registerPerformanceMetric(meter, "Number of nodes visited", steps);
    stopPerformanceMeter(meter);
    return data;
}

void *findInSkipList(SkipList *list, uint32_t key)
{
    SkipNode *n = getNodeInSkipList(list, key);
    return isEqual(list, key, n) ? n->data : nullptr;
}

int existsInSkipList(SkipList *list, uint32_t key) { return isEqual(list, key, getNodeInSkipList(list, key)); }

uint32_t getNextInSkipList(SkipList *list, uint32_t key)
{
    SkipNode *n = getNodeInSkipList(list, key);
    if (isEqual(list, key, n))
        n = n->forward[0];
    return n == list->tail ? 0 : n->key;
}

uint32_t getNextInSkipListWithData(SkipList *list, uint32_t key, void **data)
{
    SkipNode *n = getNodeInSkipList(list, key);
    if (isEqual(list, key, n))
        n = n->forward[0];
    *data = n == list->tail ? nullptr : n->data;
    return n == list->tail ? 0 : n->key;
}

uint32_t getPrevInSkipList(SkipList *list, uint32_t key)
{
    SkipNode *n = getNodeInSkipList(list, key)->backward;
    return n == list->head ? 0 : n->key;
}

uint32_t getFirstInSkipList(SkipList *list)
{
    SkipNode *n = list->head->forward[0];
    return n == list->tail ? 0 : n->key;
}

uint32_t getLastInSkipList(SkipList *list)
{
    SkipNode *n = list->tail->backward;
    return n == list->head ? 0 : n->key;
}

int32_t memberCountOfSkipList(SkipList *list) { return list->memberCount; }

void forEachMemberOfSkipList(SkipList *list, void *context, SkipListVisitor visitor)
{
    static PerformanceMeterSite site;
    walkFrom(list, list->head->forward[0], context, visitor, "com.telvo.rova.utils.SkipList.forEachMemberOfSkipList",
             &site);
}

void forEachMemberOfSkipListNotLessThanKey(SkipList *list, uint32_t key, void *context, SkipListVisitor visitor)
{
    static PerformanceMeterSite site;
    walkFrom(list, getNodeInSkipList(list, key), context, visitor,
             "com.telvo.rova.utils.SkipList.forEachMemberOfSkipListNotLessThanKey", &site);
}

void purgeSkipList(SkipList *list)
{
    int32_t freed = 0;
    SkipNode *n = list->head->forward[0];
    while (n != list->tail) {
        SkipNode *next = n->forward[0];
        n->data = nullptr;
        n->backward = list->freeNodes;
        list->freeNodes = n;
        list->memberCount--;
        freed++;
        n = next;
    }
    assertLog(list->memberCount == 0, "com.telvo.rova.utils.SkipsList", "Expected the skip list size to be zero after purge");
    list->memberCount = 0;
    list->level = 1;
    resetSentinels(list);
    static PerformanceMeterSite site;
    registerSteps("com.telvo.rova.utils.SkipList.purgeSkipList", &site, "Number of nodes visited", freed);
}

int maxLevel(void) { return SKIP_LIST_MAX_LEVEL; }

int32_t levelOfSkipList(SkipList *list) { return list->level; }
