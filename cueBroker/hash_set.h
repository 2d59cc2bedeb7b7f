/* HashSet: a set of caller-owned elements kept in a SkipList keyed by slot number, where each
 * hash value owns a bucket of 255 slots. Also the FNV hashes of the library. Single thread. */
#ifndef CUEBROKER_HASH_SET_H
#define CUEBROKER_HASH_SET_H

#include <stddef.h>
#include <stdint.h>

static const uint32_t fnvInit = 0x811c9dc5u;
static const uint32_t fnvPrime = 0x01000193u;

/* FNV-1 (multiply, then XOR each byte). */
uint32_t fnvHash32(const void *data, size_t length);
/* FNV-1a (XOR each byte, then multiply). */
uint32_t fnvHash32a(const void *text, size_t length);

/* The first slot of a hash value's bucket: its 24-bit fold moved up by 8 bits. */
uint32_t narrowHash(uint32_t hash);

typedef uint32_t (*HashSetHashFunction)(const void *element);
/* non-zero when equal */
typedef int (*HashSetEqualityFunction)(const void *element, const void *other);

struct HashSet;

/* Header and skip list come from the current arena. */
HashSet *createHashSet(HashSetHashFunction hash, HashSetEqualityFunction equal);
/* Returns the stored equal element (replaced by this one), or null when the element was added.
 * When the element's bucket is full (255 elements) nothing is stored or replaced, the collision
 * assertion is logged and the element itself comes back. */
void *putIntoHashSet(HashSet *set, void *element);
void *getFromHashSet(HashSet *set, const void *element);
void *removeFromHashSet(HashSet *set, const void *element);
int existsInHashSet(HashSet *set, const void *element);
void purgeHashSet(HashSet *set);
/* Number of elements in the set. */
int32_t sizeOfHashSet(HashSet *set);

#endif
