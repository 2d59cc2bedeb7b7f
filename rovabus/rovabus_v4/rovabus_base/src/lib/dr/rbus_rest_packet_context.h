/* One bus message being received (its packets joined by pipe, method, dispatch id and
 * sender id), and the result of matching a URI against a URI pattern. */
#ifndef RBUS_REST_PACKET_CONTEXT_H
#define RBUS_REST_PACKET_CONTEXT_H

#include "packet/rbus_rest_packet.h"
#include "utils/namevalue.h"

#include <ctime>
#include <stdint.h>
#include <stdio.h>
#include <string>

class RbusRestPacketContext {
public:
    /* Empty context born at `now`. */
    explicit RbusRestPacketContext(time_t now = time(nullptr));
    /* Context of a message whose first seen packet is `packet`. */
    RbusRestPacketContext(const t_rbus_rest_packet *packet, time_t now = time(nullptr));

    /* Takes pipe, method, dispatch id, sender id and location from the header. */
    void storeKeys(const t_rbus_rest_packet *packet);
    /* Takes one packet of the message into the context. */
    void accumulate(const t_rbus_rest_packet *packet);
    /* Reads the deadline out of the session name ("rbusS--" ... "-d-<secs>" ... "-p-"). */
    void setDeadline();
    /* "rpc-id:(t,p,m,d,s)=(txi,pipe,method,dispatch,sender)" */
    std::string getId() const;
    void dump(FILE *stream) const;

    /* The ordering key: pipe x 2^36 + method x 2^32 + dispatch id x 2^16 + sender id. */
    uint64_t key() const;
    static uint64_t keyOf(const t_rbus_rest_packet *packet);
    static uint64_t makeKey(uint32_t pipe_num, uint32_t method, uint32_t dispatch_id, uint32_t sender_id);

    uint32_t pipe_num = 0;
    t_rbus_location location = ROVABUS_LOC_BEGIN;
    t_rbus_method method = ROVABUS_METHOD_INVALID;
    uint32_t dispatch_id = 0;
    uint32_t sender_id = 0;
    unsigned keys_present : 1;
    unsigned uri_present : 1;
    unsigned session_present : 1;
    unsigned txi_present : 1;
    unsigned seek_point_present : 1;
    uint32_t content_len = 0;
    /* The URI as sent: a zero byte inside the tag value stays in the string, so that the
     * handlers can refuse such a URI. */
    std::string uri;
    std::string session_name;
    uint32_t txi = 0;
    uint32_t seek_point = 0;
    const unsigned char *content = nullptr; /* valid only while the latest packet is handled */
    int32_t size = 0;
    int32_t deadline = 0; /* seconds since the epoch; 0: none */
    time_t born_at;
};

/* A URI matched against a URI pattern; the names the pattern binds are its name-value pairs. */
class RbusParsedUri : public NameValueList {
public:
    RbusParsedUri(const std::string &uri_spec, const std::string &uri);
    std::string getUriSpec() const { return uri_spec; }
    std::string getUri() const { return uri; }
    void dump(FILE *stream, const char *prefix) const;

    std::string uri;
    std::string uri_spec;
};

#endif
