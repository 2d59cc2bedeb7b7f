/* The bus packet codec: wire bytes both ways, malformed input, and whole messages
 * encoded as the central controller sends them and decoded as the box receives them. */
#include "packet/rbus_packet_sender.h"
#include "packet/rbus_rest_packet.h"
#include "rbus_packet_test_util.h"
#include "utils/tests/rbus_log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace rbus_test;

namespace {

const Bytes kPostBegin = hex("14 00 02 01 00 01 00");  /* POST, pipe 5, ROVA, BEGIN, did 1, sid 1 */
const Bytes kPostEnd = hex("14 80 02 01 00 01 00");

void start_logging_once()
{
    static bool started = false;
    if (!started) {
        start_capture("<test> ", "info");
        started = true;
    }
}

bool logged_containing(const std::vector<std::string> &lines, const std::string &part)
{
    for (auto &l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(RbusTsHeader, WritesAndReadsPidCounterAndStart)
{
    struct Case {
        uint32_t pid, cc;
        int start;
        const char *bytes;
        uint32_t pid_read;
    } cases[] = {
        {0x1234, 5, 1, "47 52 34 15", 0x1234},
        {0x0100, 15, 0, "47 01 00 1F", 0x0100},
        {0x3FFF, 16, 0, "47 1F FF 10", 0x1FFF}, /* PID cut to 13 bits, counter to 4 */
        {8191, 3, 1, "47 5F FF 13", 8191},
    };
    for (auto &c : cases) {
        unsigned char buf[4] = {};
        EXPECT_EQ(rbus_set_tr_packet_header(c.pid, c.cc, c.start, buf), buf + 4);
        EXPECT_EQ(Bytes(buf, buf + 4), hex(c.bytes)) << c.bytes;
        uint32_t pid = 0, cc = 99;
        EXPECT_EQ(rbus_parse_tr_packet_header(buf, &pid, &cc), buf + 4);
        EXPECT_EQ(pid, c.pid_read);
        EXPECT_EQ(cc, c.cc & 0xF);
        EXPECT_EQ(rbus_parse_tr_packet_header(buf, nullptr, nullptr), buf + 4);
    }
}

TEST(RbusDecoder, KnownHeadersOfSevenBytes)
{
    Decoded begin(kPostBegin);
    EXPECT_EQ(begin.ret, 1);
    EXPECT_EQ(begin.packet.name_space, ROVABUS_NAMESPACE_ROVA);
    EXPECT_EQ(begin.packet.pipe_num, 5u);
    EXPECT_EQ(begin.packet.location, ROVABUS_LOC_BEGIN);
    EXPECT_EQ(begin.packet.method, ROVABUS_METHOD_POST);
    EXPECT_EQ(begin.packet.dispatch_id, 1u);
    EXPECT_EQ(begin.packet.sender_id, 1u);

    /* Exactly 7 bytes: no tags, END gives 0. */
    Decoded end(kPostEnd);
    EXPECT_EQ(end.ret, 0);
    EXPECT_EQ(end.packet.location, ROVABUS_LOC_END);
    for (auto &t : end.tags)
        EXPECT_FALSE(t.valid);

    Decoded wide(hex("FF FF 1F 34 12 78 56"));
    EXPECT_EQ(wide.packet.name_space, 3u);
    EXPECT_EQ(wide.packet.pipe_num, 0xFFFu);
    EXPECT_EQ(wide.packet.location, 7u);
    EXPECT_EQ(wide.packet.method, 15u);
    EXPECT_EQ(wide.packet.dispatch_id, 0x1234u);
    EXPECT_EQ(wide.packet.sender_id, 0x5678u);
}

TEST(RbusDecoder, NullPackets)
{
    unsigned char buf[3] = {};
    EXPECT_EQ(rbus_serialize_rest_null_packet(buf, sizeof(buf)), 1);
    EXPECT_EQ(Bytes(buf, buf + 3), hex("01 C0 00"));
    EXPECT_EQ(rbus_serialize_rest_null_packet(buf, 2), -1);

    EXPECT_EQ(Decoded(hex("01 C0 00")).ret, -2);
    Bytes stuffed = hex("01 C0 00");
    stuffed.resize(ROVABUS_TS_PAYLOAD_SIZE, 0xAB);
    EXPECT_EQ(Decoded(stuffed).ret, -2);
    /* Pipe 5, namespace NULL, BEGIN_END, method INVALID. */
    EXPECT_EQ(Decoded(hex("15 C0 00 01 00 01 00 06 FF")).ret, -2);
    /* Namespace NULL alone is not the null packet. */
    EXPECT_EQ(Decoded(hex("15 C0 02 01 00 01 00")).ret, 0);
}

TEST(RbusDecoder, MalformedPacketsGiveMinusOne)
{
    const std::string h = "14 00 02 01 00 01 00 ";
    const std::string txi = "03 01 00 00 00 ";
    std::string eight, seven;
    for (int i = 0; i < 8; i++)
        eight += txi;
    for (int i = 0; i < 6; i++)
        seven += txi;
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"two bytes", "01 C0"},
        {"short header", "14 00 02 01 00"},
        {"tag id 0", h + "00"},
        {"tag id 8", h + "08"},
        {"tag id 255", h + "FF"},
        {"eighth tag", h + eight},
        {"eighth tag is EOPD", h + seven + "03 01 00 00 00 07"},
        {"uri without length", h + "01"},
        {"uri past the end", h + "01 05 61 62 00"},
        {"session past the end", h + "02 02 61"},
        {"transaction id cut", h + "03 01 00 00"},
        {"content type cut", h + "04"},
        {"seek point cut", h + "05 00"},
        {"content without length", h + "06 00"},
        {"content past the end", h + "06 00 04 61 62 63"},
        {"content 0x0102 in a short packet", h + "06 01 02 61 62 63"},
    };
    for (auto &c : cases) {
        Bytes b = hex(c.bytes);
        /* An exact-size heap copy: a read past the end shows under a sanitizer. */
        std::unique_ptr<unsigned char[]> copy(new unsigned char[b.size()]);
        if (!b.empty())
            memcpy(copy.get(), b.data(), b.size());
        EXPECT_EQ(Decoded(copy.get(), (uint32_t)b.size()).ret, -1) << c.what;
    }
    /* Seven tags, EOPD the seventh, is the most a packet holds. */
    EXPECT_EQ(Decoded(hex(h + seven + "07")).ret, 1);
}

TEST(RbusDecoder, TagValues)
{
    Bytes b = hex("14 80 02 01 00 01 00"
                  " 01 04 2F 61 62 00"      /* uri "/ab" */
                  " 02 03 73 31 00"         /* session "s1" */
                  " 03 01 00 00 00"         /* transaction id 1: least significant byte first */
                  " 04 02"                  /* AD_DATA */
                  " 05 04 03 02 01"         /* seek point 0x01020304 */
                  " 06 00 03 61 2C 62"      /* content "a,b" */
                  " 07 FF 00 08");          /* end; the rest is ignored */
    Decoded d(b);
    ASSERT_EQ(d.ret, 0);
    EXPECT_EQ(d.text(ROVABUS_TAGID_RELATIVE_URI), "/ab");
    EXPECT_EQ(d.tags[ROVABUS_TAGID_RELATIVE_URI].length, 4u);
    EXPECT_EQ(d.text(ROVABUS_TAGID_SESSION_NAME), "s1");
    EXPECT_EQ(d.tags[ROVABUS_TAGID_TRANSACTION_ID].val.u32, 1u);
    EXPECT_EQ(d.tags[ROVABUS_TAGID_CONTENT_TYPE].val.u8, ROVABUS_CTYPE_AD_DATA);
    EXPECT_EQ(d.tags[ROVABUS_TAGID_CONTENT_SEEK_POINT].val.u32, 0x01020304u);
    EXPECT_EQ(d.content(), hex("61 2C 62"));
    EXPECT_TRUE(d.has(ROVABUS_TAGID_EOPD));
    for (int id = 0; id < ROVABUS_NUMBER_TAGS; id++) {
        if (d.tags[id].valid) {
            EXPECT_EQ(d.tags[id].id, id);
        }
    }
    /* Content of an empty object stays in the packet. */
    EXPECT_EQ(d.co.buf, b.data() + 7 + 6 + 5 + 5 + 2 + 5 + 3);
    EXPECT_EQ(d.co.buf_len, 0u);

    /* 0x0102 is 258 bytes, high byte first; the tag ends exactly at the end. */
    Bytes big = cat(hex("14 80 02 01 00 01 00 06 01 02"), Bytes(258, 'x'));
    Decoded db(big);
    ASSERT_EQ(db.ret, 0);
    EXPECT_EQ(db.co.eof_at, 258u);
    EXPECT_EQ(db.tags[ROVABUS_TAGID_CONTENT].length, 258u);

    /* A text without its zero byte is read no further than its length. */
    const Bytes nzb = hex("14 80 02 01 00 01 00 01 03 61 62 63 04 01");
    Decoded nz(nzb);
    ASSERT_EQ(nz.ret, 0);
    EXPECT_EQ(nz.text(ROVABUS_TAGID_RELATIVE_URI), "abc");

    /* A repeated id replaces the earlier value. */
    Decoded rep(hex("14 80 02 01 00 01 00 03 01 00 00 00 03 02 00 00 00"));
    ASSERT_EQ(rep.ret, 0);
    EXPECT_EQ(rep.tags[ROVABUS_TAGID_TRANSACTION_ID].val.u32, 2u);
}

/* An object the decoder pointed at a packet has no capacity: its eof_at stands above
 * its buf_len. A second content tag must store nothing (not write "buf_len - eof_at",
 * wrapped round, bytes over the packet) and make the packet malformed. */
TEST(RbusDecoder, SecondContentTagNeverWritesThroughThePacket)
{
    Bytes b = hex("14 80 02 01 00 01 00 06 00 03 61 62 63 06 00 02 78 79 07");
    const Bytes before = b;
    Decoded d(b);
    EXPECT_EQ(d.ret, -1);
    EXPECT_EQ(b, before);
    EXPECT_EQ(d.co.eof_at, 3u);
    EXPECT_EQ(d.co.buf_len, 0u);

    /* An empty second content tag stores nothing and is fine. */
    EXPECT_EQ(Decoded(hex("14 80 02 01 00 01 00 06 00 03 61 62 63 06 00 00 07")).ret, 0);

    /* Directly: eof_at above buf_len, and a full buffer, take no byte. */
    unsigned char guard[16];
    memset(guard, 0xEE, sizeof(guard));
    t_rbus_content_obj co;
    rbus_co_init_buf(&co, guard, 0, 5);
    const unsigned char in[4] = {1, 2, 3, 4};
    EXPECT_EQ(rbus_co_write_content(in, 4, &co), 0);
    EXPECT_EQ(co.eof_at, 5u);
    rbus_co_init_buf(&co, guard, 8, 8);
    EXPECT_EQ(rbus_co_write_content(in, 4, &co), 0);
    for (unsigned char g : guard)
        EXPECT_EQ(g, 0xEE);

    /* A caller's buffer of 4 bytes and a content of 5: refused, nothing beyond 4 written. */
    rbus_co_init_buf(&co, guard, 4, 0);
    Decoded small(hex("14 80 02 01 00 01 00 06 00 05 61 62 63 64 65"), &co);
    EXPECT_EQ(small.ret, -1);
    EXPECT_EQ(co.eof_at, 4u);
    EXPECT_EQ(Bytes(guard, guard + 5), hex("61 62 63 64 EE"));
}

TEST(RbusDecoder, WrongModeIsFatal)
{
    t_rbus_tag tags[ROVABUS_NUMBER_TAGS];
    t_rbus_rest_packet p;
    rbus_rest_packet_init(&p, 1, tags, ROVABUS_NUMBER_TAGS);
    t_rbus_content_obj co;
    rbus_co_init(&co);
    EXPECT_DEATH(rbus_deserialize_rest_packet(kPostEnd.data(), 7, &p, &co), "for_ser");
    rbus_rest_packet_init(&p, 0, tags, ROVABUS_NUMBER_TAGS);
    unsigned char buf[184];
    EXPECT_DEATH(rbus_serialize_rest_packet(&p, buf, sizeof(buf)), "for_ser");
}

/* ---------------------------------------------------------------- round trips */

namespace {

struct Received {
    std::vector<int> rets;
    std::vector<unsigned> locations;
    std::vector<Bytes> contents;            /* per packet; empty when none */
    std::vector<bool> has_content;
    std::vector<long> seek;                 /* -1 when the packet has no seek point */
    std::vector<std::string> uri, session;  /* per packet, "" when absent */
    std::vector<long> txi, ctype;
    Bytes all;
};

Received receive(const std::vector<RbusTsPacket> &ts, uint32_t pid, uint32_t first_cc)
{
    Received r;
    for (size_t i = 0; i < ts.size(); i++) {
        uint32_t p = 0, cc = 0;
        const unsigned char *payload = rbus_parse_tr_packet_header(ts[i].data(), &p, &cc);
        EXPECT_EQ(ts[i][0], 0x47);
        EXPECT_EQ(p, pid);
        EXPECT_EQ(cc, (first_cc + i) & 0xF);
        EXPECT_EQ((ts[i][1] & 0x40) != 0, i == 0) << "payload-unit-start on the first packet only";
        EXPECT_EQ(ts[i][3] & 0xF0, 0x10);
        Decoded d(payload, ROVABUS_TS_PAYLOAD_SIZE);
        r.rets.push_back(d.ret);
        r.locations.push_back(d.packet.location);
        r.has_content.push_back(d.has(ROVABUS_TAGID_CONTENT));
        r.contents.push_back(d.has(ROVABUS_TAGID_CONTENT) ? d.content() : Bytes());
        r.all.insert(r.all.end(), r.contents.back().begin(), r.contents.back().end());
        r.seek.push_back(d.has(ROVABUS_TAGID_CONTENT_SEEK_POINT) ? (long)d.tags[ROVABUS_TAGID_CONTENT_SEEK_POINT].val.u32 : -1);
        r.uri.push_back(d.has(ROVABUS_TAGID_RELATIVE_URI) ? d.text(ROVABUS_TAGID_RELATIVE_URI) : "");
        r.session.push_back(d.has(ROVABUS_TAGID_SESSION_NAME) ? d.text(ROVABUS_TAGID_SESSION_NAME) : "");
        r.txi.push_back(d.has(ROVABUS_TAGID_TRANSACTION_ID) ? (long)d.tags[ROVABUS_TAGID_TRANSACTION_ID].val.u32 : -1);
        r.ctype.push_back(d.has(ROVABUS_TAGID_CONTENT_TYPE) ? (long)d.tags[ROVABUS_TAGID_CONTENT_TYPE].val.u8 : -1);
    }
    return r;
}

Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (unsigned char)(i * 7 + i / 251);
    return b;
}

void expect_locations(const Received &r)
{
    ASSERT_FALSE(r.locations.empty());
    if (r.locations.size() == 1) {
        EXPECT_EQ(r.locations[0], ROVABUS_LOC_BEGIN_END);
        EXPECT_EQ(r.rets[0], 0);
        return;
    }
    EXPECT_EQ(r.locations.front(), ROVABUS_LOC_BEGIN);
    for (size_t i = 1; i + 1 < r.locations.size(); i++)
        EXPECT_EQ(r.locations[i], ROVABUS_LOC_CONTD) << i;
    EXPECT_EQ(r.locations.back(), ROVABUS_LOC_END);
    for (size_t i = 0; i + 1 < r.rets.size(); i++)
        EXPECT_EQ(r.rets[i], 1);
    EXPECT_EQ(r.rets.back(), 0);
}

} // namespace

