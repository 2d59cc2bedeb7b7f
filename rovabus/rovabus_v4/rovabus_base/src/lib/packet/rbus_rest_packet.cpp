/* Bus packet codec: TS header, REST header and tags, decoder and encoders. */
#include "packet/rbus_rest_packet.h"
#include "packet/rbus_packet_priv.h"

#include <string.h>

namespace {

inline uint32_t get_le32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void put_le32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

inline uint32_t get_le16(const unsigned char *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }

inline void put_le16(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

/* Bytes 0-2: namespace, pipe, location, method. */
void decode_header_word(const unsigned char *buf, t_rbus_rest_packet *packet)
{
    uint32_t w = (uint32_t)buf[0] | ((uint32_t)buf[1] << 8) | ((uint32_t)buf[2] << 16);
    packet->name_space = w & 0x3;
    packet->pipe_num = (w >> 2) & 0xFFF;
    packet->location = (w >> 14) & 0x7;
    packet->method = (w >> 17) & 0xF;
}

void encode_header_word(const t_rbus_rest_packet *packet, unsigned char *buf)
{
    uint32_t w = (packet->name_space & 0x3u) | ((packet->pipe_num & 0xFFFu) << 2) |
                 ((packet->location & 0x7u) << 14) | ((packet->method & 0xFu) << 17);
    buf[0] = (unsigned char)w;
    buf[1] = (unsigned char)(w >> 8);
    buf[2] = (unsigned char)(w >> 16);
}

bool is_null_packet(const t_rbus_rest_packet *packet)
{
    return packet->name_space == ROVABUS_NAMESPACE_NULL && packet->location == ROVABUS_LOC_BEGIN_END &&
           packet->method == ROVABUS_METHOD_INVALID;
}

int more_to_come(const t_rbus_rest_packet *packet)
{
    return (packet->location == ROVABUS_LOC_BEGIN || packet->location == ROVABUS_LOC_CONTD) ? 1 : 0;
}

void check_tag_slots(const t_rbus_rest_packet *packet)
{
    RBUS_PKT_ASSERT(packet->tags != nullptr);
    RBUS_PKT_ASSERT(packet->num_tags >= ROVABUS_NUMBER_TAGS);
}

/* First encoding call: what the message holds decides when it ends. */
void start_message(t_rbus_rest_packet *packet)
{
    packet->max_tag_id = ROVABUS_TAGID_INVALID;
    for (int id = ROVABUS_TAGID_RELATIVE_URI; id <= ROVABUS_TAGID_CONTENT; id++)
        if (packet->tags[id].valid)
            packet->max_tag_id = (t_rbus_tag_id)id;
    packet->last_tag_serialized = -1;
    packet->nth_packet = 0;
    packet->cum_ser_content_length = 0;
    packet->content_eof = 0;
}

}  // namespace

/* ---------------------------------------------------------------- set-up */

void rbus_rest_packet_init(t_rbus_rest_packet *packet, int for_ser, t_rbus_tag *tags, uint32_t num_tags)
{
    RBUS_PKT_ASSERT(packet != nullptr);
    memset(packet, 0, sizeof(*packet));
    packet->for_ser = for_ser ? 1 : 0;
    packet->location = ROVABUS_LOC_BEGIN;
    packet->tags = tags;
    packet->num_tags = num_tags;
    packet->last_tag_serialized = -1;
    check_tag_slots(packet);
    memset(tags, 0, sizeof(*tags) * num_tags);
}

void rbus_rest_packet_set_text_tag(t_rbus_rest_packet *packet, t_rbus_tag_id id, const char *text)
{
    RBUS_PKT_ASSERT(id == ROVABUS_TAGID_RELATIVE_URI || id == ROVABUS_TAGID_SESSION_NAME);
    check_tag_slots(packet);
    t_rbus_tag *t = &packet->tags[id];
    t->id = id;
    t->val.str = text;
    size_t len = text ? strlen(text) + 1 : 1;
    t->length = len > 0xFFFF ? 0xFFFF : (unsigned)len;
    t->valid = 1;
}

void rbus_rest_packet_set_u32_tag(t_rbus_rest_packet *packet, t_rbus_tag_id id, uint32_t value)
{
    RBUS_PKT_ASSERT(id == ROVABUS_TAGID_TRANSACTION_ID || id == ROVABUS_TAGID_CONTENT_SEEK_POINT);
    check_tag_slots(packet);
    t_rbus_tag *t = &packet->tags[id];
    t->id = id;
    t->val.u32 = value;
    t->valid = 1;
}

void rbus_rest_packet_set_content_type(t_rbus_rest_packet *packet, uint8_t content_type)
{
    check_tag_slots(packet);
    t_rbus_tag *t = &packet->tags[ROVABUS_TAGID_CONTENT_TYPE];
    t->id = ROVABUS_TAGID_CONTENT_TYPE;
    t->val.u8 = content_type;
    t->valid = 1;
}

void rbus_rest_packet_set_content(t_rbus_rest_packet *packet, t_rbus_content_obj *cobj)
{
    check_tag_slots(packet);
    RBUS_PKT_ASSERT(cobj != nullptr);
    t_rbus_tag *t = &packet->tags[ROVABUS_TAGID_CONTENT];
    t->id = ROVABUS_TAGID_CONTENT;
    t->val.cobj = cobj;
    t->valid = 1;
}

uint32_t rbus_tag_text_len(const t_rbus_tag *tag)
{
    if (!tag || !tag->valid || !tag->val.str)
        return 0;
    return (uint32_t)strnlen(tag->val.str, tag->length);
}

/* ------------------------------------------------------------- TS header */

const unsigned char *rbus_parse_tr_packet_header(const unsigned char *buf, uint32_t *pid, uint32_t *ccounter)
{
    RBUS_PKT_ASSERT(buf != nullptr);
    if (pid)
        *pid = ((uint32_t)(buf[1] & 0x1F) << 8) | buf[2];
    if (ccounter)
        *ccounter = buf[3] & 0x0F;
    return buf + ROVABUS_TS_HEADER_SIZE;
}

unsigned char *rbus_set_tr_packet_header(uint32_t pid, uint32_t ccounter, int payload_start, unsigned char *buf)
{
    RBUS_PKT_ASSERT(buf != nullptr);
    pid &= 0x1FFF;
    buf[0] = 0x47;
    buf[1] = (unsigned char)((payload_start ? 0x40 : 0x00) | (pid >> 8));
    buf[2] = (unsigned char)(pid & 0xFF);
    buf[3] = (unsigned char)(0x10 | (ccounter & 0x0F));
    return buf + ROVABUS_TS_HEADER_SIZE;
}

/* --------------------------------------------------------------- decoder */

const unsigned char *rbus_deserialize_rest_packet_header(const unsigned char *buf, t_rbus_rest_packet *packet)
{
    RBUS_PKT_ASSERT(buf != nullptr && packet != nullptr);
    decode_header_word(buf, packet);
    packet->dispatch_id = get_le16(buf + 3);
    packet->sender_id = get_le16(buf + 5);
    packet->pid = 0;
    packet->priority = 0;
    return buf + ROVABUS_REST_HEADER_SIZE;
}

int rbus_deserialize_rest_packet(const unsigned char *buf, uint32_t buf_len, t_rbus_rest_packet *packet,
                                 t_rbus_content_obj *content_obj)
{
    RBUS_PKT_ASSERT(packet != nullptr);
    RBUS_PKT_ASSERT(packet->for_ser == 0);
    RBUS_PKT_ASSERT(content_obj != nullptr);
    check_tag_slots(packet);

    for (uint32_t i = 0; i < packet->num_tags; i++)
        packet->tags[i].valid = 0;
    packet->pid = 0;
    packet->priority = 0;

    /* The null packet is only 3 bytes long; never read a header byte that is not there. */
    if (!buf || buf_len < 3)
        return -1;
    decode_header_word(buf, packet);
    if (is_null_packet(packet))
        return -2;
    if (buf_len < ROVABUS_REST_HEADER_SIZE)
        return -1;
    rbus_deserialize_rest_packet_header(buf, packet);

    /* A packet holds at most 7 tags, EOPD included. */
    const uint32_t max_tags = ROVABUS_NUMBER_TAGS - 1;
    uint32_t ntags = 0;
    uint32_t pos = ROVABUS_REST_HEADER_SIZE;
    while (pos < buf_len) {
        uint32_t id = buf[pos++];
        if (id == ROVABUS_TAGID_INVALID || id > ROVABUS_TAGID_EOPD || ntags >= max_tags)
            return -1;
        ntags++;
        if (id == ROVABUS_TAGID_EOPD) {
            t_rbus_tag *t = &packet->tags[id];
            t->id = ROVABUS_TAGID_EOPD;
            t->valid = 1;
            break;
        }
        uint32_t left = buf_len - pos;
        t_rbus_tag *t = &packet->tags[id];
        switch (id) {
        case ROVABUS_TAGID_RELATIVE_URI:
        case ROVABUS_TAGID_SESSION_NAME: {
            if (left < 1)
                return -1;
            uint32_t l = buf[pos];
            if (left - 1 < l)
                return -1;
            t->val.str = reinterpret_cast<const char *>(buf + pos + 1);
            t->length = l;
            pos += 1 + l;
            break;
        }
        case ROVABUS_TAGID_TRANSACTION_ID:
        case ROVABUS_TAGID_CONTENT_SEEK_POINT:
            if (left < 4)
                return -1;
            t->val.u32 = get_le32(buf + pos);
            t->length = 0;
            pos += 4;
            break;
        case ROVABUS_TAGID_CONTENT_TYPE:
            if (left < 1)
                return -1;
            t->val.u8 = buf[pos];
            t->length = 0;
            pos += 1;
            break;
        case ROVABUS_TAGID_CONTENT: {
            if (left < 2)
                return -1;
            uint32_t n = ((uint32_t)buf[pos] << 8) | buf[pos + 1];
            if (left - 2 < n)
                return -1;
            const unsigned char *start = buf + pos + 2;
            if (!content_obj->filename && !content_obj->buf) {
                /* Empty object: it points at the packet's bytes and has no capacity of
                 * its own, so nothing is ever written through this pointer. */
                content_obj->buf = const_cast<unsigned char *>(start);
                content_obj->buf_len = 0;
                content_obj->eof_at = n;
                content_obj->seek_loc = 0;
            } else {
                int stored = rbus_co_write_content(start, n, content_obj);
                if (stored < 0 || (uint32_t)stored < n)
                    return -1;
            }
            t->val.cobj = content_obj;
            t->length = n;
            pos += 2 + n;
            break;
        }
        }
        t->id = (t_rbus_tag_id)id;
        t->valid = 1;
    }
    return more_to_come(packet);
}

/* --------------------------------------------------------------- encoders */

namespace {

void log_no_space(uint32_t needed, uint32_t remaining)
{
    RBUS_PKT_LOG(LOG4C_PRIORITY_ERROR, "[%s] no space for rp serialization. needed(%d) remaining(%d).\n",
                 "rbus_serialize_rest_packet", (int)needed, (int)remaining);
}

}  // namespace

int rbus_serialize_rest_packet(t_rbus_rest_packet *packet, unsigned char *buf, uint32_t buf_len)
{
    static const char fn[] = "rbus_serialize_rest_packet";
    RBUS_PKT_ASSERT(packet != nullptr);
    RBUS_PKT_ASSERT(packet->for_ser == 1);
    check_tag_slots(packet);

    if (!buf || buf_len < ROVABUS_REST_HEADER_SIZE) {
        log_no_space(ROVABUS_REST_HEADER_SIZE, buf ? buf_len : 0);
        return -1;
    }
    if (packet->location == ROVABUS_LOC_BEGIN)
        start_message(packet);
    else if (packet->location != ROVABUS_LOC_CONTD) {
        RBUS_PKT_LOG(LOG4C_PRIORITY_ERROR, "[%s] message already complete (location %u).\n", fn,
                     (unsigned)packet->location);
        return -1;
    }

    put_le16(buf + 3, packet->dispatch_id);
    put_le16(buf + 5, packet->sender_id);

    if (packet->cancelled && packet->nth_packet == 0) {
        packet->location = ROVABUS_LOC_ABORT;
        RBUS_PKT_LOG(LOG4C_PRIORITY_INFO, "[%s] cancelling without serialization", fn);
        encode_header_word(packet, buf);
        /* Without the end mark the receiver would read the bytes after the header as tags. */
        if (buf_len > ROVABUS_REST_HEADER_SIZE)
            buf[ROVABUS_REST_HEADER_SIZE] = ROVABUS_TAGID_EOPD;
        return 0;
    }

    uint32_t pos = ROVABUS_REST_HEADER_SIZE;
    bool stop = false;
    for (int id = ROVABUS_TAGID_RELATIVE_URI; id <= ROVABUS_TAGID_CONTENT && !stop; id++) {
        t_rbus_tag *t = &packet->tags[id];
        if (!t->valid)
            continue;
        if (id <= ROVABUS_TAGID_CONTENT_TYPE && packet->last_tag_serialized >= id)
            continue;
        uint32_t r = buf_len - pos;
        /* A tag that does not fit even an empty packet would never be sent. */
        bool fresh = pos == ROVABUS_REST_HEADER_SIZE;
        /* 1: `need` bytes fit; 0: the tag waits for the next packet; -1: it never fits. */
        auto room_for = [&](uint32_t need) -> int {
            if (r >= need)
                return 1;
            if (fresh) {
                log_no_space(need, r);
                return -1;
            }
            return 0;
        };
        switch (id) {
        case ROVABUS_TAGID_RELATIVE_URI:
        case ROVABUS_TAGID_SESSION_NAME: {
            const char *text = t->val.str ? t->val.str : "";
            size_t l = strlen(text) + 1;
            if (l > 0xFF || r < l + 2) {
                if (id == ROVABUS_TAGID_RELATIVE_URI || fresh || l > 0xFF) {
                    log_no_space((uint32_t)(l + 2), r);
                    return -1;
                }
                stop = true;
                break;
            }
            buf[pos] = (unsigned char)id;
            buf[pos + 1] = (unsigned char)l;
            memcpy(buf + pos + 2, text, l);
            pos += (uint32_t)l + 2;
            packet->last_tag_serialized = id;
            break;
        }
        case ROVABUS_TAGID_TRANSACTION_ID:
            if (int fit = room_for(5); fit <= 0) {
                if (fit < 0)
                    return -1;
                stop = true;
                break;
            }
            buf[pos] = (unsigned char)id;
            put_le32(buf + pos + 1, t->val.u32);
            pos += 5;
            packet->last_tag_serialized = id;
            break;
        case ROVABUS_TAGID_CONTENT_TYPE:
            if (int fit = room_for(2); fit <= 0) {
                if (fit < 0)
                    return -1;
                stop = true;
                break;
            }
            buf[pos] = (unsigned char)id;
            buf[pos + 1] = t->val.u8;
            pos += 2;
            packet->last_tag_serialized = id;
            break;
        case ROVABUS_TAGID_CONTENT_SEEK_POINT: {
            uint32_t period = t->val.u32;
            if (period != 0 && packet->nth_packet % period == 0) {
                if (int fit = room_for(5); fit <= 0) {
                    if (fit < 0)
                        return -1;
                    stop = true;
                    break;
                }
                /* The offset of the content that follows in this packet, i.e. the
                 * content position before this packet's read. */
                buf[pos] = (unsigned char)id;
                put_le32(buf + pos + 1, packet->cum_ser_content_length);
                pos += 5;
            }
            packet->last_tag_serialized = id;
            break;
        }
        case ROVABUS_TAGID_CONTENT: {
            if (int fit = room_for(4); fit <= 0) {
                if (fit < 0)
                    return -1;
                stop = true;
                break;
            }
            uint32_t room = r - 3;
            if (room > 0xFFFF)
                room = 0xFFFF;
            int eof = 0;
            int got = t->val.cobj ? rbus_co_read_content(t->val.cobj, buf + pos + 3, room, &eof) : -1;
            if (got < 0 || (uint32_t)got > room) {
                RBUS_PKT_LOG(LOG4C_PRIORITY_ERROR, "[%s] error while serializing rp content.\n", fn);
                return -1;
            }
            buf[pos] = (unsigned char)id;
            buf[pos + 1] = (unsigned char)((uint32_t)got >> 8);
            buf[pos + 2] = (unsigned char)((uint32_t)got & 0xFF);
            pos += 3 + (uint32_t)got;
            packet->cum_ser_content_length += (uint32_t)got;
            packet->content_eof = eof ? 1 : 0;
            packet->last_tag_serialized = id;
            break;
        }
        }
    }
    if (pos < buf_len)
        buf[pos] = ROVABUS_TAGID_EOPD;

    packet->nth_packet++;
    bool ended = false;
    if (packet->cancelled && packet->last_tag_serialized > ROVABUS_TAGID_SESSION_NAME) {
        packet->location = ROVABUS_LOC_ABORT;
        RBUS_PKT_LOG(LOG4C_PRIORITY_INFO, "[%s] cancelling after partial serialization", fn);
        ended = true;
    } else if (packet->max_tag_id == ROVABUS_TAGID_INVALID ||
               (packet->last_tag_serialized == (int)packet->max_tag_id &&
                (packet->max_tag_id != ROVABUS_TAGID_CONTENT || packet->content_eof))) {
        packet->location = packet->nth_packet == 1 ? ROVABUS_LOC_BEGIN_END : ROVABUS_LOC_END;
        ended = true;
    }
    encode_header_word(packet, buf);
    if (!ended)
        packet->location = ROVABUS_LOC_CONTD;
    return more_to_come(packet);
}

int rbus_serialize_rest_raw_packet(t_rbus_rest_packet *packet, unsigned char *buf, uint32_t buf_len)
{
    static const char fn[] = "rbus_serialize_rest_raw_packet";
    RBUS_PKT_ASSERT(packet != nullptr);
    RBUS_PKT_ASSERT(packet->for_ser == 1);
    check_tag_slots(packet);

    if (packet->location == ROVABUS_LOC_BEGIN)
        start_message(packet);
    else if (packet->location != ROVABUS_LOC_CONTD) {
        RBUS_PKT_LOG(LOG4C_PRIORITY_ERROR, "[%s] message already complete (location %u).\n", fn,
                     (unsigned)packet->location);
        return -1;
    }
    if (packet->cancelled && packet->nth_packet == 0) {
        packet->location = ROVABUS_LOC_ABORT;
        RBUS_PKT_LOG(LOG4C_PRIORITY_INFO, "[%s] cancelling without serialization", fn);
        return 0;
    }

    t_rbus_tag *t = &packet->tags[ROVABUS_TAGID_CONTENT];
    int eof = 1;
    if (t->valid) {
        if (!buf || !t->val.cobj) {
            RBUS_PKT_LOG(LOG4C_PRIORITY_ERROR, "error while serializing rp content.\n");
            return -1;
        }
        eof = 0;
        int got = rbus_co_read_content(t->val.cobj, buf, buf_len, &eof);
        if (got < 0 || (uint32_t)got > buf_len) {
            RBUS_PKT_LOG(LOG4C_PRIORITY_ERROR, "error while serializing rp content.\n");
            return -1;
        }
        packet->cum_ser_content_length += (uint32_t)got;
        packet->last_tag_serialized = ROVABUS_TAGID_CONTENT;
        packet->content_eof = eof ? 1 : 0;
    }
    packet->nth_packet++;
    if (packet->cancelled) {
        packet->location = ROVABUS_LOC_ABORT;
        RBUS_PKT_LOG(LOG4C_PRIORITY_INFO, "[%s] cancelling after partial serialization", fn);
    } else if (eof) {
        packet->location = packet->nth_packet == 1 ? ROVABUS_LOC_BEGIN_END : ROVABUS_LOC_END;
    } else {
        packet->location = ROVABUS_LOC_CONTD;
    }
    return more_to_come(packet);
}

int rbus_serialize_rest_null_packet(unsigned char *buf, uint32_t buf_len)
{
    if (!buf || buf_len < 3)
        return -1;
    buf[0] = 0x01;
    buf[1] = 0xC0;
    buf[2] = 0x00;
    return 1;
}

int rbus_serialize_rest_ts_packet(t_rbus_rest_packet *packet, uint32_t pid, uint32_t *ccounter,
                                  unsigned char ts[ROVABUS_TS_PACKET_SIZE])
{
    RBUS_PKT_ASSERT(packet != nullptr && ccounter != nullptr && ts != nullptr);
    int first = packet->location == ROVABUS_LOC_BEGIN;
    unsigned char *payload = rbus_set_tr_packet_header(pid, *ccounter, first, ts);
    memset(payload, 0xFF, ROVABUS_TS_PAYLOAD_SIZE);
    int ret = rbus_serialize_rest_packet(packet, payload, ROVABUS_TS_PAYLOAD_SIZE);
    if (ret >= 0)
        *ccounter = (*ccounter + 1) & 0x0F;
    return ret;
}
