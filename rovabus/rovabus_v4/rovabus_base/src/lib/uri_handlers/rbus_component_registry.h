/* The component registry of the URI layer (registrar, router, consumer configuration,
 * acknowledgement handler) and the layer's entry points for the FIFO driver. */
#ifndef RBUS_COMPONENT_REGISTRY_H
#define RBUS_COMPONENT_REGISTRY_H

#include "dr/rbus_consumer_config.h"
#include "dr/rbus_dr_context.h"
#include "dr/rbus_rest_packet_router.h"
#include "packet/rbus_rest_packet.h"
#include "uri_handlers/rbus_uri_ack_handler.h"
#include "uri_handlers/rbus_uri_registrar.h"

class RbusComponentRegistry {
public:
    /* Builds the registrar, the router and the consumer configuration, in this order. */
    explicit RbusComponentRegistry(t_rbus_dr_context *dr_ctx);
    virtual ~RbusComponentRegistry();
    RbusComponentRegistry(const RbusComponentRegistry &) = delete;
    RbusComponentRegistry &operator=(const RbusComponentRegistry &) = delete;

    RbusUriRegistrar *getRegistrar() { return registrar; }
    RbusRestPacketRouter *getRouter() { return router; }
    RbusConsumerConfig *getConsumerConfig() { return consumer_config; }
    virtual RbusUriAckHandler *getAckHandler() = 0;

protected:
    RbusUriRegistrar *registrar;
    RbusRestPacketRouter *router;
    RbusConsumerConfig *consumer_config;
};

class RbusRovaComponentRegistry : public RbusComponentRegistry {
public:
    explicit RbusRovaComponentRegistry(t_rbus_dr_context *dr_ctx);
    ~RbusRovaComponentRegistry() override;
    RbusUriAckHandler *getAckHandler() override { return ack_handler; }

private:
    RbusRovaUriAckHandler *ack_handler;
};

/* Names of the URI variables (looked up in the env namespace of the bus database). */
extern const char ROVABUS_OPS_ROVA_INBOX_URI[];
extern const char ROVABUS_OPS_ROVA_OUTBOX_URI[];
extern const char ROVABUS_OPS_ROVA_EXEC_CMD_URI[];
extern const char ROVABUS_OPS_ROVA_EXEC_IPS_CMD_URI[];
extern const char ROVABUS_OPS_ROVA_EXEC_GET_CMD_URI[];
extern const char ROVABUS_OPS_ROVA_GROUPS_URI[];

/* Builds the registry for the program context and binds the URI patterns. 1 on success; 0 when
 * a binding was refused or the configuration is inconsistent (the start-up must end). */
int rbus_uri_handler_init(t_rbus_dr_context *dr_ctx);
/* Destroys the registry. */
void rbus_uri_handler_uninit(void);
/* Routes the packet when it is meant for this box and comes from the central controller;
 * drops it otherwise. */
void rbus_uri_handler_handle_rest_packet(const t_rbus_rest_packet *rp);
/* True when the packet belongs to a message whose content must not be logged (it carries
 * the box credential: the groups URI). */
bool rbus_uri_handler_content_is_secret(const t_rbus_rest_packet *rp);

/* The program-wide registry and configuration (null outside init/uninit). */
RbusComponentRegistry *rbus_uri_handler_registry(void);
RbusConsumerConfig *rbus_uri_handler_consumer_config(void);

#endif
