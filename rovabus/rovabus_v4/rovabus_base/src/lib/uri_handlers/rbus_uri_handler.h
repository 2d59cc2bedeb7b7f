/* URI handlers: the base every handler derives from, the factory that makes one per
 * message, and the handler of URIs that no pattern serves. */
#ifndef RBUS_URI_HANDLER_H
#define RBUS_URI_HANDLER_H

#include "dr/rbus_rest_packet_context.h"

class RbusComponentRegistry;

class RbusUriHandler {
public:
    /* Takes ownership of parsed_uri (may be null). */
    RbusUriHandler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri);
    virtual ~RbusUriHandler();
    RbusUriHandler(const RbusUriHandler &) = delete;
    RbusUriHandler &operator=(const RbusUriHandler &) = delete;

    /* Every packet of the message, with the stored context. The handler removes its binding
     * (router removeBinding) once it has finished with the message; that call destroys the
     * handler and the context. */
    virtual void handleRestOp(RbusRestPacketContext *rpc) = 0;
    /* A new message started on the same key: the handler must remove its binding. */
    virtual void handleUnexpectedRestPacketTermination(RbusRestPacketContext *rpc) = 0;

    RbusParsedUri *getParsedUri() const { return parsed_uri; }

protected:
    RbusComponentRegistry *comp_reg; /* not owned */
    RbusParsedUri *parsed_uri;       /* owned */
};

class RbusUriHandlerFactory {
public:
    virtual ~RbusUriHandlerFactory() = default;
    /* A new handler owning parsed_uri, or null (parsed_uri then stays the caller's). */
    virtual RbusUriHandler *create(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri) = 0;
};

/* Makes the handler of the first URI variable whose current value is the parsed URI's pattern. */
class RbusRovaGenericUriHandlerFactory : public RbusUriHandlerFactory {
public:
    RbusUriHandler *create(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri) override;
};

/* One row of the factory: a URI variable and the maker of its handler. A row without a
 * maker binds its pattern but yields no handler. */
typedef RbusUriHandler *(*t_rbus_uri_handler_maker)(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri);
struct t_rbus_uri_handler_row {
    const char *env_var_name;
    t_rbus_uri_handler_maker maker;
};
/* The rows in table order (inbox, outbox, exec, checked-exec, exec-get, groups). */
extern const t_rbus_uri_handler_row g_rbus_uri_handler_rows[];
extern const int g_rbus_num_uri_handler_rows;

/* Sends one unexpected-URI response per message and unbinds at its end. */
class RbusUnexpectedUriHandler : public RbusUriHandler {
public:
    explicit RbusUnexpectedUriHandler(RbusComponentRegistry *comp_reg);
    void handleRestOp(RbusRestPacketContext *rpc) override;
    void handleUnexpectedRestPacketTermination(RbusRestPacketContext *rpc) override;

private:
    bool ack_sent = false;
};

/* True for END, BEGIN_END and ABORT: the message's last packet. */
inline bool rbus_is_last_location(t_rbus_location location)
{
    return location == ROVABUS_LOC_END || location == ROVABUS_LOC_BEGIN_END || location == ROVABUS_LOC_ABORT;
}

#endif
