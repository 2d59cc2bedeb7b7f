#include "dr/rbus_rest_packet_router.h"

#include "uri_handlers/rbus_component_registry.h"
#include "uri_handlers/rbus_uri_handler.h"
#include "utils/rbus_log.h"

#include <vector>

RbusRestPacketRouter::RbusRestPacketRouter(RbusComponentRegistry *comp_reg)
    : comp_reg(comp_reg), clock_([] { return time(nullptr); })
{
    rp_contexts_last_checked_at = clock_();
}

RbusRestPacketRouter::~RbusRestPacketRouter()
{
    /* Handlers still bound go with their contexts (open destinations are closed as far as
     * written); each binding destroys its handler before its context. */
    bindings.clear();
}

void RbusRestPacketRouter::setClock(std::function<time_t()> clock)
{
    RbusCriticalSectionKey key(crit_sec);
    clock_ = std::move(clock);
    rp_contexts_last_checked_at = clock_();
}

void RbusRestPacketRouter::route(const t_rbus_rest_packet *packet)
{
    RbusCriticalSectionKey key(crit_sec);
    incoming_rpc.storeKeys(packet);
    const uint64_t k = incoming_rpc.key();
    const time_t now = clock_();

    RbusRestPacketContext *ctx = nullptr;
    RbusUriHandler *handler = nullptr;
    auto it = bindings.find(k);
    if (it == bindings.end()) {
        Binding b;
        b.context.reset(new RbusRestPacketContext(packet, now));
        ctx = b.context.get();
        bindings.emplace(k, std::move(b));
    } else if (packet->location == ROVABUS_LOC_CONTD || packet->location == ROVABUS_LOC_END ||
               packet->location == ROVABUS_LOC_ABORT) {
        ctx = it->second.context.get();
        ctx->accumulate(packet);
        handler = it->second.handler.get();
    } else {
        /* A new message on the key of one not yet finished. */
        comp_reg->getConsumerConfig()->setRpError();
        if (it->second.handler) {
            rbus_log(g_rbus_log_cat_dr, LOG4C_PRIORITY_WARN, "RbusRestPacketRouter : unexpected termination for : %s",
                     it->second.context->getId().c_str());
            it->second.handler->handleUnexpectedRestPacketTermination(it->second.context.get());
            /* the handler removes its binding; make sure of it before the key is reused */
            it = bindings.find(k);
            if (it != bindings.end())
                bindings.erase(it);
        } else {
            rbus_log(g_rbus_log_cat_dr, LOG4C_PRIORITY_WARN,
                     "RbusRestPacketRouter : unexpected termination (without handler) for : %s",
                     it->second.context->getId().c_str());
            bindings.erase(it);
        }
        Binding b;
        b.context.reset(new RbusRestPacketContext(packet, now));
        ctx = b.context.get();
        bindings.emplace(k, std::move(b));
    }

    if (handler) {
        handler->handleRestOp(ctx);
    } else if (ctx->uri_present) {
        RbusUriHandler *h = comp_reg->getRegistrar()->getHandler(ctx->uri);
        if (!h) {
            comp_reg->getConsumerConfig()->setRpError();
            rbus_log(g_rbus_log_cat_dr, LOG4C_PRIORITY_WARN,
                     "RbusRestPacketRouter : assigning RbusUnexpectedUriHandler for : %s", ctx->getId().c_str());
            h = new RbusUnexpectedUriHandler(comp_reg);
        }
        bindings[k].handler.reset(h);
        h->handleRestOp(ctx);
    }
    /* Without a URI (the message's first packet was lost) the context waits for the sweep
     * or for a new message on its key. */
    checkAndFlushRpContexts();
}

void RbusRestPacketRouter::removeBinding(RbusRestPacketContext *rpc)
{
    RbusCriticalSectionKey key(crit_sec);
    auto it = bindings.find(rpc->key());
    if (it == bindings.end()) {
        rbus_log(g_rbus_log_cat_dr, LOG4C_PRIORITY_ERROR,
                 "%s no binding context present while un-binding handler for %s, session %s", "removeBinding",
                 rpc->getId().c_str(), rpc->session_name.c_str());
        return;
    }
    Binding b = std::move(it->second);
    bindings.erase(it);
    b.handler.reset();
    b.context.reset();
}

void RbusRestPacketRouter::checkAndFlushRpContexts()
{
    RbusCriticalSectionKey key(crit_sec);
    RbusConsumerConfig *cfg = comp_reg->getConsumerConfig();
    const time_t now = clock_();
    /* The check time moves only when a sweep has run: a steady stream of packets must not
     * keep postponing it. */
    if (now < rp_contexts_last_checked_at + cfg->getRpContextsCheckIntervalInSecs())
        return;
    const time_t grace = cfg->getMaxQncToRovaXferDelayInSecs();
    const time_t life = cfg->getRpContextMaxLifeInSecs();
    std::vector<RbusRestPacketContext *> stale;
    for (auto &b : bindings) {
        const RbusRestPacketContext *c = b.second.context.get();
        if (c->deadline != 0 ? now > (time_t)c->deadline + grace : now > c->born_at + life)
            stale.push_back(b.second.context.get());
    }
    for (RbusRestPacketContext *c : stale) {
        rbus_log(g_rbus_log_cat_dr, LOG4C_PRIORITY_INFO, "RbusRestPacketRouter : flushing stale context : %s",
                 c->getId().c_str());
        removeBinding(c);
    }
    rp_contexts_last_checked_at = now;
}

const RbusRestPacketContext *RbusRestPacketRouter::findContext(const t_rbus_rest_packet *packet)
{
    RbusCriticalSectionKey key(crit_sec);
    auto it = bindings.find(RbusRestPacketContext::keyOf(packet));
    return it == bindings.end() ? nullptr : it->second.context.get();
}

size_t RbusRestPacketRouter::numBindings()
{
    RbusCriticalSectionKey key(crit_sec);
    return bindings.size();
}
