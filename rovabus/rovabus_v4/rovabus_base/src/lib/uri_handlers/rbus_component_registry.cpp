#include "uri_handlers/rbus_component_registry.h"

#include "db/rbus_db.h"
#include "uri_handlers/rbus_cmd_uri_handlers.h"
#include "uri_handlers/rbus_uri_handler.h"
#include "utils/rbus_log.h"

namespace {
RbusComponentRegistry *g_registry = nullptr;
RbusConsumerConfig *g_consumer_config = nullptr;
} // namespace

RbusComponentRegistry::RbusComponentRegistry(t_rbus_dr_context *dr_ctx)
{
    registrar = new RbusUriRegistrar(this);
    router = new RbusRestPacketRouter(this);
    consumer_config = new RbusConsumerConfig(dr_ctx);
}

RbusComponentRegistry::~RbusComponentRegistry()
{
    delete consumer_config;
    consumer_config = nullptr;
    delete router;
    router = nullptr;
    delete registrar;
    registrar = nullptr;
}

RbusRovaComponentRegistry::RbusRovaComponentRegistry(t_rbus_dr_context *dr_ctx) : RbusComponentRegistry(dr_ctx)
{
    ack_handler = new RbusRovaUriAckHandler(dr_ctx);
}

RbusRovaComponentRegistry::~RbusRovaComponentRegistry()
{
    /* Handlers still bound are destroyed with the router, before the answerer goes. */
    delete router;
    router = nullptr;
    delete ack_handler;
    ack_handler = nullptr;
}

int rbus_uri_handler_init(t_rbus_dr_context *dr_ctx)
{
    g_registry = new RbusRovaComponentRegistry(dr_ctx);
    if (!g_registry->getConsumerConfig()->isConsistent()) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_ERROR, "Uri handlers for ROVA not initialized: configuration error");
        return 0;
    }
    for (int i = 0; i < g_rbus_num_uri_handler_rows; i++) {
        const char *name = g_rbus_uri_handler_rows[i].env_var_name;
        t_rbus_db_row *row = rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, name, 0);
        if (!row || row->num_fields < 1 || !row->fields[0]) {
            rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "Env. var (%s) not found!", name);
            continue;
        }
        if (!g_registry->getRegistrar()->bind(new RbusUriSpec(row->fields[0]), new RbusRovaGenericUriHandlerFactory)) {
            rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_ERROR,
                     "Uri handlers for ROVA not initialized: the uri-spec of %s (%s) is bound already", name,
                     row->fields[0]);
            return 0;
        }
    }
    g_consumer_config = g_registry->getConsumerConfig();
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_INFO, "Uri handlers for ROVA initialized");
    return 1;
}

void rbus_uri_handler_uninit(void)
{
    /* exec-get workers use the registry and the ops-logger stream: they end first */
    rbus_exec_get_workers_shutdown(RBUS_EXEC_GET_TEARDOWN_GRACE_SECS);
    delete g_registry;
    g_registry = nullptr;
    g_consumer_config = nullptr;
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_INFO, "Uri handlers for ROVA un-initialized");
}

void rbus_uri_handler_handle_rest_packet(const t_rbus_rest_packet *rp)
{
    if (!g_registry)
        return;
    RbusConsumerConfig *cfg = g_registry->getConsumerConfig();
    if (!cfg->isAMemberGroup(rp->dispatch_id))
        return;
    /* Nothing else on the bus may store files, run commands or change groups: only the
     * central controller is taken. */
    if (rp->sender_id != ROVABUS_QNC_SENDER_ID) {
        if (rp->location == ROVABUS_LOC_BEGIN || rp->location == ROVABUS_LOC_BEGIN_END)
            rbus_log(g_rbus_log_cat_dr, LOG4C_PRIORITY_WARN,
                     "dropping message from sender id %u (pipe %u, method %u, dispatch id %u): not the central "
                     "controller",
                     (unsigned)rp->sender_id, (unsigned)rp->pipe_num, (unsigned)rp->method, (unsigned)rp->dispatch_id);
        return;
    }
    g_registry->getRouter()->route(rp);
}

bool rbus_uri_handler_content_is_secret(const t_rbus_rest_packet *rp)
{
    if (!g_registry)
        return false;
    t_rbus_db_row *row = rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, ROVABUS_OPS_ROVA_GROUPS_URI, 0);
    if (!row || row->num_fields < 1 || !row->fields[0])
        return false;
    std::string uri;
    if (rp->tags && rp->num_tags > ROVABUS_TAGID_RELATIVE_URI && rp->tags[ROVABUS_TAGID_RELATIVE_URI].valid) {
        const t_rbus_tag *t = &rp->tags[ROVABUS_TAGID_RELATIVE_URI];
        uri.assign(t->val.str, rbus_tag_text_len(t));
    } else if (const RbusRestPacketContext *c = g_registry->getRouter()->findContext(rp)) {
        if (!c->uri_present)
            return false;
        uri = c->uri;
    } else {
        return false;
    }
    return RbusUriRegistrar::matches(row->fields[0], uri);
}

RbusComponentRegistry *rbus_uri_handler_registry(void)
{
    return g_registry;
}

RbusConsumerConfig *rbus_uri_handler_consumer_config(void)
{
    return g_consumer_config;
}
