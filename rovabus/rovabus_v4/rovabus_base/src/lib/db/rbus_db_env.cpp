/* The env plug-in: namespace ddb_env_ns, values of environment variables. A value is read
 * once and cached under the caller's name text (callers pass names that live as long as the
 * program); later changes of the environment are not seen. */
#include "db/rbus_db.h"

#include "utils/rbus_assert.h"

#include <cstdlib>

namespace {

t_rbus_db_env_state g_env_state;

void env_open(t_rbus_plugin *plugin)
{
    plugin->_namespace = ROVABUS_DB_ENV_NAMESPACE_NAME;
    g_env_state.nv_list = namevalue_create();
    RBUS_ASSERT_MSG(g_env_state.nv_list, "state->nv_list");
    plugin->state = &g_env_state;
}

void free_row(t_namevalue *nv)
{
    free(nv->value);
}

void env_close(t_rbus_plugin *plugin)
{
    t_rbus_db_env_state *state = static_cast<t_rbus_db_env_state *>(plugin->state);
    if (!state)
        return;
    namevalue_custom_release(state->nv_list, free_row);
    state->nv_list = nullptr;
    plugin->state = nullptr;
}

t_rbus_db_row *env_lookup(t_rbus_plugin *plugin, const char *name, int flags)
{
    (void)flags;
    RBUS_ASSERT(name);
    t_rbus_db_env_state *state = static_cast<t_rbus_db_env_state *>(plugin->state);
    if (t_namevalue *cached = namevalue_get(state->nv_list, name))
        return reinterpret_cast<t_rbus_db_row *>(cached->value);
    const char *value = getenv(name);
    if (!value)
        return nullptr; /* nothing cached: a later lookup reads the environment again */
    t_rbus_db_row *row = rbus_db_create_row(plugin, nullptr, &value, 1, 0);
    row->lookup_name = const_cast<char *>(name);
    t_namevalue *nv = namevalue_add_shallow(state->nv_list, name, reinterpret_cast<const char *>(row));
    RBUS_ASSERT_MSG(nv, "nv");
    return row;
}

void env_zap(t_rbus_plugin *plugin, const char *name)
{
    t_rbus_db_env_state *state = static_cast<t_rbus_db_env_state *>(plugin->state);
    if (!name)
        return;
    if (t_namevalue *cached = namevalue_get(state->nv_list, name)) {
        free(cached->value);
        namevalue_remove(state->nv_list, name);
    }
}

} // namespace

t_rbus_plugin g_rbus_db_env_plugin_desc = {
    nullptr, nullptr, env_open, env_close, env_lookup, env_zap, rbus_db_unimpl_format_write,
};
