#include "uri_handlers/rbus_groups_uri_handler.h"

#include "uri_handlers/rbus_component_registry.h"
#include "uri_handlers/rbus_uri_ack_handler.h"
#include "utils/rbus_log.h"
#include "utils/rbus_strfnxs.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

/* The unsigned decimal number the text begins with (blanks before it skipped, anything after
 * its digits ignored); false when there is none or it does not fit 32 bits. */
bool leading_group_id(const char *text, uint32_t *id)
{
    while (*text && isspace(static_cast<unsigned char>(*text)))
        text++;
    if (!isdigit(static_cast<unsigned char>(*text)))
        return false;
    errno = 0;
    unsigned long v = strtoul(text, nullptr, 10);
    if (errno == ERANGE || v > UINT32_MAX)
        return false;
    *id = static_cast<uint32_t>(v);
    return true;
}

} // namespace

RbusRovaGroupsUriHandler::RbusRovaGroupsUriHandler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri)
    : RbusUriHandler(comp_reg, parsed_uri)
{
}

void RbusRovaGroupsUriHandler::handleRestOp(RbusRestPacketContext *ctx)
{
    RbusUriAckHandler *ack = comp_reg->getAckHandler();
    RbusRestPacketRouter *router = comp_reg->getRouter();
    if (!illegal_op) {
        method = ctx->method;
        illegal_op = method != ROVABUS_METHOD_POST && method != ROVABUS_METHOD_DELETE;
        if (illegal_op) {
            rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusRovaGroupsUriHandler: illegal op : %d\n", method);
            ack->sendIllegalOpResponse(ctx);
        }
    }
    if (ctx->location == ROVABUS_LOC_ABORT) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusRovaGroupsUriHandler: op aborted\n");
        ack->sendAckResponse(ctx);
        router->removeBinding(ctx);
        return;
    }
    if (ctx->location != ROVABUS_LOC_END && ctx->location != ROVABUS_LOC_BEGIN_END)
        return;
    if (illegal_op) {
        router->removeBinding(ctx);
        return;
    }
    rpc = ctx;
    const char *which = parsed_uri ? parsed_uri->getValue("which") : "";
    const char *group = parsed_uri ? parsed_uri->getValue("group") : "";
    bool self = strcmp(which, "self") == 0;
    if (!self && strcmp(which, "member") != 0) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusRovaGroupsUriHandler: bad which(%s)\n", which);
        ack->sendBadUriResponse(ctx);
        router->removeBinding(ctx);
        return;
    }
    uint32_t group_id = 0;
    if (!leading_group_id(group, &group_id)) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusRovaGroupsUriHandler: bad group(%s)\n", group);
        ack->sendBadUriResponse(ctx);
        router->removeBinding(ctx);
        return;
    }
    int uuid_len = 0;
    const char *uuid = ctx->content ? rbus_trim_2(reinterpret_cast<const char *>(ctx->content),
                                                  static_cast<int>(ctx->content_len), &uuid_len)
                                    : "";
    /* The UUID is the box credential: logged by its length only. */
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_INFO, "Group Management: %s %s group(%u) uuid_str(%d characters)\n",
             method == ROVABUS_METHOD_POST ? "adding" : "removing", self ? "self" : "member", group_id, uuid_len);
    comp_reg->getConsumerConfig()->modGroupId(self, group_id, method == ROVABUS_METHOD_POST, uuid, uuid_len);
    router->removeBinding(ctx);
}

void RbusRovaGroupsUriHandler::handleUnexpectedRestPacketTermination(RbusRestPacketContext *ctx)
{
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusRovaGroupsUriHandler: unexpected packet termination");
    comp_reg->getAckHandler()->sendUnexpectedRestPacketTerminationResponse(ctx);
    comp_reg->getRouter()->removeBinding(ctx);
}

RbusUriHandler *rbus_make_groups_uri_handler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri)
{
    return new RbusRovaGroupsUriHandler(comp_reg, parsed_uri);
}
