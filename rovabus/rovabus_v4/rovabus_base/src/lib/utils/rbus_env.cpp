#include "utils/rbus_env.h"

#include "utils/rbus_assert.h"
#include "utils/rbus_log.h"

#include <cstdlib>
#include <cstring>

static char *rbus_env_copy(const char *text)
{
    char *copy = strdup(text);
    RBUS_ASSERT_MSG(copy, "mem");
    return copy;
}

int rbus_read_env_vars(t_rbus_env_nv *env_nvs, int num_env_nvs, log4c_category_t *log_cat,
                       const char *display_prefix)
{
    static const char fn[] = "rbus_read_env_vars";
    RBUS_ASSERT(env_nvs);
    RBUS_ASSERT(num_env_nvs);
    RBUS_ASSERT(display_prefix);
    (void)log_cat;

    rbus_log(g_rbus_log_cat_default, LOG4C_PRIORITY_INFO, "[%s] started", fn);
    int handled = 0;
    for (; handled < num_env_nvs; handled++) {
        t_rbus_env_nv *e = &env_nvs[handled];
        RBUS_ASSERT(e->env_var_name && e->env_var_value);
        const char *value = getenv(e->env_var_name);
        if (value) {
            free(*e->env_var_value);
            *e->env_var_value = rbus_env_copy(value);
            rbus_log(g_rbus_log_cat_default, LOG4C_PRIORITY_INFO, "[%s] %s=%s", fn, e->env_var_name,
                     *e->env_var_value);
        } else if (e->optional) {
            free(*e->env_var_value);
            *e->env_var_value = rbus_env_copy(ROVABUS_ENV_DEFAULT_VALUE);
            rbus_log(g_rbus_log_cat_default, LOG4C_PRIORITY_WARN, "[%s] %s=%s", fn, e->env_var_name,
                     *e->env_var_value);
        } else {
            rbus_log(g_rbus_log_cat_default, LOG4C_PRIORITY_ERROR, "[%s] env. var %s not found", fn,
                     e->env_var_name);
            break;
        }
    }
    rbus_log(g_rbus_log_cat_default, LOG4C_PRIORITY_INFO, "[%s] ended", fn);
    return handled == num_env_nvs ? 1 : 0;
}

void rbus_uninit_env_vars(t_rbus_env_nv *env_nvs, int num_env_nvs)
{
    if (!env_nvs)
        return;
    for (int i = 0; i < num_env_nvs; i++) {
        if (!env_nvs[i].env_var_value)
            continue;
        free(*env_nvs[i].env_var_value);
        *env_nvs[i].env_var_value = nullptr;
    }
}
