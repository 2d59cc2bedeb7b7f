/* libFuzzer target: arbitrary TS packets through the bus packet decoder, the way
 * rbus_fifo_dr takes them (TS header, then the REST packet in the rest of the record),
 * followed by the packet log text and a read-back of the decoded content. */
#include "packet/rbus_rest_packet.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <memory>

namespace {

/* The decoder must never hand out a pointer outside the bytes it was given. */
void check_inside(const unsigned char *base, uint32_t len, const void *p, uint32_t n)
{
    const unsigned char *q = static_cast<const unsigned char *>(p);
    if (q < base || q + n > base + len)
        __builtin_trap();
}

void decode_one(const unsigned char *payload, uint32_t len, t_rbus_content_obj *co)
{
    t_rbus_tag tags[ROVABUS_NUMBER_TAGS];
    t_rbus_rest_packet packet;
    rbus_rest_packet_init(&packet, 0, tags, ROVABUS_NUMBER_TAGS);
    int ret = rbus_deserialize_rest_packet(payload, len, &packet, co);
    if (ret < -2 || ret > 1)
        __builtin_trap();
    if (ret < 0)
        return;

    for (int id : {ROVABUS_TAGID_RELATIVE_URI, ROVABUS_TAGID_SESSION_NAME}) {
        const t_rbus_tag &t = tags[id];
        if (t.valid)
            check_inside(payload, len, t.val.str, t.length);
    }
    const t_rbus_tag &ct = tags[ROVABUS_TAGID_CONTENT];
    if (ct.valid && ct.val.cobj->buf_len == 0)
        check_inside(payload, len, ct.val.cobj->buf, ct.val.cobj->eof_at);

    char text[600];
    FILE *f = fmemopen(text, sizeof(text), "w");
    if (f) {
        rbus_dump_rest_packet_in_nv_csv_format(&packet, f, 1);
        fclose(f);
    }
    if (ct.valid) {
        unsigned char out[256];
        int eof = 0;
        for (int guard = 0; guard < 1024 && !eof; guard++)
            if (rbus_co_read_content(ct.val.cobj, out, sizeof(out), &eof) < 0)
                break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* One 188-byte TS packet, stuffed with 0xFF when the input is shorter. */
    unsigned char ts[ROVABUS_TS_PACKET_SIZE];
    memset(ts, 0xFF, sizeof(ts));
    memcpy(ts, data, size < sizeof(ts) ? size : sizeof(ts));
    uint32_t pid = 0, cc = 0;
    const unsigned char *p = rbus_parse_tr_packet_header(ts, &pid, &cc);
    if (pid > 0x1FFF || cc > 15)
        __builtin_trap();

    /* Heap copies of the exact length, so that any read past the end is caught. */
    std::unique_ptr<unsigned char[]> payload(new unsigned char[ROVABUS_TS_PAYLOAD_SIZE]);
    memcpy(payload.get(), p, ROVABUS_TS_PAYLOAD_SIZE);

    t_rbus_content_obj empty;
    rbus_co_init(&empty);
    decode_one(payload.get(), ROVABUS_TS_PAYLOAD_SIZE, &empty);

    /* Into a small buffer of the caller's: content beyond its capacity is refused. */
    std::unique_ptr<unsigned char[]> store(new unsigned char[64]);
    t_rbus_content_obj small;
    rbus_co_init_buf(&small, store.get(), 64, 0);
    decode_one(payload.get(), ROVABUS_TS_PAYLOAD_SIZE, &small);
    if (small.eof_at > 64)
        __builtin_trap();

    /* Short records: the payload ends where the input ends. */
    if (size > ROVABUS_TS_HEADER_SIZE && size < ROVABUS_TS_PACKET_SIZE) {
        uint32_t n = (uint32_t)(size - ROVABUS_TS_HEADER_SIZE);
        std::unique_ptr<unsigned char[]> shortp(new unsigned char[n]);
        memcpy(shortp.get(), data + ROVABUS_TS_HEADER_SIZE, n);
        t_rbus_content_obj co;
        rbus_co_init(&co);
        decode_one(shortp.get(), n, &co);
    }
    return 0;
}
