/* The hash of the list: 32-bit FNV-1 over the name's bytes. */
#define HASH_FUNCTION(keyptr, keylen, hashv) (hashv) = namevalue_fnv1_hash((keyptr), (keylen))
#define uthash_fatal(msg) rbus_assert_fail(msg, __FILE__, __LINE__, __func__)

#include "utils/rbus_assert.h"

#include "utils/namevalue.h"

#include <cstdlib>
#include <cstring>

unsigned int namevalue_fnv1_hash(const void *key, size_t len)
{
    const unsigned char *p = static_cast<const unsigned char *>(key);
    unsigned int h = 2166136261u;
    for (size_t i = 0; i < len; i++) {
        h *= 16777619u;
        h ^= p[i];
    }
    return h;
}

namespace {

t_nv_hash *find(t_nv_list *nv_list, const char *name)
{
    t_nv_hash *e = nullptr;
    size_t len = strlen(name);
    HASH_FIND(hh, nv_list->nv_hash, name, len, e);
    return e;
}

void unlink_and_free(t_nv_list *nv_list, t_nv_hash *e)
{
    HASH_DELETE(hh, nv_list->nv_hash, e);
    free(e);
}

void insert(t_nv_list *nv_list, t_nv_hash *e)
{
    HASH_ADD_KEYPTR(hh, nv_list->nv_hash, e->nv.name, strlen(e->nv.name), e);
}

} // namespace

t_nv_list *namevalue_create(void)
{
    t_nv_list *l = static_cast<t_nv_list *>(calloc(1, sizeof(t_nv_list)));
    RBUS_ASSERT_MSG(l, "nv_list");
    return l;
}

t_namevalue *namevalue_add(t_nv_list *nv_list, const char *name, const char *value)
{
    RBUS_ASSERT(nv_list);
    RBUS_ASSERT(name);
    RBUS_ASSERT(value);
    size_t vlen = strlen(value);
    t_nv_hash *old = find(nv_list, name);
    if (old && strlen(old->nv.value) == vlen) {
        RBUS_ASSERT_MSG(old->shallow_copy == 0, "nv_elem->shallow_copy == 0");
        memmove(old->nv.value, value, vlen);
        return &old->nv;
    }
    /* The new element is filled before the old one goes: the caller's texts may be the old
     * element's own. */
    size_t nlen = strlen(name);
    t_nv_hash *e = static_cast<t_nv_hash *>(calloc(1, sizeof(t_nv_hash) + nlen + 1 + vlen + 1));
    RBUS_ASSERT_MSG(e, "nv_elem");
    char *texts = reinterpret_cast<char *>(e + 1);
    memcpy(texts, name, nlen + 1);
    memcpy(texts + nlen + 1, value, vlen + 1);
    e->nv.name = texts;
    e->nv.value = texts + nlen + 1;
    e->shallow_copy = 0;
    if (old)
        unlink_and_free(nv_list, old);
    insert(nv_list, e);
    return &e->nv;
}

t_namevalue *namevalue_add_shallow(t_nv_list *nv_list, const char *name, const char *value)
{
    RBUS_ASSERT(nv_list);
    RBUS_ASSERT(name);
    RBUS_ASSERT(value);
    t_nv_hash *e = find(nv_list, name);
    if (e) {
        RBUS_ASSERT_MSG(e->shallow_copy == 1, "nv_elem->shallow_copy == 1");
        e->nv.value = const_cast<char *>(value);
        return &e->nv;
    }
    e = static_cast<t_nv_hash *>(calloc(1, sizeof(t_nv_hash)));
    RBUS_ASSERT_MSG(e, "nv_elem");
    e->nv.name = const_cast<char *>(name);
    e->nv.value = const_cast<char *>(value);
    e->shallow_copy = 1;
    insert(nv_list, e);
    return &e->nv;
}

t_namevalue *namevalue_get(t_nv_list *nv_list, const char *name)
{
    RBUS_ASSERT(nv_list);
    RBUS_ASSERT(name);
    t_nv_hash *e = find(nv_list, name);
    return e ? &e->nv : nullptr;
}

