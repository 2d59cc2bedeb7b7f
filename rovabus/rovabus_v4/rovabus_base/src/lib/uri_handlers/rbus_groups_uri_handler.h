/* The groups URI handler: POST adds and DELETE removes a group id of the box, as its own id
 * ("self") or as a group it is a member of ("member"). The message content carries the box
 * credential (its UUID text), which the consumer configuration checks; it is never logged. */
#ifndef RBUS_GROUPS_URI_HANDLER_H
#define RBUS_GROUPS_URI_HANDLER_H

#include "uri_handlers/rbus_uri_handler.h"

class RbusRovaGroupsUriHandler : public RbusUriHandler {
public:
    RbusRovaGroupsUriHandler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri);
    void handleRestOp(RbusRestPacketContext *rpc) override;
    void handleUnexpectedRestPacketTermination(RbusRestPacketContext *rpc) override;

private:
    bool illegal_op = false;
    t_rbus_method method = ROVABUS_METHOD_INVALID;
    RbusRestPacketContext *rpc = nullptr; /* not owned */
};

/* Maker for the handler factory's table. */
RbusUriHandler *rbus_make_groups_uri_handler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri);

#endif
