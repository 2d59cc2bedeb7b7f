/* Names of the bus enumerations, for log lines and for reading them back. */
#ifndef RBUS_ENUM_STRS_H
#define RBUS_ENUM_STRS_H

typedef enum {
    ROVABUS_EN_NAMESPACE = 0,
    ROVABUS_EN_METHOD = 1,
    ROVABUS_EN_TAG = 2,
    ROVABUS_EN_CONTENT_TYPE = 3,
    ROVABUS_EN_LOG_CMD = 4,
    ROVABUS_EN_DU_EVENT = 5,
    ROVABUS_EN_DR_EVENT = 6,
    ROVABUS_EN_QNCINTF_SESSION_STATE = 7,
    ROVABUS_EN_ALL = 8
} t_rbus_enum_namespace;

/* One name table: `num_strs` counts the final null entry; `type` 0: the entries are the
 * texts, 1: they refer to the library's name constants. */
typedef struct {
    const void *strs;
    int num_strs;
    int type;
} t_rbus_enum_namespace_table_entry;

/* The tables of namespaces 0 to 7, in that order. */
extern const t_rbus_enum_namespace_table_entry g_rbus_enum_namespace_table[ROVABUS_EN_ALL];

/* The name of `value` in namespace `en_ns` (0 to 7); null out of range. */
const char *rbus_get_enum_str(int en_ns, int value);

/* Index of the first entry equal to `text` in the namespace's table; with ROVABUS_EN_ALL the
 * tables 0 to 7 are searched in order. -1 when absent or the namespace is unknown. */
int rbus_get_enum_value(int en_ns, const char *text);

#endif
