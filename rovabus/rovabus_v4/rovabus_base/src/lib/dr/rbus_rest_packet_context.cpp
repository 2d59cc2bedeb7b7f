#include "dr/rbus_rest_packet_context.h"

#include <cstdlib>
#include <cstring>

namespace {

/* The text of a decoded text tag: its L bytes without the terminating zero bytes. A zero
 * byte before the end stays in, so that it can be seen and refused. */
std::string tag_text(const t_rbus_tag *tag)
{
    if (!tag->val.str)
        return std::string();
    size_t len = tag->length;
    while (len > 0 && tag->val.str[len - 1] == '\0')
        len--;
    return std::string(tag->val.str, len);
}

const t_rbus_tag *valid_tag(const t_rbus_rest_packet *packet, t_rbus_tag_id id)
{
    if (!packet->tags || packet->num_tags <= (uint32_t)id || !packet->tags[id].valid)
        return nullptr;
    return &packet->tags[id];
}

} // namespace

RbusRestPacketContext::RbusRestPacketContext(time_t now)
    : keys_present(0), uri_present(0), session_present(0), txi_present(0), seek_point_present(0), born_at(now)
{
}

RbusRestPacketContext::RbusRestPacketContext(const t_rbus_rest_packet *packet, time_t now)
    : RbusRestPacketContext(now)
{
    size = 0;
    accumulate(packet);
}

uint64_t RbusRestPacketContext::makeKey(uint32_t pipe_num, uint32_t method, uint32_t dispatch_id, uint32_t sender_id)
{
    return ((uint64_t)pipe_num << 36) + ((uint64_t)method << 32) + ((uint64_t)(dispatch_id & 0xFFFF) << 16) +
           (uint64_t)(sender_id & 0xFFFF);
}

uint64_t RbusRestPacketContext::keyOf(const t_rbus_rest_packet *packet)
{
    return makeKey(packet->pipe_num, packet->method, packet->dispatch_id, packet->sender_id);
}

uint64_t RbusRestPacketContext::key() const
{
    return makeKey(pipe_num, method, dispatch_id, sender_id);
}

void RbusRestPacketContext::storeKeys(const t_rbus_rest_packet *packet)
{
    pipe_num = packet->pipe_num;
    method = (t_rbus_method)packet->method;
    dispatch_id = packet->dispatch_id;
    sender_id = packet->sender_id;
    location = (t_rbus_location)packet->location;
    keys_present = 1;
}

void RbusRestPacketContext::accumulate(const t_rbus_rest_packet *packet)
{
    location = (t_rbus_location)packet->location;
    seek_point_present = 0;
    if (const t_rbus_tag *sp = valid_tag(packet, ROVABUS_TAGID_CONTENT_SEEK_POINT)) {
        seek_point = sp->val.u32;
        seek_point_present = 1;
    }

    content_len = 0;
    content = nullptr;
    if (const t_rbus_tag *ct = valid_tag(packet, ROVABUS_TAGID_CONTENT)) {
        if (ct->val.cobj && ct->val.cobj->buf) {
            content_len = ct->val.cobj->eof_at;
            content = ct->val.cobj->buf;
        }
    }
    /* Header tags that did not fit the first packet spill into the next ones, possibly
     * beside content: they are taken from whichever packet carries them. */
    if (!keys_present)
        storeKeys(packet);

    if (!uri_present) {
        if (const t_rbus_tag *t = valid_tag(packet, ROVABUS_TAGID_RELATIVE_URI)) {
            uri = tag_text(t);
            uri_present = 1;
        }
    }
    if (!session_present) {
        if (const t_rbus_tag *t = valid_tag(packet, ROVABUS_TAGID_SESSION_NAME)) {
            session_name = tag_text(t);
            session_present = 1;
            setDeadline();
        }
    }
    if (!txi_present) {
        if (const t_rbus_tag *t = valid_tag(packet, ROVABUS_TAGID_TRANSACTION_ID)) {
            txi = t->val.u32;
            txi_present = 1;
        }
    }
}

void RbusRestPacketContext::setDeadline()
{
    deadline = 0;
    const char *s = session_name.c_str();
    const char *tag = strstr(s, "rbusS--");
    if (!tag)
        return;
    const char *d = strstr(tag + 7, "-d-");
    if (!d)
        return;
    if (!strstr(d + 3, "-p-"))
        return;
    deadline = (int32_t)strtol(d + 3, nullptr, 10);
}

std::string RbusRestPacketContext::getId() const
{
    char buf[128];
    snprintf(buf, sizeof buf, "rpc-id:(t,p,m,d,s)=(%u,%u,%u,%u,%u)", txi, pipe_num, (unsigned)method, dispatch_id,
             sender_id);
    return buf;
}

void RbusRestPacketContext::dump(FILE *stream) const
{
    fprintf(stream, "%s=%u\n", "rp_pin", pipe_num);
    fprintf(stream, "%s=%u\n", "rp_loc", (unsigned)location);
    fprintf(stream, "%s=%u\n", "rp_mtd", (unsigned)method);
    fprintf(stream, "%s=%u\n", "rp_did", dispatch_id);
    fprintf(stream, "%s=%u\n", "rp_sid", sender_id);
    if (uri_present)
        fprintf(stream, "%s=%s\n", "rp_dst", uri.c_str());
    if (session_present)
        fprintf(stream, "%s=%s\n", "rp_ssn", session_name.c_str());
    if (txi_present)
        fprintf(stream, "%s=%u\n", "rp_txi", txi);
    if (seek_point_present)
        fprintf(stream, "%s=%u\n", "rp_sev", seek_point);
    if (content_len)
        fprintf(stream, "%s=%u\n", "rp_cln", content_len);
}

RbusParsedUri::RbusParsedUri(const std::string &uri_spec_text, const std::string &uri_text)
    : uri(uri_text), uri_spec(uri_spec_text)
{
}

void RbusParsedUri::dump(FILE *stream, const char *prefix) const
{
    NameValueList::dump(stream, prefix);
}
