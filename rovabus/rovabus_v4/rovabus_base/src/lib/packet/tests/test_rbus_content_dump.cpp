/* Content objects and the text dumps of a packet. */
#include "packet/rbus_rest_packet.h"
#include "rbus_packet_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace rbus_test;

namespace {

template <typename F> std::string capture(F f)
{
    char *text = nullptr;
    size_t len = 0;
    FILE *s = open_memstream(&text, &len);
    f(s);
    fclose(s);
    std::string out(text, len);
    free(text);
    return out;
}

} // namespace

TEST(RbusContentObj, BufferReadsInPiecesAndStopsAtTheEnd)
{
    unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    t_rbus_content_obj co;
    rbus_co_init_buf(&co, data, sizeof(data), 7);
    unsigned char out[8];
    int eof = -1;
    EXPECT_EQ(rbus_co_read_content(&co, out, 4, &eof), 4);
    EXPECT_EQ(eof, 0);
    EXPECT_EQ(rbus_co_read_content(&co, out, 8, &eof), 3);
    EXPECT_EQ(eof, 1);
    EXPECT_EQ(Bytes(out, out + 3), hex("04 05 06"));
    eof = 0;
    EXPECT_EQ(rbus_co_read_content(&co, out, 8, &eof), 0);
    EXPECT_EQ(eof, 1);

    /* A read position beyond the content gives nothing (no wrap-round). */
    co.seek_loc = 9;
    eof = 0;
    EXPECT_EQ(rbus_co_read_content(&co, out, 8, &eof), 0);
    EXPECT_EQ(eof, 1);
}