TEST(RbusRoundTrip, MessagesOfEveryShape)
{
    /* With uri "/rova/inbox/f" (L 14) the first packet has 184 - 7 - 16 - 3 - 1 = 157 content
     * bytes before its end mark; later packets 184 - 7 - 3 = 174 (no end mark when full). */
    struct Case {
        const char *what;
        size_t content;
        std::optional<uint32_t> seek;
        bool header_tags;
        size_t packets;
    } cases[] = {
        {"empty content", 0, std::nullopt, false, 1},
        {"one byte", 1, std::nullopt, false, 1},
        {"fills the first packet but its end mark", 157, std::nullopt, false, 1},
        {"fills the first packet", 158, std::nullopt, false, 1},
        {"one byte over", 159, std::nullopt, false, 2},
        {"three packets", 158 + 174 + 1, std::nullopt, false, 3},
        {"header tags and many packets", 4000, std::nullopt, true, 0},
        {"seek every 4", 3000, 4u, true, 0},
        {"seek every packet", 1000, 1u, false, 0},
        {"seek period 0", 1000, 0u, false, 0},
    };
    uint32_t cc = 9;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        RbusOutMessage m;
        m.method = ROVABUS_METHOD_PUT;
        m.pipe_num = 0xABC;
        m.dispatch_id = 0x1234;
        m.sender_id = 1;
        m.uri = "/rova/inbox/f";
        if (c.header_tags) {
            m.session_name = "rbusS--x-d-1700000000-p-1";
            m.transaction_id = 0xCAFEBABE;
            m.content_type = ROVABUS_CTYPE_SCRIPT;
        }
        m.seek_every = c.seek;
        m.content = pattern(c.content);
        std::vector<RbusTsPacket> ts;
        uint32_t first_cc = cc;
        ASSERT_EQ(rbus_encode_message_ts(m, 0x1FF0, cc, ts), 0);
        if (c.packets) {
            EXPECT_EQ(ts.size(), c.packets);
        }
        EXPECT_EQ(cc, (first_cc + ts.size()) & 0xF);
        Received r = receive(ts, 0x1FF0, first_cc);
        expect_locations(r);
        EXPECT_EQ(r.all, *m.content);
        for (size_t i = 0; i < ts.size(); i++) {
            EXPECT_TRUE(r.has_content[i]) << i;
            Decoded d(ts[i].data() + 4, ROVABUS_TS_PAYLOAD_SIZE);
            EXPECT_EQ(d.packet.pipe_num, 0xABCu);
            EXPECT_EQ(d.packet.method, ROVABUS_METHOD_PUT);
            EXPECT_EQ(d.packet.dispatch_id, 0x1234u);
            EXPECT_EQ(d.packet.sender_id, 1u);
            /* Header tags once, in the first packet (they fit there). */
            EXPECT_EQ(r.uri[i], i == 0 ? "/rova/inbox/f" : "");
            EXPECT_EQ(r.session[i], i == 0 && c.header_tags ? *m.session_name : "");
            EXPECT_EQ(r.txi[i], i == 0 && c.header_tags ? 0xCAFEBABEL : -1L);
            EXPECT_EQ(r.ctype[i], i == 0 && c.header_tags ? (long)ROVABUS_CTYPE_SCRIPT : -1L);
        }
        /* The seek point sits in packets 0, P, 2P, ... and holds that packet's content offset. */
        size_t offset = 0;
        for (size_t i = 0; i < ts.size(); i++) {
            bool due = c.seek && *c.seek && i % *c.seek == 0;
            EXPECT_EQ(r.seek[i], due ? (long)offset : -1L) << "packet " << i;
            offset += r.contents[i].size();
        }
    }
}

