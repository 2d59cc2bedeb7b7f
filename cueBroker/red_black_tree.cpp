#include "red_black_tree.h"

#include <string.h>

#include "arena_allocation.h"
#include "performance_meter.h"
#include "telvolog.h"
#include "twister.h"

namespace {

struct TreeNode {
    void *key;  /* also the link of the free-node list */
    void *data;
    uint32_t height;
    TreeNode *left;
    TreeNode *right;
};

const char *const CATEGORY = "com.telvo.rova.utils.RedBlackTree";

} // namespace

struct RedBlackTree {
    uint32_t arena;
    int32_t memberCount;
    int32_t visits;
    RedBlackTreeComparator comparator;
    TreeNode *root;
    TreeNode *freeNodes;
};

namespace {

/* Runs one public operation under its meter and registers the nodes it visited. */
class MeasuredOperation {
public:
    MeasuredOperation(RedBlackTree *tree, const char *meterName, PerformanceMeterSite *site) : tree_(tree)
    {
        meter_ = startPerformanceMeterAtSite(meterName, site);
        tree_->visits = 0;
    }
    ~MeasuredOperation()
    {
        registerPerformanceMetric(meter_, "Number of nodes visited", tree_->visits);
        stopPerformanceMeter(meter_);
    }

private:
    RedBlackTree *tree_;
    PerformanceMeter *meter_;
};

#define MEASURED(tree, op)                                                                     \
    static PerformanceMeterSite site_;                                                         \
    MeasuredOperation measured_(tree, "com.telvo.rova.utils.RedBlackTree." op, &site_)

uint32_t height(const TreeNode *n) { return n ? n->height : 0; }

int balance(const TreeNode *n)
{
    int b = (int)height(n->right) - (int)height(n->left);
    return b < -2 ? -2 : b > 2 ? 2 : b;
}

void updateHeight(TreeNode *n)
{
    uint32_t l = height(n->left), r = height(n->right);
    n->height = 1 + (l > r ? l : r);
}

TreeNode *rotateLeft(TreeNode *n)
{
    TreeNode *r = n->right;
    n->right = r->left;
    updateHeight(n);
    r->left = n;
    updateHeight(r);
    return r;
}

TreeNode *rotateRight(TreeNode *n)
{
    TreeNode *l = n->left;
    n->left = l->right;
    updateHeight(n);
    l->right = n;
    updateHeight(l);
    return l;
}

TreeNode *rebalance(TreeNode *n)
{
    updateHeight(n);
    int b = balance(n);
    if (b < -1) {
        if (balance(n->left) > 0)
            n->left = rotateLeft(n->left);
        return rotateRight(n);
    }
    if (b > 1) {
        if (balance(n->right) < 0)
            n->right = rotateRight(n->right);
        return rotateLeft(n);
    }
    return n;
}

TreeNode *newNode(RedBlackTree *tree, void *key, void *data)
{
    TreeNode *n = tree->freeNodes;
    if (n)
        tree->freeNodes = static_cast<TreeNode *>(n->key);
    else
        n = static_cast<TreeNode *>(allocate(sizeof(TreeNode), tree->arena));
    n->key = key;
    n->data = data;
    n->height = 1;
    n->left = n->right = nullptr;
    tree->memberCount++;
    return n;
}

void freeNode(RedBlackTree *tree, TreeNode *n)
{
    n->data = nullptr;
    n->left = n->right = nullptr;
    n->key = tree->freeNodes;
    tree->freeNodes = n;
    tree->memberCount--;
}

TreeNode *insert(RedBlackTree *tree, TreeNode *n, void *key, void *data)
{
    if (!n)
        return newNode(tree, key, data);
    tree->visits++;
    int c = tree->comparator(n->key, key);
    if (c == 0) {
        n->data = data;
        return n;
    }
    if (c < 0)
        n->right = insert(tree, n->right, key, data);
    else
        n->left = insert(tree, n->left, key, data);
    return rebalance(n);
}

bool isLeaf(const TreeNode *n) { return n && !n->left && !n->right; }

TreeNode *removeNode(RedBlackTree *tree, TreeNode *n, const void *key);

/* A node with at most one child: that child (a leaf in a balanced tree) moves up into it. */
TreeNode *dropNode(RedBlackTree *tree, TreeNode *n)
{
    TreeNode *child = n->left ? n->left : n->right;
    if (!child) {
        freeNode(tree, n);
        return nullptr;
    }
    if (n->left)
        assertLog(isLeaf(n->left), CATEGORY, "Expected the right node to be null and the left node to be a leaf");
    else
        assertLog(isLeaf(n->right), CATEGORY, "Expected the left node to be null and the right node to be a leaf");
    if (!isLeaf(child)) {
        /* Not reached on a balanced tree; keep the subtree rather than lose it. */
        n->left = child->left;
        n->right = child->right;
    } else {
        n->left = n->right = nullptr;
    }
    n->key = child->key;
    n->data = child->data;
    freeNode(tree, child);
    updateHeight(n);
    return n;
}

/* Two children: the predecessor or the successor takes the node's place. */
TreeNode *replaceByNeighbour(RedBlackTree *tree, TreeNode *n)
{
    int b = balance(n);
    bool left = b < 0 || (b == 0 && telvoRandom() > (TELVO_RANDOM_MAX >> 1));
    static PerformanceMeterSite site;
    PerformanceMeter *meter = startPerformanceMeterAtSite("com.telvo.rova.utils.RedBlackTree.chooseLeft", &site);
    registerPerformanceMetric(meter, "Chose left over right", left ? 1 : 0);
    stopPerformanceMeter(meter);
    TreeNode *neighbour;
    if (left) {
        for (neighbour = n->left; neighbour->right; neighbour = neighbour->right)
            tree->visits++;
    } else {
        for (neighbour = n->right; neighbour->left; neighbour = neighbour->left)
            tree->visits++;
    }
    n->key = neighbour->key;
    n->data = neighbour->data;
    if (left)
        n->left = removeNode(tree, n->left, n->key);
    else
        n->right = removeNode(tree, n->right, n->key);
    return n;
}

TreeNode *removeNode(RedBlackTree *tree, TreeNode *n, const void *key)
{
    if (!n)
        return nullptr;
    tree->visits++;
    int c = tree->comparator(n->key, key);
    if (c < 0)
        n->right = removeNode(tree, n->right, key);
    else if (c > 0)
        n->left = removeNode(tree, n->left, key);
    else if (!n->left || !n->right)
        return dropNode(tree, n);
    else
        n = replaceByNeighbour(tree, n);
    return rebalance(n);
}

TreeNode *findNode(RedBlackTree *tree, const void *key)
{
    TreeNode *n = tree->root;
    while (n) {
        tree->visits++;
        int c = tree->comparator(n->key, key);
        if (c == 0)
            return n;
        n = c < 0 ? n->right : n->left;
    }
    return nullptr;
}

TreeNode *nextNode(RedBlackTree *tree, TreeNode *n, const void *key)
{
    if (!n)
        return nullptr;
    tree->visits++;
    int c = tree->comparator(n->key, key);
    if (c < 0)
        return nextNode(tree, n->right, key);
    if (c == 0) {
        TreeNode *m = n->right;
        while (m && m->left) {
            tree->visits++;
            m = m->left;
        }
        return m;
    }
    TreeNode *m = nextNode(tree, n->left, key);
    return m ? m : n;
}

TreeNode *prevNode(RedBlackTree *tree, TreeNode *n, const void *key)
{
    if (!n)
        return nullptr;
    tree->visits++;
    int c = tree->comparator(n->key, key);
    if (c > 0)
        return prevNode(tree, n->left, key);
    if (c == 0) {
        TreeNode *m = n->left;
        while (m && m->right) {
            tree->visits++;
            m = m->right;
        }
        return m;
    }
    TreeNode *m = prevNode(tree, n->right, key);
    return m ? m : n;
}

/* In-order walk; false once the visitor asked to stop. */
bool walk(RedBlackTree *tree, TreeNode *n, void *context, RedBlackTreeVisitor visitor)
{
    if (!n)
        return true;
    if (!walk(tree, n->left, context, visitor))
        return false;
    tree->visits++;
    int b = balance(n);
    assertLog(b >= -1 && b <= 1, CATEGORY, "Got an unbalanced node during traversal");
    if (!visitor(context, n->key, n->data))
        return false;
    return walk(tree, n->right, context, visitor);
}

bool walkFrom(RedBlackTree *tree, TreeNode *n, const void *key, void *context, RedBlackTreeVisitor visitor)
{
    if (!n)
        return true;
    int c = tree->comparator(n->key, key);
    if (c < 0) {
        tree->visits++;
        return walkFrom(tree, n->right, key, context, visitor);
    }
    if (c > 0 && !walkFrom(tree, n->left, key, context, visitor))
        return false;
    tree->visits++;
    int b = balance(n);
    assertLog(b >= -1 && b <= 1, CATEGORY, "Got an unbalanced node during traversal");
    if (!visitor(context, n->key, n->data))
        return false;
    return walk(tree, n->right, context, visitor);
}

void purge(RedBlackTree *tree, TreeNode *n)
{
    if (!n)
        return;
    tree->visits++;
    purge(tree, n->left);
    purge(tree, n->right);
    freeNode(tree, n);
}

} // namespace

