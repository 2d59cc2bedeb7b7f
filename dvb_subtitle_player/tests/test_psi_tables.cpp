/* PAT, PMT and PCR packets byte for byte, their CRC checked by Boost's CRC, and the PMT
 * section check. */
#include "psi_tables.h"

#include <boost/crc.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t boost_crc(const uint8_t *p, size_t n)
{
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> c;
    c.process_bytes(p, n);
    return c.checksum();
}

uint32_t stored_crc(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

void expect_ff_from(const uint8_t *pkt, int from)
{
    for (int i = from; i < TS_PACKET_SIZE; i++)
        ASSERT_EQ(pkt[i], 0xFF) << "byte " << i;
}

TEST(PsiTables, PatForProgram2000OnPid4096)
{
    uint8_t pkt[TS_PACKET_SIZE];
    memset(pkt, 0, sizeof pkt);
    ASSERT_EQ(ts_mux_gen_pat(pkt, 192, 2000, 4096), 0);
    const Bytes head{0x47, 0x40, 0x00, 0x10, 0x00};
    const Bytes section{0x00, 0xB0, 0x0D, 0x00, 0x00, 0xC1, 0x00, 0x00, 0x07, 0xD0, 0xF0, 0x00};
    EXPECT_EQ(Bytes(pkt, pkt + 5), head);
    EXPECT_EQ(Bytes(pkt + 5, pkt + 17), section);
    EXPECT_EQ(stored_crc(pkt + 17), boost_crc(pkt + 5, 12));
    /* the whole section including its CRC leaves the MPEG-2 CRC at 0 */
    EXPECT_EQ(boost_crc(pkt + 5, 16), 0u);
    expect_ff_from(pkt, 21);
}

TEST(PsiTables, PmtOneSubtitleStreamWithItsDescriptor)
{
    const ts_mux_pmt_info e{6, 150, "eng"};
    uint8_t pkt[TS_PACKET_SIZE];
    ASSERT_EQ(ts_mux_gen_pmt(pkt, 512, 2000, 4096, 4097, &e, 1, 1, 1, 0x59, 0x10), 0);
    EXPECT_EQ(Bytes(pkt, pkt + 5), (Bytes{0x47, 0x50, 0x00, 0x10, 0x00}));
    const int section_length = (pkt[6] & 0x0F) << 8 | pkt[7];
    EXPECT_EQ(section_length, 28);
    EXPECT_EQ(Bytes(pkt + 5, pkt + 17),
              (Bytes{0x02, 0xB0, 28, 0x07, 0xD0, 0xC1, 0x00, 0x00, 0xF0 | 0x10, 0x01, 0xF0, 0x00}));
    EXPECT_EQ(Bytes(pkt + 17, pkt + 32),
              (Bytes{0x06, 0xE0, 0x96, 0xF0, 0x0A, 0x59, 0x08, 0x65, 0x6E, 0x67, 0x10, 0x01, 0x00, 0x01, 0x00}));
    EXPECT_EQ(stored_crc(pkt + 32), boost_crc(pkt + 5, 27));
    expect_ff_from(pkt, 36);
    EXPECT_TRUE(pmt_validate(pkt + 5));
}

TEST(PsiTables, PageIdLowByteFirstInBothDescriptorFields)
{
    const ts_mux_pmt_info e{6, 150, "deu"};
    uint8_t pkt[TS_PACKET_SIZE];
    ASSERT_EQ(ts_mux_gen_pmt(pkt, 512, 2000, 4096, 4097, &e, 1, 1, 0x0203, 0x59, 0x10), 0);
    EXPECT_EQ(Bytes(pkt + 28, pkt + 32), (Bytes{0x03, 0x02, 0x03, 0x02}));
    EXPECT_EQ(Bytes(pkt + 24, pkt + 27), (Bytes{'d', 'e', 'u'}));
    EXPECT_TRUE(pmt_validate(pkt + 5));
}

TEST(PsiTables, PmtEveryFlippedBitFails)
{
    const ts_mux_pmt_info e{6, 150, "eng"};
    uint8_t good[TS_PACKET_SIZE];
    ASSERT_EQ(ts_mux_gen_pmt(good, 512, 2000, 4096, 4097, &e, 1, 1, 0x0203, 0x59, 0x10), 0);
    ASSERT_TRUE(pmt_validate(good + 5));
    /* every bit of the section from table_id through the CRC */
    for (int byte = 5; byte < 5 + 3 + 28; byte++)
        for (int bit = 0; bit < 8; bit++) {
            uint8_t pkt[TS_PACKET_SIZE];
            memcpy(pkt, good, sizeof pkt);
            pkt[byte] ^= (uint8_t)(1 << bit);
            EXPECT_FALSE(pmt_validate(pkt + 5)) << "byte " << byte << " bit " << bit;
        }
}

/* A PMT section built by hand around one entry's descriptor bytes, with a correct CRC. */
Bytes pmt_section(const Bytes &es_descriptors, int es_info_length)
{
    Bytes s{0x02, 0xB0, 0x00, 0x07, 0xD0, 0xC1, 0x00, 0x00, 0xE0, 0x64, 0xF0, 0x00,
            0x06, 0xE0, 0x96, (uint8_t)(0xF0 | (es_info_length >> 8)), (uint8_t)es_info_length};
    for (uint8_t v : es_descriptors)
        s.push_back(v);
    s[2] = (uint8_t)(s.size() + 4 - 3);
    const uint32_t crc = boost_crc(s.data(), s.size());
    for (int i = 3; i >= 0; i--)
        s.push_back((uint8_t)(crc >> (8 * i)));
    return s;
}

TEST(PsiTables, PmtValidateDescriptorListsMustAddUp)
{
    struct Case {
        const char *what;
        Bytes descriptors;
        int es_info_length;
        bool ok;
    } cases[] = {
        {"no descriptors", {}, 0, true},
        {"one descriptor", {0x59, 0x02, 0xAA, 0xBB}, 4, true},
        {"one stray byte", {0x59}, 1, false},
        {"descriptor longer than the list", {0x59, 0x05, 0xAA, 0xBB}, 4, false},
        {"two descriptors", {0x0A, 0x00, 0x59, 0x01, 0x00}, 5, true},
    };
    for (const Case &c : cases) {
        Bytes s = pmt_section(c.descriptors, c.es_info_length);
        EXPECT_EQ(pmt_validate(s.data(), (int)s.size()), c.ok) << c.what;
    }
    /* a table that is not a PMT, and a section running past the bytes there are */
    Bytes s = pmt_section({}, 0);
    Bytes other = s;
    other[0] = 0x00;
    EXPECT_FALSE(pmt_validate(other.data(), (int)other.size()));
    EXPECT_FALSE(pmt_validate(s.data(), (int)s.size() - 1));
}

TEST(PsiTables, PcrPackets)
{
    struct Case {
        uint64_t pcr;
        Bytes bytes6_11;
    } cases[] = {
        {27000000, {0x00, 0x00, 0xAF, 0xC8, 0x7E, 0x00}},            /* base 90,000, ext 0 */
        {27000000 + 299, {0x00, 0x00, 0xAF, 0xC8, 0x7F, 0x2B}},      /* ext 299: bit 8 in byte 10 */
        {300, {0x00, 0x00, 0x00, 0x00, 0xFE, 0x00}},                 /* base 1: bit 0 in byte 10 */
        {((1ull << 33) - 1) * 300, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x00}}, /* largest base */
    };
    for (const Case &c : cases) {
        uint8_t pkt[TS_PACKET_SIZE];
        ASSERT_EQ(ts_mux_gen_pcr_pkt(pkt, 4097, c.pcr), 0);
        EXPECT_EQ(Bytes(pkt, pkt + 6), (Bytes{0x47, 0x30, 0x01, 0x20, 183, 0x10})) << c.pcr;
        EXPECT_EQ(Bytes(pkt + 6, pkt + 12), c.bytes6_11) << c.pcr;
        /* read back as a receiver does */
        const uint64_t base = (uint64_t)pkt[6] << 25 | pkt[7] << 17 | pkt[8] << 9 | pkt[9] << 1 | pkt[10] >> 7;
        const uint64_t ext = (uint64_t)(pkt[10] & 1) << 8 | pkt[11];
        EXPECT_EQ(base * 300 + ext, c.pcr);
        expect_ff_from(pkt, 12);
    }
}

