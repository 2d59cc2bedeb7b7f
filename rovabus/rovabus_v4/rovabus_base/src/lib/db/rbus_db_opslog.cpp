/* The opslog plug-in: namespace ddb_opslog_ns, text lines appended to the ops-logger FIFO
 * named by ROVABUS_OPS_LOGGER_FIFO_NAME (read by a program outside the system). */
#include "db/rbus_db.h"

#include "utils/rbus_assert.h"
#include "utils/rbus_log.h"

#include <cstdlib>
#include <cstring>

namespace {

t_rbus_db_opslog_state g_state;

void opslog_open(t_rbus_plugin *plugin)
{
    t_rbus_db_row *row = rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, ROVABUS_OPS_LOGGER_FIFO_NAME_ENV, 0);
    if (!row)
        rbus_log(g_rbus_log_cat_db, LOG4C_PRIORITY_ERROR, "opslog db plugin> Env. variable %s not defined",
                 ROVABUS_OPS_LOGGER_FIFO_NAME_ENV);
    RBUS_ASSERT_MSG(row, "row");
    /* Opening a FIFO waits until its reader has it open. */
    g_state.fp = fopen(row->fields[0], "ae");
    RBUS_ASSERT_MSG(g_state.fp, "g_state.fp");
    g_state.fifo_name = strdup(row->fields[0]);
    RBUS_ASSERT_MSG(g_state.fifo_name, "mem");
    plugin->state = &g_state;
    plugin->_namespace = ROVABUS_DB_OPSLOG_NAMESPACE_NAME;
}

void opslog_close(t_rbus_plugin *plugin)
{
    if (!plugin->state)
        return;
    fclose(g_state.fp);
    g_state.fp = nullptr;
    free(g_state.fifo_name);
    g_state.fifo_name = nullptr;
    plugin->state = nullptr;
}

void opslog_write(t_rbus_plugin *plugin, const char *format, va_list args)
{
    t_rbus_db_opslog_state *state = static_cast<t_rbus_db_opslog_state *>(plugin->state);
    if (!state || !state->fp)
        return;
    /* One caller's line leaves in one piece: several threads write on this stream. */
    flockfile(state->fp);
    vfprintf(state->fp, format, args);
    fflush(state->fp);
    funlockfile(state->fp);
}

} // namespace

t_rbus_plugin g_rbus_db_opslog_plugin_desc = {
    nullptr, nullptr, opslog_open, opslog_close, rbus_db_unimpl_nv_lookup, rbus_db_unimpl_nv_zap, opslog_write,
};