TEST(RbusRoundTrip, HeaderTagsThatDoNotFitGoToTheNextPacket)
{
    RbusOutMessage m;
    m.uri = "/" + std::string(150, 'u');  /* L 152: 154 bytes of 177 */
    m.session_name = std::string(30, 's'); /* L 31: needs 33, 23 left */
    m.transaction_id = 77;
    m.content_type = ROVABUS_CTYPE_AD_META;
    m.seek_every = 1;
    m.content = pattern(500);
    std::vector<RbusTsPacket> ts;
    uint32_t cc = 0;
    ASSERT_EQ(rbus_encode_message_ts(m, 100, cc, ts), 0);
    Received r = receive(ts, 100, 0);
    expect_locations(r);
    ASSERT_GE(ts.size(), 3u);
    EXPECT_EQ(r.uri[0], *m.uri);
    EXPECT_EQ(r.session[0], "");
    EXPECT_FALSE(r.has_content[0]);
    EXPECT_EQ(r.seek[0], -1);
    EXPECT_EQ(r.session[1], *m.session_name);
    EXPECT_EQ(r.txi[1], 77);
    EXPECT_EQ(r.ctype[1], ROVABUS_CTYPE_AD_META);
    EXPECT_EQ(r.seek[1], 0);
    EXPECT_EQ(r.all, *m.content);
}