TEST(PsiTables, StreamKindsAndEntryOrder)
{
    struct Kind {
        int type, mux, common;
    } kinds[] = {{0x1B, 1, 1}, {0x02, 1, 1}, {0x0F, 2, 2}, {0x04, 2, 2}, {0x06, 0, -1}, {0x81, 0, -1}};
    for (const Kind &k : kinds) {
        EXPECT_EQ(ts_mux_get_streamtype(k.type), k.mux) << k.type;
        EXPECT_EQ(ts_common_get_stream_type(k.type), k.common) << k.type;
    }
    /* the first video entry, then audio in order, then the rest; one video entry only */
    const ts_mux_pmt_info e[] = {{6, 300, "eng"}, {0x0F, 201, ""}, {0x1B, 100, ""}, {0x04, 202, ""}, {0x02, 101, ""}};
    uint8_t pkt[TS_PACKET_SIZE];
    ASSERT_EQ(ts_mux_gen_pmt(pkt, 512, 1, 4096, 100, e, 5, 0, 0, 0, 0), 0);
    const int pids[] = {100, 201, 202, 300};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(((pkt[17 + 5 * i + 1] & 0x1F) << 8) | pkt[17 + 5 * i + 2], pids[i]) << i;
    EXPECT_TRUE(pmt_validate(pkt + 5));
}

TEST(PsiTables, PmtThatWouldNotFitThePacketIsRefused)
{
    std::vector<ts_mux_pmt_info> e(TS_PMT_MAX_SUBTITLE_ENTRIES + 1, ts_mux_pmt_info{6, 150, "eng"});
    uint8_t pkt[TS_PACKET_SIZE + 64];
    memset(pkt, 0xAB, sizeof pkt);
    EXPECT_EQ(ts_mux_gen_pmt(pkt, 512, 1, 4096, 4097, e.data(), (int)e.size(), 1, 1, 0x59, 0x10), -1);
    EXPECT_EQ(pkt[TS_PACKET_SIZE], 0xAB); /* nothing written past the packet */
    ASSERT_EQ(ts_mux_gen_pmt(pkt, 512, 1, 4096, 4097, e.data(), TS_PMT_MAX_SUBTITLE_ENTRIES, 1, 1, 0x59, 0x10), 0);
    EXPECT_TRUE(pmt_validate(pkt + 5));
}

} // namespace
