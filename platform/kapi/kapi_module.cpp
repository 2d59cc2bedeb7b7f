/* Modules of the kernel-API layer (see kapi/module.h and kapi/control.h). */
#include "kapi_internal.h"
#include <kapi/control.h>
#include <kapi/module.h>
#include <kapi/printk.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

enum { MOD_UNLOADED = 0, MOD_COMING = 1, MOD_LIVE = 2, MOD_GOING = 3 };

struct Registry {
    std::mutex m;
    std::map<std::string, struct module *> modules;
};

Registry &reg()
{
    static Registry *r = new Registry;
    return *r;
}

int set_param(struct kapi_param *p, const std::string &value)
{
    const char *v = value.c_str();
    char *end = nullptr;
    errno = 0;
    switch (p->type) {
    case KAPI_PARAM_bool: {
        int b;
        if (value == "1" || value == "y" || value == "Y" || value == "true")
            b = 1;
        else if (value == "0" || value == "n" || value == "N" || value == "false")
            b = 0;
        else
            return -EINVAL;
        if (p->size == sizeof(int))
            *(int *)p->addr = b;
        else
            *(unsigned char *)p->addr = (unsigned char)b;
        return 0;
    }
    case KAPI_PARAM_charp: {
        *(char **)p->addr = strdup(v); /* lives as long as the program */
        return 0;
    }
    case KAPI_PARAM_int:
    case KAPI_PARAM_long:
    case KAPI_PARAM_short: {
        long long x = strtoll(v, &end, 0);
        if (errno || end == v || *end)
            return -EINVAL;
        if (p->type == KAPI_PARAM_int)
            *(int *)p->addr = (int)x;
        else if (p->type == KAPI_PARAM_long)
            *(long *)p->addr = (long)x;
        else
            *(short *)p->addr = (short)x;
        return 0;
    }
    case KAPI_PARAM_uint:
    case KAPI_PARAM_ulong:
    case KAPI_PARAM_ushort: {
        unsigned long long x = strtoull(v, &end, 0);
        if (errno || end == v || *end)
            return -EINVAL;
        if (p->type == KAPI_PARAM_uint)
            *(unsigned *)p->addr = (unsigned)x;
        else if (p->type == KAPI_PARAM_ulong)
            *(unsigned long *)p->addr = (unsigned long)x;
        else
            *(unsigned short *)p->addr = (unsigned short)x;
        return 0;
    }
    }
    return -EINVAL;
}

int parse_args(struct module *mod, const char *args)
{
    if (!args)
        return 0;
    std::istringstream in(args);
    std::string tok;
    while (in >> tok) {
        size_t eq = tok.find('=');
        std::string name = tok.substr(0, eq);
        std::string value = eq == std::string::npos ? "1" : tok.substr(eq + 1);
        struct kapi_param *p = mod->params;
        while (p && name != p->name)
            p = p->next;
        if (!p) {
            printk(KERN_WARNING "%s: Unknown parameter `%s'\n", mod->name, name.c_str());
            return -EINVAL;
        }
        if (set_param(p, value)) {
            printk(KERN_ERR "%s: `%s' invalid for parameter `%s'\n", mod->name, value.c_str(), name.c_str());
            return -EINVAL;
        }
    }
    return 0;
}

} // namespace

extern "C" {

void kapi_module_register(struct module *mod)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.m);
    mod->registered = 1;
    mod->state = MOD_UNLOADED;
    r.modules[mod->name] = mod;
}

void kapi_module_add_param(struct module *mod, struct kapi_param *param)
{
    if (param->size <= sizeof param->initial)
        memcpy(param->initial, param->addr, param->size);
    param->next = mod->params;
    mod->params = param;
}

int try_module_get(struct module *mod)
{
    if (!mod)
        return 1;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.m);
    if (mod->state != MOD_LIVE)
        return 0;
    mod->refcnt++;
    return 1;
}

void module_put(struct module *mod)
{
    if (!mod)
        return;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.m);
    if (mod->refcnt > 0)
        mod->refcnt--;
}

int kapi_module_load(const char *name, const char *args)
{
    Registry &r = reg();
    struct module *mod;
    {
        std::lock_guard<std::mutex> g(r.m);
        auto it = r.modules.find(name ? name : "");
        if (it == r.modules.end())
            return -ENOENT;
        mod = it->second;
        if (mod->state != MOD_UNLOADED)
            return -EEXIST;
        mod->state = MOD_COMING;
    }
    /* a fresh load starts from the parameters' initial values */
    for (struct kapi_param *p = mod->params; p; p = p->next)
        if (p->size <= sizeof p->initial)
            memcpy(p->addr, p->initial, p->size);
    kapi_mem_boot();
    int rc = parse_args(mod, args);
    if (rc == 0 && mod->init)
        rc = mod->init();
    std::lock_guard<std::mutex> g(r.m);
    mod->state = rc == 0 ? MOD_LIVE : MOD_UNLOADED;
    mod->refcnt = 0;
    return rc;
}

int kapi_module_unload(const char *name)
{
    Registry &r = reg();
    struct module *mod;
    {
        std::lock_guard<std::mutex> g(r.m);
        auto it = r.modules.find(name ? name : "");
        if (it == r.modules.end() || it->second->state != MOD_LIVE)
            return -ENOENT;
        mod = it->second;
        if (mod->refcnt > 0)
            return -EBUSY;
        if (!mod->exit)
            return -EBUSY; /* a module without an exit cannot be removed */
        mod->state = MOD_GOING;
    }
    mod->exit();
    std::lock_guard<std::mutex> g(r.m);
    mod->state = MOD_UNLOADED;
    return 0;
}

int kapi_module_loaded(const char *name)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.modules.find(name ? name : "");
    return it != r.modules.end() && it->second->state == MOD_LIVE;
}

} /* extern "C" */