TEST(RbusRoundTrip, MessagesWithoutContent)
{
    /* Only a URI: one packet. No tag at all: one packet too, never an endless message. */
    for (bool with_uri : {true, false}) {
        RbusOutMessage m;
        m.method = ROVABUS_METHOD_DELETE;
        if (with_uri)
            m.uri = "/rova/groups/12";
        std::vector<RbusTsPacket> ts;
        uint32_t cc = 0;
        ASSERT_EQ(rbus_encode_message_ts(m, 100, cc, ts), 0);
        ASSERT_EQ(ts.size(), 1u);
        Decoded d(ts[0].data() + 4, ROVABUS_TS_PAYLOAD_SIZE);
        EXPECT_EQ(d.ret, 0);
        EXPECT_EQ(d.packet.location, ROVABUS_LOC_BEGIN_END);
        EXPECT_EQ(d.has(ROVABUS_TAGID_RELATIVE_URI), with_uri);
        EXPECT_FALSE(d.has(ROVABUS_TAGID_CONTENT));
    }
}

TEST(RbusRoundTrip, CancelBeforeAndAfterTheFirstPacket)
{
    RbusOutMessage m;
    m.uri = "/rova/inbox/f";
    m.transaction_id = 5;
    m.content = pattern(1000);

    std::vector<RbusTsPacket> ts;
    uint32_t cc = 0;
    ASSERT_EQ(rbus_encode_message_ts(m, 100, cc, ts, 0), 0);
    ASSERT_EQ(ts.size(), 1u);
    Decoded none(ts[0].data() + 4, ROVABUS_TS_PAYLOAD_SIZE);
    EXPECT_EQ(none.ret, 0);
    EXPECT_EQ(none.packet.location, ROVABUS_LOC_ABORT);
    EXPECT_EQ(none.packet.dispatch_id, 1u);
    for (int id = ROVABUS_TAGID_RELATIVE_URI; id <= ROVABUS_TAGID_CONTENT; id++) {
        EXPECT_FALSE(none.tags[id].valid) << id;
    }

    ts.clear();
    ASSERT_EQ(rbus_encode_message_ts(m, 100, cc, ts, 1), 0);
    ASSERT_EQ(ts.size(), 2u);
    Received r = receive(ts, 100, 1);
    EXPECT_EQ(r.locations[0], ROVABUS_LOC_BEGIN);
    EXPECT_EQ(r.rets[0], 1);
    EXPECT_EQ(r.locations[1], ROVABUS_LOC_ABORT);
    EXPECT_EQ(r.rets[1], 0);
    EXPECT_LT(r.all.size(), m.content->size());
    EXPECT_EQ(r.all, Bytes(m.content->begin(), m.content->begin() + r.all.size()));
}

