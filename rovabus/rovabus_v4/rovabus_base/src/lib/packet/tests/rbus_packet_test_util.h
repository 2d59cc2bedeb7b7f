/* Test helpers: byte vectors from hex text, and a decoder run with its own tag slots. */
#ifndef RBUS_PACKET_TEST_UTIL_H
#define RBUS_PACKET_TEST_UTIL_H

#include "packet/rbus_rest_packet.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace rbus_test {

using Bytes = std::vector<unsigned char>;

inline Bytes hex(const std::string &text)
{
    Bytes out;
    std::istringstream in(text);
    std::string b;
    while (in >> b)
        out.push_back((unsigned char)strtoul(b.c_str(), nullptr, 16));
    return out;
}

inline Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* One decoder run as rbus_fifo_dr makes it: fresh slots, an empty content object. */
struct Decoded {
    t_rbus_tag tags[ROVABUS_NUMBER_TAGS];
    t_rbus_rest_packet packet;
    t_rbus_content_obj co;
    int ret;

    explicit Decoded(const unsigned char *buf, uint32_t len, t_rbus_content_obj *into = nullptr)
    {
        rbus_rest_packet_init(&packet, 0, tags, ROVABUS_NUMBER_TAGS);
        rbus_co_init(&co);
        ret = rbus_deserialize_rest_packet(buf, len, &packet, into ? into : &co);
    }
    explicit Decoded(const Bytes &b, t_rbus_content_obj *into = nullptr)
        : Decoded(b.data(), (uint32_t)b.size(), into)
    {
    }

    bool has(t_rbus_tag_id id) const { return tags[id].valid; }
    std::string text(t_rbus_tag_id id) const
    {
        return std::string(tags[id].val.str, rbus_tag_text_len(&tags[id]));
    }
    Bytes content() const
    {
        const t_rbus_content_obj *c = tags[ROVABUS_TAGID_CONTENT].val.cobj;
        return Bytes(c->buf, c->buf + c->eof_at);
    }
};

} // namespace rbus_test

#endif
