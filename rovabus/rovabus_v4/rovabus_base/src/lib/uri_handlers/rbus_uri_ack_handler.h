/* Acknowledgements, error responses and GET_RESPONSE lines on the ops-logger FIFO. */
#ifndef RBUS_URI_ACK_HANDLER_H
#define RBUS_URI_ACK_HANDLER_H

#include "dr/rbus_dr_context.h"
#include "dr/rbus_rest_packet_context.h"
#include "uri_handlers/rbus_nv_appender.h"

#include <string>

#define ROVABUS_RP_DESTINATION_NAME "rp_dst"
#define ROVABUS_RP_DISPATCH_ID_NAME "rp_did"
#define ROVABUS_RP_SENDER_ID_NAME "rp_sid"
#define ROVABUS_RP_SESSION_NAME "rp_ssn"
#define ROVABUS_RP_TRANS_ID_NAME "rp_txi"
#define ROVABUS_RP_SOURCE_NAME "rp_src"
#define ROVABUS_RP_ROVABOX_ID_NAME "rp_bid"
#define ROVABUS_RP_SEEK_EVERY_VALUE_NAME "rp_svl"
#define ROVABUS_ROVA_DR_MSG_NAME "rova_dr_cmd"
#define ROVABUS_DR_ERROR_CODE_NAME "dr_errc"

#define ROVABUS_DR_RP_RCVD_MSG_NAME "rp_rcvd"
#define ROVABUS_DR_RP_RCVD_PARTIAL_MSG_NAME "rp_rcvp"
#define ROVABUS_DR_RP_ABORT_MSG_NAME "rp_abrt"
#define ROVABUS_DR_RP_BAD_URI_MSG_NAME "bad_uri"
#define ROVABUS_DR_RP_INTERNAL_ERROR_MSG_NAME "int_err"
#define ROVABUS_DR_RP_URI_CREATION_ERROR_MSG_NAME "uri_crt_err"
#define ROVABUS_DR_RP_UNAVAILABLE_URI_MSG_NAME "unavl_uri"
#define ROVABUS_DR_RP_UNEXPECTED_RP_TERM_MSG_NAME "unx_rp_term"
#define ROVABUS_DR_RP_ILLEGAL_OP_MSG_NAME "ill_op"
#define ROVABUS_DR_RP_UNEXPECTED_URI_MSG_NAME "unx_uri"
#define ROVABUS_DR_RP_OP_FAILED_MSG_NAME "op_fail"

/* Transaction id of a response line when the counter cannot be drawn. */
#define ROVABUS_FALLBACK_TRANSACTION_ID 1000

class RbusComponentRegistry;

class RbusUriAckHandler {
public:
    explicit RbusUriAckHandler(t_rbus_dr_context *dr_ctx) : dr_ctx(dr_ctx) {}
    virtual ~RbusUriAckHandler() = default;

    virtual void sendAckResponse(RbusRestPacketContext *rpc) = 0;
    virtual void sendCmdResponse(RbusRestPacketContext *rpc, const char *kind) = 0;
    virtual void formSessionRestSpec(RbusRestPacketContext *rpc, NameValueAppender &appender) = 0;
    virtual void formDuRestSpec(RbusRestPacketContext *rpc, NameValueAppender &appender) = 0;
    virtual void sendResponse(RbusRestPacketContext *rpc, NameValueAppender &appender) = 0;

    void sendUnexpectedUriResponse(RbusRestPacketContext *rpc);
    void sendIllegalOpResponse(RbusRestPacketContext *rpc);
    void sendOpFailedResponse(RbusRestPacketContext *rpc, int err);
    void sendUnexpectedRestPacketTerminationResponse(RbusRestPacketContext *rpc);
    void sendUnavailableResourceResponse(RbusRestPacketContext *rpc);
    void sendResourceCreationErrorResponse(RbusRestPacketContext *rpc);
    void sendInternalErrorResponse(RbusRestPacketContext *rpc);
    void sendBadUriResponse(RbusRestPacketContext *rpc);

protected:
    t_rbus_dr_context *dr_ctx; /* not owned */
};

class RbusRovaUriAckHandler : public RbusUriAckHandler {
public:
    /* Reads the default parameters of each acknowledged method; a file that does not open
     * stops the program ("slurped"). */
    explicit RbusRovaUriAckHandler(t_rbus_dr_context *dr_ctx);

    void sendAckResponse(RbusRestPacketContext *rpc) override;
    void sendCmdResponse(RbusRestPacketContext *rpc, const char *kind) override;
    void formSessionRestSpec(RbusRestPacketContext *rpc, NameValueAppender &appender) override;
    void formDuRestSpec(RbusRestPacketContext *rpc, NameValueAppender &appender) override;
    void sendResponse(RbusRestPacketContext *rpc, NameValueAppender &appender) override;

private:
    /* Outer text around `inner`, "rp_src=buf:<escaped inner>", then the extra item. */
    void sendWrapped(RbusRestPacketContext *rpc, NameValueAppender &inner, const char *after_src_name,
                     const char *after_src_value);

    RbusCnvRestParamAppender cnv_post_ack_params;
    RbusCnvRestParamAppender cnv_get_ack_params;
    RbusCnvRestParamAppender cnv_put_ack_params;
    RbusCnvRestParamAppender cnv_del_ack_params;
};

class RbusUtils {
public:
    /* The GET_RESPONSE line: rp_dst (uri), rp_did (sender id), rp_sid (box id), rp_ssn,
     * rp_txi (the message's own), rp_src (filepath), then the default GET-response
     * parameters. Values that come from the bus are escaped as in acknowledgements. */
    static void sendGetResponse(RbusComponentRegistry *comp_reg, RbusRestPacketContext *rpc, const std::string &uri,
                                const std::string &filepath);
    /* The line itself, without the line end. */
    static std::string formGetResponse(RbusComponentRegistry *comp_reg, RbusRestPacketContext *rpc,
                                       const std::string &uri, const std::string &filepath);
};

/* Writes one line (text and line feed) to the ops-logger FIFO through the bus database. */
void rbus_opslog_write_line(const char *text);

#endif