TEST(RbusRoundTrip, FileContentIntoFile)
{
    char dir[] = "/tmp/rbus_pkt_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string src = std::string(dir) + "/src.bin", dst = std::string(dir) + "/dst.bin";
    Bytes data = pattern(3000);
    std::ofstream(src, std::ios::binary).write((const char *)data.data(), data.size());

    RbusOutMessage m;
    m.uri = "/rova/inbox/file";
    m.seek_every = 4;
    m.content_file = src;
    std::vector<RbusTsPacket> ts;
    uint32_t cc = 0;
    ASSERT_EQ(rbus_encode_message_ts(m, 100, cc, ts), 0);

    t_rbus_content_obj into;
    rbus_co_init_file(&into, dst.c_str());
    std::vector<unsigned> locs;
    for (auto &p : ts) {
        Decoded d(p.data() + 4, ROVABUS_TS_PAYLOAD_SIZE, &into);
        ASSERT_GE(d.ret, 0);
        locs.push_back(d.packet.location);
    }
    EXPECT_EQ(locs.front(), ROVABUS_LOC_BEGIN);
    EXPECT_EQ(locs.back(), ROVABUS_LOC_END);
    EXPECT_EQ(into.seek_loc, 3000u);
    EXPECT_EQ(rbus_co_close(&into), 0);
    std::ifstream in(dst, std::ios::binary);
    Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, data);
    unlink(src.c_str());
    unlink(dst.c_str());
    rmdir(dir);
}

