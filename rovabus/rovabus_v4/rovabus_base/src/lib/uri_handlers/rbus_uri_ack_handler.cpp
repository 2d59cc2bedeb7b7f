#include "uri_handlers/rbus_uri_ack_handler.h"

#include "db/rbus_db.h"
#include "uri_handlers/rbus_component_registry.h"
#include "utils/rbus_assert.h"
#include "utils/rbus_filelock.h"
#include "utils/rbus_log.h"

#include <cstdio>

void rbus_opslog_write_line(const char *text)
{
    rbus_db_format_write(ROVABUS_DB_OPSLOG_NAMESPACE_NAME, "%s\n", text);
}

/* ------------------------------------------------------------ error responses */

void RbusUriAckHandler::sendBadUriResponse(RbusRestPacketContext *rpc)
{
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusUriAckHandler : sending BadUriResponse for : %s",
             rpc->getId().c_str());
    sendCmdResponse(rpc, ROVABUS_DR_RP_BAD_URI_MSG_NAME);
}

void RbusUriAckHandler::sendInternalErrorResponse(RbusRestPacketContext *rpc)
{
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusUriAckHandler : sending InternalErrorResponse for : %s",
             rpc->getId().c_str());
    sendCmdResponse(rpc, ROVABUS_DR_RP_INTERNAL_ERROR_MSG_NAME);
}

void RbusUriAckHandler::sendResourceCreationErrorResponse(RbusRestPacketContext *rpc)
{
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN,
             "RbusUriAckHandler : sending ResourceCreationErrorResponse for : %s", rpc->getId().c_str());
    sendCmdResponse(rpc, ROVABUS_DR_RP_URI_CREATION_ERROR_MSG_NAME);
}

void RbusUriAckHandler::sendUnavailableResourceResponse(RbusRestPacketContext *rpc)
{
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN,
             "RbusUriAckHandler : sending UnavailableResourceResponse for : %s", rpc->getId().c_str());
    sendCmdResponse(rpc, ROVABUS_DR_RP_UNAVAILABLE_URI_MSG_NAME);
}

void RbusUriAckHandler::sendUnexpectedRestPacketTerminationResponse(RbusRestPacketContext *rpc)
{
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN,
             "RbusUriAckHandler : sending UnexpectedRestPacketTerminationResponse for : %s", rpc->getId().c_str());
    sendCmdResponse(rpc, ROVABUS_DR_RP_UNEXPECTED_RP_TERM_MSG_NAME);
}

void RbusUriAckHandler::sendIllegalOpResponse(RbusRestPacketContext *rpc)
{
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusUriAckHandler : sending IllegalOpResponse for : %s",
             rpc->getId().c_str());
    sendCmdResponse(rpc, ROVABUS_DR_RP_ILLEGAL_OP_MSG_NAME);
}

void RbusUriAckHandler::sendUnexpectedUriResponse(RbusRestPacketContext *rpc)
{
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusUriAckHandler : sending UnexpectedUriResponse for : %s",
             rpc->getId().c_str());
    sendCmdResponse(rpc, ROVABUS_DR_RP_UNEXPECTED_URI_MSG_NAME);
}

void RbusUriAckHandler::sendOpFailedResponse(RbusRestPacketContext *rpc, int err)
{
    NameValueAppender inner;
    formSessionRestSpec(rpc, inner);
    if (err != 0) {
        char text[16];
        snprintf(text, sizeof text, "%d", err);
        inner.addNameValue(ROVABUS_DR_ERROR_CODE_NAME, text);
    }
    NameValueAppender outer;
    formDuRestSpec(rpc, outer);
    outer.addNameValue(ROVABUS_RP_SOURCE_NAME,
                       ("buf:" + RbusCnvRestParamAppender::escape(inner.toCharString())).c_str());
    outer.addNameValue(ROVABUS_ROVA_DR_MSG_NAME, ROVABUS_DR_RP_OP_FAILED_MSG_NAME);
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusUriAckHandler : sending OpFailedResponse for : %s",
             rpc->getId().c_str());
    sendResponse(rpc, outer);
}

/* ------------------------------------------------------------ the box's answerer */

RbusRovaUriAckHandler::RbusRovaUriAckHandler(t_rbus_dr_context *dr_ctx) : RbusUriAckHandler(dr_ctx)
{
    RBUS_ASSERT_MSG(cnv_post_ack_params.addFile(dr_ctx->def_send_ack_param_file), "slurped");
    RBUS_ASSERT_MSG(cnv_get_ack_params.addFile(dr_ctx->def_get_ack_param_file), "slurped");
    RBUS_ASSERT_MSG(cnv_put_ack_params.addFile(dr_ctx->def_put_ack_param_file), "slurped");
    RBUS_ASSERT_MSG(cnv_del_ack_params.addFile(dr_ctx->def_delete_ack_param_file), "slurped");
}

void RbusRovaUriAckHandler::formSessionRestSpec(RbusRestPacketContext *rpc, NameValueAppender &appender)
{
    appender.addNameValue(ROVABUS_RP_DISPATCH_ID_NAME, rpc->dispatch_id);
    appender.addNameValue(ROVABUS_RP_ROVABOX_ID_NAME, dr_ctx->bid ? dr_ctx->bid : "");
    appender.addNameValue(ROVABUS_RP_SESSION_NAME, rpc->session_name.c_str());
    appender.addNameValue(ROVABUS_RP_TRANS_ID_NAME, rpc->txi);
}

