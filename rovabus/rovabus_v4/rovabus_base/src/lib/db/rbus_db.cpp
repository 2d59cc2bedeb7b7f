#include "db/rbus_db.h"

#include "utils/rbus_assert.h"
#include "utils/rbus_log.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

const char ROVABUS_DB_ENV_NAMESPACE_NAME[] = "ddb_env_ns";
const char ROVABUS_DB_OPSLOG_NAMESPACE_NAME[] = "ddb_opslog_ns";
const char ROVABUS_DB_IPADDR_NAMESPACE_NAME[] = "ddb_ipaddr_ns";
const char ROVABUS_DB_GROUPDESC_NAMESPACE_NAME[] = "ddb_gdesc_ns";

/* Defaults for programs that do not declare their own (rbus_fifo_dr's and splicer's set). */
__attribute__((weak)) t_rbus_plugin *g_rbus_db_plugins[] = {&g_rbus_db_env_plugin_desc,
                                                            &g_rbus_db_opslog_plugin_desc};
__attribute__((weak)) int g_rbus_num_plugins = 2;

__attribute__((weak)) void rbus_db_on_exception(const char *text)
{
    rbus_log(g_rbus_log_cat_db, LOG4C_PRIORITY_ERROR, "%s", text);
    abort();
}

namespace {

bool g_opened = false;

t_rbus_plugin *serving(const char *ns)
{
    for (int i = 0; i < g_rbus_num_plugins; i++) {
        t_rbus_plugin *p = g_rbus_db_plugins[i];
        if (p && p->state && p->_namespace == ns)
            return p;
    }
    return nullptr;
}

} // namespace

void rbus_db_open(void)
{
    g_opened = true;
    for (int i = 0; i < g_rbus_num_plugins; i++)
        g_rbus_db_plugins[i]->open(g_rbus_db_plugins[i]);
}

void rbus_db_close(void)
{
    for (int i = 0; i < g_rbus_num_plugins; i++)
        g_rbus_db_plugins[i]->close(g_rbus_db_plugins[i]);
    g_opened = false;
}

t_rbus_db_row *rbus_db_nv_lookup(const char *ns, const char *name, int flags)
{
    RBUS_ASSERT_MSG(g_opened, "opened");
    t_rbus_plugin *p = serving(ns);
    if (!p) {
        rbus_log(g_rbus_log_cat_db, LOG4C_PRIORITY_ERROR, "rbus_db_nv_lookup: cannot locate namespace = %s",
                 ns ? ns : "(null)");
        return nullptr;
    }
    return p->nv_lookup(p, name, flags);
}

void rbus_db_nv_zap(const char *ns, const char *name)
{
    RBUS_ASSERT_MSG(g_opened, "opened");
    if (t_rbus_plugin *p = serving(ns))
        p->nv_zap(p, name);
}

void rbus_db_format_write(const char *ns, const char *format, ...)
{
    RBUS_ASSERT_MSG(g_opened, "opened");
    t_rbus_plugin *p = serving(ns);
    if (!p)
        return;
    va_list args;
    va_start(args, format);
    p->fmt_write(p, format, args);
    va_end(args);
}

t_rbus_db_row *rbus_db_create_row(t_rbus_plugin *plugin, const char *name, const char *const *fields, int num_fields,
                                  size_t iobj_size)
{
    /* The inline object is aligned for any type: the row is no wire format. */
    const size_t align = alignof(std::max_align_t);
    size_t total = sizeof(t_rbus_db_row);
    if (num_fields > 0) {
        total += static_cast<size_t>(num_fields) * sizeof(char *);
        if (fields)
            for (int i = 0; i < num_fields; i++)
                total += (fields[i] ? strlen(fields[i]) : 0) + 1;
    }
    size_t iobj_at = 0;
    if (iobj_size > 0) {
        iobj_at = (total + align - 1) / align * align;
        total = iobj_at + iobj_size;
    }
    if (name)
        total += strlen(name) + 1;

    char *mem = static_cast<char *>(aligned_alloc(align, (total + align - 1) / align * align));
    RBUS_ASSERT_MSG(mem, "mem");
    memset(mem, 0, total);
    t_rbus_db_row *row = reinterpret_cast<t_rbus_db_row *>(mem);
    char *ptr = mem + sizeof(t_rbus_db_row);
    row->plugin = plugin;
    row->num_fields = num_fields > 0 ? num_fields : 0;
    if (num_fields > 0) {
        row->fields = reinterpret_cast<char **>(ptr);
        ptr += static_cast<size_t>(num_fields) * sizeof(char *);
        if (fields) {
            for (int i = 0; i < num_fields; i++) {
                size_t len = fields[i] ? strlen(fields[i]) : 0;
                row->fields[i] = ptr;
                if (len)
                    memcpy(ptr, fields[i], len);
                ptr += len + 1;
            }
        }
    }
    if (iobj_size > 0) {
        ptr = mem + iobj_at;
        row->iobj = ptr;
        ptr += iobj_size;
    }
    if (name) {
        size_t len = strlen(name);
        memcpy(ptr, name, len + 1);
        row->lookup_name = ptr;
        ptr += len + 1;
    }
    RBUS_ASSERT_MSG(static_cast<size_t>(ptr - mem) == total, "ptr-(char *)mem == total_len");
    return row;
}

static void unimplemented(const char *what, t_rbus_plugin *plugin)
{
    char text[64];
    snprintf(text, sizeof text, "%s unimplemented for %s namespace", what,
             plugin && plugin->_namespace ? plugin->_namespace : "");
    rbus_db_on_exception(text);
}

t_rbus_db_row *rbus_db_unimpl_nv_lookup(t_rbus_plugin *plugin, const char *name, int flags)
{
    unimplemented("rbus_db_nv_lookup", plugin);
    return nullptr;
}

void rbus_db_unimpl_nv_zap(t_rbus_plugin *plugin, const char *name)
{
    unimplemented("rbus_db_nv_zap", plugin);
}

void rbus_db_unimpl_format_write(t_rbus_plugin *plugin, const char *format, va_list args)
{
    unimplemented("rbus_db_format_write", plugin);
}