RedBlackTree *createRedBlackTree(RedBlackTreeComparator comparator)
{
    uint32_t arena = getCurrentArena();
    RedBlackTree *tree = static_cast<RedBlackTree *>(allocate(sizeof(RedBlackTree), arena));
    memset(tree, 0, sizeof(*tree));
    tree->arena = arena;
    tree->comparator = comparator;
    return tree;
}

void addToRedBlackTree(RedBlackTree *tree, void *key, void *data)
{
    MEASURED(tree, "addToRedBlackTree");
    tree->root = insert(tree, tree->root, key, data);
}

void removeFromRedBlackTree(RedBlackTree *tree, const void *key)
{
    MEASURED(tree, "removeFromRedBlackTree");
    tree->root = removeNode(tree, tree->root, key);
}

int existsInRedBlackTree(RedBlackTree *tree, const void *key)
{
    MEASURED(tree, "existsInRedBlackTree");
    return findNode(tree, key) != nullptr;
}

void *findInRedBlackTree(RedBlackTree *tree, const void *key)
{
    MEASURED(tree, "findInRedBlackTree");
    TreeNode *n = findNode(tree, key);
    return n ? n->data : nullptr;
}

void *getFirstInRedBlackTree(RedBlackTree *tree)
{
    MEASURED(tree, "getFirstInRedBlackTree");
    TreeNode *n = tree->root;
    if (!n)
        return nullptr;
    for (tree->visits++; n->left; n = n->left)
        tree->visits++;
    return n->key;
}

