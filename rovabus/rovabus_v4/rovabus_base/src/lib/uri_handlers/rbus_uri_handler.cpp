#include "uri_handlers/rbus_uri_handler.h"

#include "db/rbus_db.h"
#include "uri_handlers/rbus_cmd_uri_handlers.h"
#include "uri_handlers/rbus_component_registry.h"
#include "uri_handlers/rbus_fs_uri_handler.h"
#include "uri_handlers/rbus_groups_uri_handler.h"
#include "utils/rbus_log.h"

const char ROVABUS_OPS_ROVA_INBOX_URI[] = "ROVABUS_OPS_ROVA_INBOX_URI";
const char ROVABUS_OPS_ROVA_OUTBOX_URI[] = "ROVABUS_OPS_ROVA_OUTBOX_URI";
const char ROVABUS_OPS_ROVA_EXEC_CMD_URI[] = "ROVABUS_OPS_ROVA_EXEC_CMD_URI";
const char ROVABUS_OPS_ROVA_EXEC_IPS_CMD_URI[] = "ROVABUS_OPS_ROVA_EXEC_IPS_CMD_URI";
const char ROVABUS_OPS_ROVA_EXEC_GET_CMD_URI[] = "ROVABUS_OPS_ROVA_EXEC_GET_CMD_URI";
const char ROVABUS_OPS_ROVA_GROUPS_URI[] = "ROVABUS_OPS_ROVA_GROUPS_URI";

namespace {

RbusUriHandler *make_fs_handler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri)
{
    return new RbusRovaFileSystemUriHandler(comp_reg, parsed_uri);
}

} // namespace

/* The URI variables and their handlers: file system, commands (exec, checked-exec,
 * exec-get) and groups. */
const t_rbus_uri_handler_row g_rbus_uri_handler_rows[] = {
    {ROVABUS_OPS_ROVA_INBOX_URI, make_fs_handler},
    {ROVABUS_OPS_ROVA_OUTBOX_URI, make_fs_handler},
    {ROVABUS_OPS_ROVA_EXEC_CMD_URI, rbus_make_exec_cmd_uri_handler},
    {ROVABUS_OPS_ROVA_EXEC_IPS_CMD_URI, rbus_make_exec_cmd_uri_handler},
    {ROVABUS_OPS_ROVA_EXEC_GET_CMD_URI, rbus_make_exec_get_cmd_uri_handler},
    {ROVABUS_OPS_ROVA_GROUPS_URI, rbus_make_groups_uri_handler},
};
const int g_rbus_num_uri_handler_rows = sizeof g_rbus_uri_handler_rows / sizeof g_rbus_uri_handler_rows[0];

RbusUriHandler::RbusUriHandler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri)
    : comp_reg(comp_reg), parsed_uri(parsed_uri)
{
}

RbusUriHandler::~RbusUriHandler()
{
    delete parsed_uri;
}

RbusUriHandler *RbusRovaGenericUriHandlerFactory::create(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri)
{
    if (!parsed_uri)
        return nullptr;
    const std::string spec = parsed_uri->getUriSpec();
    for (int i = 0; i < g_rbus_num_uri_handler_rows; i++) {
        const t_rbus_uri_handler_row &row = g_rbus_uri_handler_rows[i];
        t_rbus_db_row *value = rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, row.env_var_name, 0);
        if (!value || value->num_fields < 1 || !value->fields[0])
            continue;
        if (spec != value->fields[0])
            continue;
        return row.maker ? row.maker(comp_reg, parsed_uri) : nullptr;
    }
    return nullptr;
}

RbusUnexpectedUriHandler::RbusUnexpectedUriHandler(RbusComponentRegistry *comp_reg)
    : RbusUriHandler(comp_reg, nullptr)
{
}

void RbusUnexpectedUriHandler::handleRestOp(RbusRestPacketContext *rpc)
{
    if (!ack_sent) {
        comp_reg->getAckHandler()->sendUnexpectedUriResponse(rpc);
        ack_sent = true;
    }
    if (rbus_is_last_location(rpc->location))
        comp_reg->getRouter()->removeBinding(rpc);
}

void RbusUnexpectedUriHandler::handleUnexpectedRestPacketTermination(RbusRestPacketContext *rpc)
{
    comp_reg->getRouter()->removeBinding(rpc);
}
