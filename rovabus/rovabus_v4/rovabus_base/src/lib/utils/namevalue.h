/* Name-value list of the bus library: a map from name texts to value texts, hashed by name
 * (uthash with the 32-bit FNV-1 hash), iterated in insertion order. An element either owns
 * copies of its texts (deep, namevalue_add) or refers to the caller's (shallow,
 * namevalue_add_shallow); a name is either deep or shallow, never both. */
#ifndef NAMEVALUE_H
#define NAMEVALUE_H

#include <stdio.h>
#include <uthash.h>

typedef struct {
    char *name;
    char *value;
} t_namevalue;

typedef struct t_nv_hash {
    t_namevalue nv; /* first: an element is handed out as its t_namevalue view */
    unsigned int shallow_copy : 1;
    UT_hash_handle hh;
} t_nv_hash;

typedef struct {
    t_nv_hash *nv_hash; /* first element in insertion order; null when empty */
} t_nv_list;

typedef void (*t_nv_element_releaser)(t_namevalue *element);

/* A new empty list. */
t_nv_list *namevalue_create(void);

/* Deep add. A present name whose new value has the same length is overwritten in place
 * and keeps its position; with another length it moves to the end. */
t_namevalue *namevalue_add(t_nv_list *nv_list, const char *name, const char *value);

/* Shallow add: keeps the caller's pointers, which must outlive the element. A present name
 * gets the new value pointer and keeps its position. */
t_namevalue *namevalue_add_shallow(t_nv_list *nv_list, const char *name, const char *value);

t_namevalue *namevalue_get(t_nv_list *nv_list, const char *name);

/* First element in insertion order whose value text equals `value`. */
t_namevalue *namevalue_get_by_value(t_nv_list *nv_list, const char *value);

/* Unlinks and frees the element (a shallow element's texts stay the caller's). */
void namevalue_remove(t_nv_list *nv_list, const char *name);

/* First element for a null `prev`, else the one after `prev`; null at the end. */
t_namevalue *namevalue_iterate(t_nv_list *nv_list, t_namevalue *prev);

/* "%s%s = %s\n" (prefix, name, value) per element in order; the stream is flushed. */
void dump_namevalues(t_nv_list *nv_list, FILE *fp, const char *prefix);
void log_namevalues(t_nv_list *nv_list, FILE *fp, const char *prefix);

/* Removes every element, calling `element_releaser` (when given) on each before it is
 * freed; the list stays, empty. */
void namevalue_custom_release_elements(t_nv_list *nv_list, t_nv_element_releaser element_releaser);
void namevalue_removeall(t_nv_list *nv_list);

/* Releases the elements as above, then the list. */
void namevalue_custom_release(t_nv_list *nv_list, t_nv_element_releaser element_releaser);
void namevalue_release(t_nv_list *nv_list);

/* Replaces *inv_list by a new list of the same pairs, name and value exchanged, in the old
 * order (a repeated value keeps its last name). The old list is not released. Returns the
 * new list. */
t_nv_list *namevalue_reverse(t_nv_list **inv_list);

/* Deep-adds every pair of `src` to `dst` in src's order. */
void namevalue_add_list(t_nv_list *dst, t_nv_list *src);

/* The 32-bit FNV-1 hash of the list's keys (multiply, then XOR each byte). */
unsigned int namevalue_fnv1_hash(const void *key, size_t len);

#ifdef __cplusplus
/* The class form used by the URI layer (base of the parsed URI). Owns its list. */
class NameValueList {
public:
    NameValueList();
    NameValueList(const NameValueList &other);
    NameValueList &operator=(const NameValueList &other);
    virtual ~NameValueList();

    void setNameValue(const char *name, const char *value);
    /* The value, or an empty text when the name is absent. */
    const char *getValue(const char *name) const;
    void dump(FILE *stream, const char *prefix) const;

    t_nv_list *nv_list;
};
#endif

#endif