void *getLastInRedBlackTree(RedBlackTree *tree)
{
    MEASURED(tree, "getLastInRedBlackTree");
    TreeNode *n = tree->root;
    if (!n)
        return nullptr;
    for (tree->visits++; n->right; n = n->right)
        tree->visits++;
    return n->key;
}

void *getNextInRedBlackTree(RedBlackTree *tree, const void *key)
{
    MEASURED(tree, "getNextInRedBlackTree");
    TreeNode *n = nextNode(tree, tree->root, key);
    return n ? n->key : nullptr;
}

void *getPrevInRedBlackTree(RedBlackTree *tree, const void *key)
{
    MEASURED(tree, "getPrevInRedBlackTree");
    TreeNode *n = prevNode(tree, tree->root, key);
    return n ? n->key : nullptr;
}

int32_t memberCountOfRedBlackTree(RedBlackTree *tree) { return tree->memberCount; }

void forEachMemberOfRedBlackTree(RedBlackTree *tree, void *context, RedBlackTreeVisitor visitor)
{
    MEASURED(tree, "forEachMemberOfRedBlackTree");
    walk(tree, tree->root, context, visitor);
}

void forEachMemberOfRedBlackTreeNotLessThanKey(RedBlackTree *tree, const void *key, void *context,
                                                RedBlackTreeVisitor visitor)
{
    MEASURED(tree, "forEachMemberOfRedBlackTreeNotLessThanKey");
    walkFrom(tree, tree->root, key, context, visitor);
}

void purgeRedBlackTree(RedBlackTree *tree)
{
    MEASURED(tree, "purgeRedBlackTree");
    purge(tree, tree->root);
    tree->root = nullptr;
    tree->memberCount = 0;
}

uint32_t heightOfRedBlackTree(RedBlackTree *tree) { return height(tree->root); }

void *rootKeyOfRedBlackTree(RedBlackTree *tree) { return tree->root ? tree->root->key : nullptr; }
