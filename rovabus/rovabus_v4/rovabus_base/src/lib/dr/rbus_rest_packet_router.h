/* The router: joins the packets of each message into a context, binds the context to the
 * URI handler chosen for its URI, hands every packet to that handler, and removes the
 * binding when the message ends, is replaced or goes stale. */
#ifndef RBUS_REST_PACKET_ROUTER_H
#define RBUS_REST_PACKET_ROUTER_H

#include "dr/rbus_critical_section.h"
#include "dr/rbus_rest_packet_context.h"
#include "packet/rbus_rest_packet.h"

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <stdint.h>

class RbusComponentRegistry;
class RbusUriHandler;

class RbusRestPacketRouter {
public:
    explicit RbusRestPacketRouter(RbusComponentRegistry *comp_reg);
    ~RbusRestPacketRouter();
    RbusRestPacketRouter(const RbusRestPacketRouter &) = delete;
    RbusRestPacketRouter &operator=(const RbusRestPacketRouter &) = delete;

    /* Routes one decoded packet. */
    void route(const t_rbus_rest_packet *packet);
    /* Removes the binding with rpc's key: destroys its handler and its stored context
     * (which may be rpc itself). */
    void removeBinding(RbusRestPacketContext *rpc);
    /* The stale-message sweep (run at the end of every route). */
    void checkAndFlushRpContexts();

    /* The stored context of the message that `packet` belongs to, or null. */
    const RbusRestPacketContext *findContext(const t_rbus_rest_packet *packet);
    size_t numBindings();
    /* Seconds since the epoch used for born_at and the sweep (tests move it). */
    void setClock(std::function<time_t()> clock);
    time_t now() const { return clock_(); }

private:
    struct Binding {
        std::unique_ptr<RbusRestPacketContext> context;
        std::unique_ptr<RbusUriHandler> handler; /* empty until the context has its URI */
    };

    RbusRestPacketContext incoming_rpc;
    RbusCriticalSection crit_sec;
    RbusComponentRegistry *comp_reg; /* not owned */
    std::map<uint64_t, Binding> bindings;
    time_t rp_contexts_last_checked_at;
    std::function<time_t()> clock_;
};

#endif