TEST(RbusEncoder, KnownHeaderBytes)
{
    RbusOutMessage m;
    m.pipe_num = 5;
    m.uri = "/x";
    m.content = pattern(400);
    std::vector<RbusTsPacket> ts;
    uint32_t cc = 0;
    ASSERT_EQ(rbus_encode_message_ts(m, 100, cc, ts), 0);
    ASSERT_EQ(ts.size(), 3u);
    EXPECT_EQ(Bytes(ts[0].begin() + 4, ts[0].begin() + 11), kPostBegin);
    EXPECT_EQ(Bytes(ts[2].begin() + 4, ts[2].begin() + 7), hex("14 80 02"));
}

TEST(RbusEncoder, ErrorsAreReportedNotLooped)
{
    start_logging_once();
    struct Case {
        const char *what;
        std::string uri, session;
        const char *log;
    } cases[] = {
        {"uri larger than the packet", "/" + std::string(180, 'u'), "", "no space for rp serialization. needed(184) remaining(177)."},
        {"uri beyond a length byte", "/" + std::string(300, 'u'), "", "no space for rp serialization"},
        {"session that fits no packet", "/x", std::string(180, 's'), "no space for rp serialization"},
    };
    for (auto &c : cases) {
        take_lines();
        RbusOutMessage m;
        m.uri = c.uri;
        if (!c.session.empty())
            m.session_name = c.session;
        m.content = pattern(10);
        std::vector<RbusTsPacket> ts;
        uint32_t cc = 0;
        EXPECT_EQ(rbus_encode_message_ts(m, 100, cc, ts), -1) << c.what;
        EXPECT_LE(ts.size(), 1u) << c.what;
        EXPECT_TRUE(logged_containing(take_lines(), std::string("[rbus_serialize_rest_packet] ") + c.log)) << c.what;
    }

    /* Content that cannot be read. */
    RbusOutMessage m;
    m.uri = "/x";
    m.content_file = "/nonexistent/rbus/content";
    std::vector<RbusTsPacket> ts;
    uint32_t cc = 0;
    EXPECT_EQ(rbus_encode_message_ts(m, 100, cc, ts), -1);
    auto lines = take_lines();
    EXPECT_TRUE(logged_containing(lines, "cannot open filename = /nonexistent/rbus/content"));
    EXPECT_TRUE(logged_containing(lines, "[rbus_serialize_rest_packet] error while serializing rp content."));

    /* Too small a buffer, and a call after the message is complete. */
    t_rbus_tag tags[ROVABUS_NUMBER_TAGS];
    t_rbus_rest_packet p;
    rbus_rest_packet_init(&p, 1, tags, ROVABUS_NUMBER_TAGS);
    unsigned char buf[184];
    EXPECT_EQ(rbus_serialize_rest_packet(&p, buf, 6), -1);
    EXPECT_EQ(rbus_serialize_rest_packet(&p, buf, sizeof(buf)), 0);
    EXPECT_EQ(p.location, ROVABUS_LOC_BEGIN_END);
    EXPECT_EQ(rbus_serialize_rest_packet(&p, buf, sizeof(buf)), -1);
}

