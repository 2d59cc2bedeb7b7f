/* Whole-message encoding for senders (and for tests that play the controller). */
#include "packet/rbus_packet_sender.h"

int rbus_encode_message_ts(const RbusOutMessage &msg, uint32_t pid, uint32_t &ccounter,
                           std::vector<RbusTsPacket> &out, int cancel_after_packets)
{
    t_rbus_tag tags[ROVABUS_NUMBER_TAGS];
    t_rbus_rest_packet packet;
    rbus_rest_packet_init(&packet, 1, tags, ROVABUS_NUMBER_TAGS);
    packet.name_space = ROVABUS_NAMESPACE_ROVA;
    packet.pipe_num = msg.pipe_num & 0xFFF;
    packet.method = msg.method & 0xF;
    packet.dispatch_id = msg.dispatch_id & 0xFFFF;
    packet.sender_id = msg.sender_id & 0xFFFF;
    packet.pid = pid;

    if (msg.uri)
        rbus_rest_packet_set_text_tag(&packet, ROVABUS_TAGID_RELATIVE_URI, msg.uri->c_str());
    if (msg.session_name)
        rbus_rest_packet_set_text_tag(&packet, ROVABUS_TAGID_SESSION_NAME, msg.session_name->c_str());
    if (msg.transaction_id)
        rbus_rest_packet_set_u32_tag(&packet, ROVABUS_TAGID_TRANSACTION_ID, *msg.transaction_id);
    if (msg.content_type)
        rbus_rest_packet_set_content_type(&packet, *msg.content_type);
    if (msg.seek_every)
        rbus_rest_packet_set_u32_tag(&packet, ROVABUS_TAGID_CONTENT_SEEK_POINT, *msg.seek_every);

    std::vector<unsigned char> content;
    t_rbus_content_obj cobj;
    rbus_co_init(&cobj);
    if (msg.content_file) {
        rbus_co_init_file(&cobj, msg.content_file->c_str());
        rbus_rest_packet_set_content(&packet, &cobj);
    } else if (msg.content) {
        content = *msg.content;
        /* A non-null buffer marks the object buffer-backed even for empty content. */
        static unsigned char none;
        rbus_co_init_buf(&cobj, content.empty() ? &none : content.data(), (uint32_t)content.size(),
                         (uint32_t)content.size());
        rbus_rest_packet_set_content(&packet, &cobj);
    }

    int ret;
    int made = 0;
    do {
        if (cancel_after_packets >= 0 && made >= cancel_after_packets)
            packet.cancelled = 1;
        RbusTsPacket ts;
        ret = rbus_serialize_rest_ts_packet(&packet, pid, &ccounter, ts.data());
        if (ret < 0)
            break;
        out.push_back(ts);
        made++;
    } while (ret == 1);
    rbus_co_close(&cobj);
    return ret < 0 ? -1 : 0;
}