void RbusRovaUriAckHandler::formDuRestSpec(RbusRestPacketContext *rpc, NameValueAppender &appender)
{
    unsigned int tid = 0;
    if (!rbus_get_tid_number(dr_ctx->rbus_tid_file, &tid))
        tid = ROVABUS_FALLBACK_TRANSACTION_ID;
    appender.addNameValue(ROVABUS_RP_DESTINATION_NAME, dr_ctx->ack_uri ? dr_ctx->ack_uri : "");
    appender.addNameValue(ROVABUS_RP_DISPATCH_ID_NAME, rpc->sender_id);
    appender.addNameValue(ROVABUS_RP_SENDER_ID_NAME, dr_ctx->bid ? dr_ctx->bid : "");
    appender.addNameValue(ROVABUS_RP_SESSION_NAME, "dummy");
    appender.addNameValue(ROVABUS_RP_TRANS_ID_NAME, tid);
    switch (rpc->method) {
    case ROVABUS_METHOD_POST:
        appender.addCharString(cnv_post_ack_params.toCharString());
        break;
    case ROVABUS_METHOD_GET:
        appender.addCharString(cnv_get_ack_params.toCharString());
        break;
    case ROVABUS_METHOD_DELETE:
        appender.addCharString(cnv_del_ack_params.toCharString());
        break;
    case ROVABUS_METHOD_PUT:
        appender.addCharString(cnv_put_ack_params.toCharString());
        break;
    default:
        break;
    }
}

void RbusRovaUriAckHandler::sendResponse(RbusRestPacketContext *rpc, NameValueAppender &appender)
{
    (void)rpc;
    rbus_opslog_write_line(appender.toCharString());
}

void RbusRovaUriAckHandler::sendWrapped(RbusRestPacketContext *rpc, NameValueAppender &inner,
                                        const char *after_src_name, const char *after_src_value)
{
    NameValueAppender outer;
    formDuRestSpec(rpc, outer);
    outer.addNameValue(ROVABUS_RP_SOURCE_NAME,
                       ("buf:" + RbusCnvRestParamAppender::escape(inner.toCharString())).c_str());
    if (after_src_name)
        outer.addNameValue(after_src_name, after_src_value);
    sendResponse(rpc, outer);
}

void RbusRovaUriAckHandler::sendAckResponse(RbusRestPacketContext *rpc)
{
    NameValueAppender inner;
    if (rpc->location == ROVABUS_LOC_END || rpc->location == ROVABUS_LOC_BEGIN_END) {
        formSessionRestSpec(rpc, inner);
        inner.addNameValue(ROVABUS_ROVA_DR_MSG_NAME, ROVABUS_DR_RP_RCVD_MSG_NAME);
        if (rpc->method == ROVABUS_METHOD_POST || rpc->method == ROVABUS_METHOD_GET)
            inner.addNameValue(ROVABUS_RP_SEEK_EVERY_VALUE_NAME, (unsigned int)rpc->size);
    } else if (rpc->location == ROVABUS_LOC_ABORT) {
        formSessionRestSpec(rpc, inner);
        inner.addNameValue(ROVABUS_ROVA_DR_MSG_NAME, ROVABUS_DR_RP_ABORT_MSG_NAME);
    } else if (rpc->seek_point_present) {
        formSessionRestSpec(rpc, inner);
        inner.addNameValue(ROVABUS_RP_SEEK_EVERY_VALUE_NAME, rpc->seek_point);
        inner.addNameValue(ROVABUS_ROVA_DR_MSG_NAME, ROVABUS_DR_RP_RCVD_PARTIAL_MSG_NAME);
    } else {
        return;
    }
    sendWrapped(rpc, inner, nullptr, nullptr);
}

void RbusRovaUriAckHandler::sendCmdResponse(RbusRestPacketContext *rpc, const char *kind)
{
    NameValueAppender inner;
    formSessionRestSpec(rpc, inner);
    inner.addNameValue(ROVABUS_ROVA_DR_MSG_NAME, kind);
    sendWrapped(rpc, inner, nullptr, nullptr);
}

/* ------------------------------------------------------------ GET_RESPONSE */

std::string RbusUtils::formGetResponse(RbusComponentRegistry *comp_reg, RbusRestPacketContext *rpc,
                                       const std::string &uri, const std::string &filepath)
{
    /* Session name, URI and path come from the bus: escaped, so that none of them can add
     * items or lines to the stream. */
    RbusConsumerConfig *cfg = comp_reg->getConsumerConfig();
    char num[16];
    std::string line;
    line += ROVABUS_RP_DESTINATION_NAME "=";
    line += RbusCnvRestParamAppender::escape(uri.c_str());
    snprintf(num, sizeof num, "%u", rpc->sender_id);
    line += "," ROVABUS_RP_DISPATCH_ID_NAME "=";
    line += num;
    snprintf(num, sizeof num, "%u", cfg->getBoxId());
    line += "," ROVABUS_RP_SENDER_ID_NAME "=";
    line += num;
    line += "," ROVABUS_RP_SESSION_NAME "=";
    line += RbusCnvRestParamAppender::escape(rpc->session_name.c_str());
    snprintf(num, sizeof num, "%u", rpc->txi);
    line += "," ROVABUS_RP_TRANS_ID_NAME "=";
    line += num;
    line += "," ROVABUS_RP_SOURCE_NAME "=";
    line += RbusCnvRestParamAppender::escape(filepath.c_str());
    line += ",";
    line += cfg->getDefaultGetResponseParams();
    return line;
}

void RbusUtils::sendGetResponse(RbusComponentRegistry *comp_reg, RbusRestPacketContext *rpc, const std::string &uri,
                                const std::string &filepath)
{
    rbus_opslog_write_line(formGetResponse(comp_reg, rpc, uri, filepath).c_str());
}