TEST(RbusEncoder, CancelLogLines)
{
    start_logging_once();
    take_lines();
    RbusOutMessage m;
    m.uri = "/x";
    m.content = pattern(1000);
    std::vector<RbusTsPacket> ts;
    uint32_t cc = 0;
    ASSERT_EQ(rbus_encode_message_ts(m, 100, cc, ts, 0), 0);
    EXPECT_TRUE(logged_containing(take_lines(), "[rbus_serialize_rest_packet] cancelling without serialization"));
    ASSERT_EQ(rbus_encode_message_ts(m, 100, cc, ts, 2), 0);
    EXPECT_TRUE(logged_containing(take_lines(), "[rbus_serialize_rest_packet] cancelling after partial serialization"));
}

TEST(RbusEncoder, RawContentPackets)
{
    Bytes data = pattern(400);
    t_rbus_content_obj co;
    rbus_co_init_buf(&co, data.data(), (uint32_t)data.size(), (uint32_t)data.size());
    t_rbus_tag tags[ROVABUS_NUMBER_TAGS];
    t_rbus_rest_packet p;
    rbus_rest_packet_init(&p, 1, tags, ROVABUS_NUMBER_TAGS);
    rbus_rest_packet_set_content_type(&p, ROVABUS_CTYPE_RAW_MPEG188);
    rbus_rest_packet_set_content(&p, &co);

    Bytes out;
    std::vector<int> rets;
    std::vector<unsigned> locs;
    int ret;
    do {
        unsigned char buf[188];
        uint32_t before = p.cum_ser_content_length;
        ret = rbus_serialize_rest_raw_packet(&p, buf, sizeof(buf));
        ASSERT_GE(ret, 0);
        out.insert(out.end(), buf, buf + (p.cum_ser_content_length - before));
        rets.push_back(ret);
        locs.push_back(p.location);
    } while (ret == 1);
    EXPECT_EQ(out, data);
    EXPECT_EQ(rets, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(locs.back(), ROVABUS_LOC_END);

    rbus_co_init_buf(&co, data.data(), 100, 100);
    rbus_rest_packet_init(&p, 1, tags, ROVABUS_NUMBER_TAGS);
    rbus_rest_packet_set_content(&p, &co);
    unsigned char buf[188];
    EXPECT_EQ(rbus_serialize_rest_raw_packet(&p, buf, sizeof(buf)), 0);
    EXPECT_EQ(p.location, ROVABUS_LOC_BEGIN_END);

    rbus_rest_packet_init(&p, 1, tags, ROVABUS_NUMBER_TAGS);
    rbus_rest_packet_set_content(&p, &co);
    p.cancelled = 1;
    EXPECT_EQ(rbus_serialize_rest_raw_packet(&p, buf, sizeof(buf)), 0);
    EXPECT_EQ(p.location, ROVABUS_LOC_ABORT);
    EXPECT_EQ(p.cum_ser_content_length, 0u);
}
