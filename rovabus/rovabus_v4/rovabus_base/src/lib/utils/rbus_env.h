/* Environment reader of the bus programs: every setting comes from a ROVABUS_ variable,
 * read through a table of variable names, destinations and an optional flag. */
#ifndef RBUS_ENV_H
#define RBUS_ENV_H

#include <log4c.h>

/* Value given to a missing optional variable. */
#define ROVABUS_ENV_DEFAULT_VALUE ":default:"

typedef struct {
    const char *env_var_name; /* the variable's name (a constant of the program) */
    char **env_var_value;     /* receives an owned copy of the value; null before the read */
    int optional;             /* nonzero: a missing variable is not an error */
} t_rbus_env_nv;

/* Reads the table in order. A present variable (also an empty one) gets a copy of its text,
 * a missing optional one a copy of ":default:"; a missing mandatory one is logged and ends
 * the read. Returns 1 when every entry was handled, else 0; entries read before a missing
 * one keep their values. All lines go to com.telvo.rova.rovabus.default (`log_cat` is
 * accepted for the callers' sake and not used). The table, a nonzero count and a display
 * prefix are required. */
int rbus_read_env_vars(t_rbus_env_nv *env_nvs, int num_env_nvs, log4c_category_t *log_cat,
                       const char *display_prefix);

/* Frees every destination value and sets it to null. */
void rbus_uninit_env_vars(t_rbus_env_nv *env_nvs, int num_env_nvs);

#endif
