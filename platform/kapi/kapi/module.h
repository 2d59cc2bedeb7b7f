/* Loadable modules of the kernel-API layer.
 *
 * A driver is linked into the host program as an object library; module_init() and
 * module_exit() register its entry points under KBUILD_MODNAME. Loading and unloading
 * are explicit (kapi_module_load/kapi_module_unload in kapi/control.h), as insmod and
 * rmmod are on the board. Each load starts from the parameters' initial values, then
 * applies the "name=value" arguments given to the load. A module cannot be unloaded
 * while files opened through its cdevs are open (-EBUSY).
 *
 * Each driver is compiled with KBUILD_MODNAME (a string) and KAPI_MODULE_ID (the same
 * name as an identifier). */
#ifndef KAPI_MODULE_H
#define KAPI_MODULE_H

#include <kapi/types.h>

KAPI_BEGIN_DECLS

enum kapi_param_type {
    KAPI_PARAM_int,
    KAPI_PARAM_uint,
    KAPI_PARAM_long,
    KAPI_PARAM_ulong,
    KAPI_PARAM_short,
    KAPI_PARAM_ushort,
    KAPI_PARAM_bool,
    KAPI_PARAM_charp,
};

struct kapi_param {
    const char *name;
    enum kapi_param_type type;
    void *addr;
    unsigned int size;
    unsigned char initial[16]; /* value before the first load */
    struct kapi_param *next;
};

struct module {
    const char *name;
    int (*init)(void);
    void (*exit)(void);
    struct kapi_param *params;
    int state; /* the layer's */
    int refcnt;
    int registered;
};

void kapi_module_register(struct module *mod);
void kapi_module_add_param(struct module *mod, struct kapi_param *param);
int try_module_get(struct module *mod);
void module_put(struct module *mod);

KAPI_END_DECLS

#define KAPI_CTOR_PRIO 200

#ifdef KAPI_MODULE_ID
#define KAPI_THIS_MODULE_SYM KAPI_PASTE(__kapi_module_, KAPI_MODULE_ID)
KAPI_BEGIN_DECLS
extern struct module KAPI_THIS_MODULE_SYM;
KAPI_END_DECLS
#define THIS_MODULE (&KAPI_THIS_MODULE_SYM)

#define module_init(fn)                                                                   \
    struct module KAPI_THIS_MODULE_SYM = { KBUILD_MODNAME, fn, 0, 0, 0, 0, 0 };           \
    static void __attribute__((constructor(KAPI_CTOR_PRIO))) __kapi_module_init_reg(void) \
    {                                                                                     \
        kapi_module_register(&KAPI_THIS_MODULE_SYM);                                      \
    }

#define module_exit(fn)                                                                       \
    static void __attribute__((constructor(KAPI_CTOR_PRIO + 1))) __kapi_module_exit_reg(void) \
    {                                                                                         \
        KAPI_THIS_MODULE_SYM.exit = fn;                                                       \
    }

#define module_param(name, type, perm)                                                              \
    static struct kapi_param __kapi_param_##name = { #name, KAPI_PARAM_##type, &name, sizeof(name), \
                                                     { 0 }, 0 };                                    \
    static void __attribute__((constructor(KAPI_CTOR_PRIO + 1))) __kapi_param_reg_##name(void)      \
    {                                                                                               \
        kapi_module_add_param(&KAPI_THIS_MODULE_SYM, &__kapi_param_##name);                         \
    }
#else
#define THIS_MODULE ((struct module *)0)
#endif

#define KAPI_MODINFO_(tag, text) \
    static const char KAPI_PASTE(__kapi_modinfo_, __COUNTER__)[] __attribute__((unused)) = tag "=" text
#define MODULE_LICENSE(x) KAPI_MODINFO_("license", x)
#define MODULE_AUTHOR(x) KAPI_MODINFO_("author", x)
#define MODULE_DESCRIPTION(x) KAPI_MODINFO_("description", x)
#define MODULE_VERSION(x) KAPI_MODINFO_("version", x)
#define MODULE_PARM_DESC(p, x) KAPI_MODINFO_("parm", #p ":" x)
#define EXPORT_SYMBOL(sym) KAPI_MODINFO_("symbol", #sym)
#define EXPORT_SYMBOL_GPL(sym) KAPI_MODINFO_("symbol", #sym)

#endif