t_namevalue *namevalue_get_by_value(t_nv_list *nv_list, const char *value)
{
    RBUS_ASSERT(nv_list);
    RBUS_ASSERT(value);
    for (t_nv_hash *e = nv_list->nv_hash; e; e = static_cast<t_nv_hash *>(e->hh.next))
        if (strcmp(e->nv.value, value) == 0)
            return &e->nv;
    return nullptr;
}

void namevalue_remove(t_nv_list *nv_list, const char *name)
{
    RBUS_ASSERT(nv_list);
    RBUS_ASSERT(name);
    t_nv_hash *e = find(nv_list, name);
    if (e)
        unlink_and_free(nv_list, e);
}

t_namevalue *namevalue_iterate(t_nv_list *nv_list, t_namevalue *prev)
{
    RBUS_ASSERT(nv_list);
    if (!prev)
        return nv_list->nv_hash ? &nv_list->nv_hash->nv : nullptr;
    t_nv_hash *e = find(nv_list, prev->name);
    if (!e || !e->hh.next)
        return nullptr;
    return &static_cast<t_nv_hash *>(e->hh.next)->nv;
}

void dump_namevalues(t_nv_list *nv_list, FILE *fp, const char *prefix)
{
    RBUS_ASSERT(nv_list);
    log_namevalues(nv_list, fp, prefix);
    fflush(fp);
}

void log_namevalues(t_nv_list *nv_list, FILE *fp, const char *prefix)
{
    RBUS_ASSERT(nv_list);
    RBUS_ASSERT(fp);
    for (t_nv_hash *e = nv_list->nv_hash; e; e = static_cast<t_nv_hash *>(e->hh.next))
        fprintf(fp, "%s%s = %s\n", prefix ? prefix : "", e->nv.name, e->nv.value);
}

void namevalue_custom_release_elements(t_nv_list *nv_list, t_nv_element_releaser element_releaser)
{
    RBUS_ASSERT(nv_list);
    while (t_nv_hash *e = nv_list->nv_hash) {
        HASH_DELETE(hh, nv_list->nv_hash, e);
        if (element_releaser)
            element_releaser(&e->nv);
        free(e);
    }
}

void namevalue_removeall(t_nv_list *nv_list)
{
    namevalue_custom_release_elements(nv_list, nullptr);
}

void namevalue_custom_release(t_nv_list *nv_list, t_nv_element_releaser element_releaser)
{
    namevalue_custom_release_elements(nv_list, element_releaser);
    free(nv_list);
}

void namevalue_release(t_nv_list *nv_list)
{
    namevalue_custom_release(nv_list, nullptr);
}

t_nv_list *namevalue_reverse(t_nv_list **inv_list)
{
    RBUS_ASSERT(inv_list);
    RBUS_ASSERT_MSG(*inv_list, "nv_list");
    t_nv_list *rev = namevalue_create();
    for (t_nv_hash *e = (*inv_list)->nv_hash; e; e = static_cast<t_nv_hash *>(e->hh.next))
        namevalue_add(rev, e->nv.value, e->nv.name);
    *inv_list = rev;
    return rev;
}

void namevalue_add_list(t_nv_list *dst, t_nv_list *src)
{
    RBUS_ASSERT_MSG(dst, "nv_list");
    RBUS_ASSERT_MSG(src, "nv_list");
    for (t_nv_hash *e = src->nv_hash; e; e = static_cast<t_nv_hash *>(e->hh.next))
        namevalue_add(dst, e->nv.name, e->nv.value);
}

NameValueList::NameValueList() : nv_list(namevalue_create()) {}

NameValueList::NameValueList(const NameValueList &other) : nv_list(namevalue_create())
{
    namevalue_add_list(nv_list, other.nv_list);
}

NameValueList &NameValueList::operator=(const NameValueList &other)
{
    if (this != &other) {
        namevalue_removeall(nv_list);
        namevalue_add_list(nv_list, other.nv_list);
    }
    return *this;
}

NameValueList::~NameValueList()
{
    namevalue_release(nv_list);
}

void NameValueList::setNameValue(const char *name, const char *value)
{
    namevalue_add(nv_list, name, value);
}

const char *NameValueList::getValue(const char *name) const
{
    t_namevalue *nv = namevalue_get(nv_list, name);
    return nv ? nv->value : "";
}

void NameValueList::dump(FILE *stream, const char *prefix) const
{
    dump_namevalues(nv_list, stream, prefix);
}
