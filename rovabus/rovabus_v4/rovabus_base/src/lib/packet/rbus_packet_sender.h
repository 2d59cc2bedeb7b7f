/* Sender side in one call: a whole bus message cut into 188-byte TS packets, as
 * the central controller sends it. Built on rbus_serialize_rest_ts_packet. */
#ifndef RBUS_PACKET_SENDER_H
#define RBUS_PACKET_SENDER_H

#include "packet/rbus_rest_packet.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

struct RbusOutMessage {
    t_rbus_method method = ROVABUS_METHOD_POST;
    uint32_t pipe_num = 0;
    uint32_t dispatch_id = 1;   /* 1: every box; otherwise a group id */
    uint32_t sender_id = 1;     /* 1: the central controller */
    std::optional<std::string> uri;
    std::optional<std::string> session_name;
    std::optional<uint32_t> transaction_id;
    std::optional<uint8_t> content_type;
    std::optional<uint32_t> seek_every;           /* seek-point period in packets */
    std::optional<std::vector<unsigned char>> content;
    std::optional<std::string> content_file;      /* read from this file instead */
};

using RbusTsPacket = std::array<unsigned char, ROVABUS_TS_PACKET_SIZE>;

/* Appends the message's TS packets to `out`, continuing the continuity counter
 * `ccounter`. With `cancel_after_packets` >= 0 the sender cancels the message once
 * that many packets are out (0: before the first). Returns 0, or -1 when the
 * encoder failed (logged; `out` keeps the packets made before). */
int rbus_encode_message_ts(const RbusOutMessage &msg, uint32_t pid, uint32_t &ccounter,
                           std::vector<RbusTsPacket> &out, int cancel_after_packets = -1);

#endif