TEST(RbusContentObj, WritesIntoBufferEmptyAndFile)
{
    unsigned char store[6] = {};
    t_rbus_content_obj co;
    rbus_co_init_buf(&co, store, sizeof(store), 0);
    const unsigned char in[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(rbus_co_write_content(in, 4, &co), 4);
    EXPECT_EQ(rbus_co_write_content(in, 4, &co), 2);
    EXPECT_EQ(co.eof_at, 6u);
    EXPECT_EQ(Bytes(store, store + 6), hex("61 62 63 64 61 62"));

    /* Empty: takes the caller's bytes in place. */
    rbus_co_init(&co);
    EXPECT_EQ(rbus_co_write_content(in, 3, &co), 3);
    EXPECT_EQ(co.buf, in);
    EXPECT_EQ(co.eof_at, 3u);
    EXPECT_EQ(co.buf_len, 0u);

    char dir[] = "/tmp/rbus_co_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/c.bin";
    rbus_co_init_file(&co, path.c_str());
    EXPECT_EQ(rbus_co_write_content(in, 4, &co), 4);
    EXPECT_EQ(rbus_co_write_content(in, 2, &co), 2);
    EXPECT_EQ(co.seek_loc, 6u);
    EXPECT_EQ(rbus_co_close(&co), 0);

    t_rbus_content_obj rd;
    rbus_co_init_file(&rd, path.c_str());
    unsigned char out[16];
    int eof = 0;
    EXPECT_EQ(rbus_co_read_content(&rd, out, sizeof(out), &eof), 6);
    EXPECT_EQ(eof, 1);
    EXPECT_EQ(rd.seek_loc, 6u);
    EXPECT_EQ(Bytes(out, out + 6), hex("61 62 63 64 61 62"));
    rbus_co_close(&rd);
    unlink(path.c_str());

    rbus_co_init_file(&rd, path.c_str());
    EXPECT_EQ(rbus_co_read_content(&rd, out, sizeof(out), &eof), -1);
    rmdir(dir);
}

TEST(RbusContentObj, ReadOfAnEmptyObjectIsFatal)
{
    t_rbus_content_obj co;
    rbus_co_init(&co);
    unsigned char out[4];
    int eof = 0;
    EXPECT_DEATH(rbus_co_read_content(&co, out, 4, &eof), "Assertion");
}

TEST(RbusDump, NameValueText)
{
    Bytes b = hex("14 00 02 01 00 01 00"
                  " 01 04 2F 61 62 00 02 03 73 31 00 03 07 00 00 00 04 02 05 00 00 00 00"
                  " 06 00 03 61 2C 62 07");
    Decoded d(b);
    ASSERT_EQ(d.ret, 1);
    const std::string head = "pi=5,mt=1,di=1,sn=1,lo=0,nm=0,pr=0,pd=0,ur=/ab,sn=s1,tx=7,ct=2,sv=0,cl=3,";
    EXPECT_EQ(capture([&](FILE *s) { rbus_dump_rest_packet_in_nv_csv_format(&d.packet, s, 1); }),
              head + "co:3=a.bed=,");
    EXPECT_EQ(capture([&](FILE *s) { rbus_dump_rest_packet_in_nv_csv_format(&d.packet, s, 0); }),
              head + "ed=,");

    /* At most 16 content bytes; every unprintable byte as a full stop. */
    Bytes c = cat(hex("14 80 02 02 00 03 00 06 00 14 00 41 0A 7F 20 2C"), Bytes(14, 'z'));
    Decoded dc(c);
    ASSERT_EQ(dc.ret, 0);
    EXPECT_EQ(capture([&](FILE *s) { rbus_dump_rest_packet_in_nv_csv_format(&dc.packet, s, 1); }),
              "pi=5,mt=1,di=2,sn=3,lo=2,nm=0,pr=0,pd=0,cl=20,co:16=.A.. .zzzzzzzzzz");

    /* A file-backed object is shown by its name. */
    t_rbus_content_obj f;
    rbus_co_init_file(&f, "/tmp/x");
    d.tags[ROVABUS_TAGID_CONTENT].val.cobj = &f;
    d.tags[ROVABUS_TAGID_EOPD].valid = 0;
    EXPECT_EQ(capture([&](FILE *s) { rbus_dump_rest_packet_in_nv_csv_format(&d.packet, s, 1); }),
              "pi=5,mt=1,di=1,sn=1,lo=0,nm=0,pr=0,pd=0,ur=/ab,sn=s1,tx=7,ct=2,sv=0,co=/tmp/x,");
}

TEST(RbusDump, DebuggingDumps)
{
    Bytes b = hex("14 80 02 01 00 01 00 01 04 2F 61 62 00 04 02 06 00 02 68 69 07");
    Decoded d(b);
    ASSERT_EQ(d.ret, 0);
    std::string full = capture([&](FILE *s) { rbus_dump_rest_packet(&d.packet, s); });
    EXPECT_EQ(full.rfind("namespace   = 0\nmethod      = ROVABUS_METHOD_POST\ndispatch-id = 1\n"
                         "sender-id   = 1\npipenum     = 5\nlocation    = 2\n", 0),
              0u);
    EXPECT_NE(full.find("tag[1] reluri      = /ab\n"), std::string::npos);
    EXPECT_NE(full.find("tag[4] contenttype = ROVABUS_CTYPE_AD_DATA\n"), std::string::npos);
    EXPECT_NE(full.find("buf:{hi}\n"), std::string::npos);
    EXPECT_NE(full.find("pid         = 0\nchannel     = 0\npriority    = 0\n"), std::string::npos);

    std::string packed = capture([&](FILE *s) { rbus_dump_packed_rest_packet(&d.packet, s); });
    EXPECT_EQ(packed, "nms(0),mtd(ROVABUS_METHOD_POST),dis(1),snd(1),pip(5),loc(2),pid(0),chn(0),pri(0),"
                      "t:uri(/ab),t:cty(ROVABUS_CTYPE_AD_DATA),t:con(buf),\n");

    std::string co = capture([&](FILE *s) { rbus_co_dump(&d.co, s); });
    EXPECT_EQ(co.rfind("cobj->filename = (null)\n", 0), 0u);
    EXPECT_NE(co.find("cobj->eof_at   = 2\ncobj->seek_loc = 0\n"), std::string::npos);
}
