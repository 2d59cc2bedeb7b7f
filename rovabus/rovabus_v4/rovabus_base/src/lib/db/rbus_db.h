/* The bus library's name-value "database": namespaces served by plug-ins. The env plug-in
 * answers lookups from the process environment (read once, then cached); the opslog plug-in
 * appends text lines to the ops-logger FIFO. A namespace is named by the address of its
 * constant below, not by its text: pass the constant itself. */
#ifndef RBUS_DB_H
#define RBUS_DB_H

#include "utils/namevalue.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

extern const char ROVABUS_DB_ENV_NAMESPACE_NAME[];       /* "ddb_env_ns" */
extern const char ROVABUS_DB_OPSLOG_NAMESPACE_NAME[];    /* "ddb_opslog_ns" */
extern const char ROVABUS_DB_IPADDR_NAMESPACE_NAME[];    /* "ddb_ipaddr_ns" (no plug-in here) */
extern const char ROVABUS_DB_GROUPDESC_NAMESPACE_NAME[]; /* "ddb_gdesc_ns" (no plug-in here) */

/* The variable naming the ops-logger FIFO. */
#define ROVABUS_OPS_LOGGER_FIFO_NAME_ENV "ROVABUS_OPS_LOGGER_FIFO_NAME"

struct t_rbus_plugin;

/* Result of a lookup: one allocation, owned by the plug-in that made it and valid until that
 * plug-in forgets the name or closes. Callers read fields[0] and never free a row. */
typedef struct t_rbus_db_row {
    char **fields;
    int num_fields;
    char *lookup_name;
    struct t_rbus_plugin *plugin;
    void *iobj; /* inline object, or null */
} t_rbus_db_row;

typedef struct t_rbus_plugin {
    const char *_namespace; /* set by open */
    void *state;            /* null while closed */
    void (*open)(struct t_rbus_plugin *plugin);
    void (*close)(struct t_rbus_plugin *plugin);
    t_rbus_db_row *(*nv_lookup)(struct t_rbus_plugin *plugin, const char *name, int flags);
    void (*nv_zap)(struct t_rbus_plugin *plugin, const char *name);
    void (*fmt_write)(struct t_rbus_plugin *plugin, const char *format, va_list args);
} t_rbus_plugin;

typedef struct {
    t_nv_list *nv_list; /* variable name -> cached row (shallow) */
} t_rbus_db_env_state;

typedef struct {
    char *fifo_name;
    FILE *fp;
} t_rbus_db_opslog_state;

extern t_rbus_plugin g_rbus_db_env_plugin_desc;
extern t_rbus_plugin g_rbus_db_opslog_plugin_desc;

/* The plug-ins a program registers, in opening order. A program defines both to choose its
 * own (rbus_cfs: env only); without them it gets env then opslog. */
extern int g_rbus_num_plugins;
extern t_rbus_plugin *g_rbus_db_plugins[];

/* Called by the unimplemented operations with their text. A program defines it (rbus_fifo_dr
 * logs and leaves with status 20); the default logs the text and aborts. */
void rbus_db_on_exception(const char *text);

/* Opens every registered plug-in in order (env before opslog: opslog looks its FIFO up in the
 * env namespace). */
void rbus_db_open(void);
void rbus_db_close(void);

/* The row for `name`, or null (unknown namespace: logged). Requires an open database. */
t_rbus_db_row *rbus_db_nv_lookup(const char *ns, const char *name, int flags);
void rbus_db_nv_zap(const char *ns, const char *name);
void rbus_db_format_write(const char *ns, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* For plug-ins: one zeroed allocation holding the row, the field pointers and texts, an
 * aligned inline object of iobj_size bytes and a copy of `name` (when given). */
t_rbus_db_row *rbus_db_create_row(t_rbus_plugin *plugin, const char *name, const char *const *fields, int num_fields,
                                  size_t iobj_size);

/* Fillers for the operations a plug-in does not support: they pass "rbus_db_... unimplemented
 * for <namespace> namespace" to rbus_db_on_exception. */
t_rbus_db_row *rbus_db_unimpl_nv_lookup(t_rbus_plugin *plugin, const char *name, int flags);
void rbus_db_unimpl_nv_zap(t_rbus_plugin *plugin, const char *name);
void rbus_db_unimpl_format_write(t_rbus_plugin *plugin, const char *format, va_list args);

#endif
