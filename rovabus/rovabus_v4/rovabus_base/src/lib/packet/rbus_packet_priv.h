/* Private to the packet codec: its log calls and its always-on checks. */
#ifndef RBUS_PACKET_PRIV_H
#define RBUS_PACKET_PRIV_H

#include "utils/rbus_assert.h"
#include "utils/rbus_log.h"

#define RBUS_PKT_LOG(prio, ...) rbus_log(g_rbus_log_cat_packet, prio, __VA_ARGS__)
#define RBUS_PKT_ASSERT(cond) RBUS_ASSERT(cond)

#endif
