#include "psi_tables.h"

#include <cstdio>
#include <cstring>

namespace {

struct CrcTable {
    uint32_t t[256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i << 24;
            for (int b = 0; b < 8; b++)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
            t[i] = c;
        }
    }
};
const CrcTable g_crc;

void put_crc(uint8_t *p, uint32_t crc)
{
    p[0] = (uint8_t)(crc >> 24);
    p[1] = (uint8_t)(crc >> 16);
    p[2] = (uint8_t)(crc >> 8);
    p[3] = (uint8_t)crc;
}

/* Sums a descriptor list (tag, length, body each); true when it fills `len` exactly. */
bool descriptors_fit(const uint8_t *p, int len)
{
    int used = 0;
    while (len - used >= 2)
        used += 2 + p[used + 1];
    return used == len;
}

} // namespace

const uint32_t *const p_psi_crc_table = g_crc.t;

uint32_t ts_psi_crc32(const uint8_t *data, int len)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < len; i++)
        crc = (crc << 8) ^ p_psi_crc_table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

int ts_mux_gen_pat(uint8_t *buf, int size, int program_number, int pmt_pid)
{
    (void)size;
    memset(buf, 0xFF, TS_PACKET_SIZE);
    const uint8_t head[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x00, 0xC1, 0x00, 0x00};
    memcpy(buf, head, sizeof head);
    buf[13] = (uint8_t)(program_number >> 8);
    buf[14] = (uint8_t)program_number;
    buf[15] = (uint8_t)(0xE0 | ((pmt_pid >> 8) & 0x1F));
    buf[16] = (uint8_t)pmt_pid;
    put_crc(buf + 17, ts_psi_crc32(buf + 5, 12));
    return 0;
}

int ts_mux_gen_pmt(uint8_t *buf, int size, int program_number, int pmt_pid, int pcr_pid,
                   const ts_mux_pmt_info *entries, int count, int with_descriptors, int page_id,
                   int descriptor_tag, int subtitling_type)
{
    (void)size;
    /* Which entry goes where: the first video entry, then the audio entries, then the rest. */
    int order[256];
    int n = 0, loop_bytes = 0;
    if (count < 0 || count > 256)
        return -1;
    for (int i = 0; i < count; i++)
        if (ts_mux_get_streamtype(entries[i].stream_type) == 1) {
            order[n++] = i;
            break;
        }
    for (int i = 0; i < count; i++)
        if (ts_mux_get_streamtype(entries[i].stream_type) == 2)
            order[n++] = i;
    for (int i = 0; i < count; i++)
        if (ts_mux_get_streamtype(entries[i].stream_type) == 0)
            order[n++] = i;
    for (int k = 0; k < n; k++)
        loop_bytes += 5 + ((with_descriptors && ts_mux_get_streamtype(entries[order[k]].stream_type) == 0) ? 10 : 0);
    /* loop from byte 17, CRC after it, all inside the packet */
    if (17 + loop_bytes + 4 > TS_PACKET_SIZE)
        return -1;

    memset(buf, 0xFF, TS_PACKET_SIZE);
    const int section_length = 13 + loop_bytes;
    buf[0] = 0x47;
    buf[1] = (uint8_t)(0x40 | ((pmt_pid >> 8) & 0x1F));
    buf[2] = (uint8_t)pmt_pid;
    buf[3] = 0x10;
    buf[4] = 0x00;
    buf[5] = 0x02;
    buf[6] = (uint8_t)(0xB0 | ((section_length >> 8) & 0x0F));
    buf[7] = (uint8_t)section_length;
    buf[8] = (uint8_t)(program_number >> 8);
    buf[9] = (uint8_t)program_number;
    buf[10] = 0xC1;
    buf[11] = 0;
    buf[12] = 0;
    buf[13] = (uint8_t)(0xE0 | ((pcr_pid >> 8) & 0x1F));
    buf[14] = (uint8_t)pcr_pid;
    buf[15] = 0xF0;
    buf[16] = 0x00;
    uint8_t *p = buf + 17;
    for (int k = 0; k < n; k++) {
        const ts_mux_pmt_info &e = entries[order[k]];
        const bool desc = with_descriptors && ts_mux_get_streamtype(e.stream_type) == 0;
        const int es_info_length = desc ? 10 : 0;
        *p++ = (uint8_t)e.stream_type;
        *p++ = (uint8_t)(0xE0 | ((e.pid >> 8) & 0x1F));
        *p++ = (uint8_t)e.pid;
        *p++ = (uint8_t)(0xF0 | ((es_info_length >> 8) & 0x0F));
        *p++ = (uint8_t)es_info_length;
        if (desc) {
            *p++ = (uint8_t)descriptor_tag;
            *p++ = 8;
            memcpy(p, e.lang, 3);
            p += 3;
            *p++ = (uint8_t)subtitling_type;
            /* page id low byte first, as the subtitle segments carry it */
            *p++ = (uint8_t)page_id;
            *p++ = (uint8_t)(page_id >> 8);
            *p++ = (uint8_t)page_id;
            *p++ = (uint8_t)(page_id >> 8);
        }
    }
    put_crc(p, ts_psi_crc32(buf + 5, (int)(p - (buf + 5))));
    return 0;
}

int ts_mux_gen_pcr_pkt(uint8_t *buf, int pid, uint64_t pcr)
{
    memset(buf, 0xFF, TS_PACKET_SIZE);
    const uint64_t base = (pcr / 300) & 0x1FFFFFFFFull;
    const unsigned ext = (unsigned)(pcr % 300);
    buf[0] = 0x47;
    buf[1] = (uint8_t)(0x20 | ((pid >> 8) & 0x1F));
    buf[2] = (uint8_t)pid;
    buf[3] = 0x20;
    buf[4] = 183;
    buf[5] = 0x10;
    buf[6] = (uint8_t)(base >> 25);
    buf[7] = (uint8_t)(base >> 17);
    buf[8] = (uint8_t)(base >> 9);
    buf[9] = (uint8_t)(base >> 1);
    buf[10] = (uint8_t)(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
    buf[11] = (uint8_t)ext;
    return 0;
}

int ts_mux_get_streamtype(int stream_type)
{
    switch (stream_type) {
    case 0x1B:
    case 0x02:
        return 1;
    case 0x0F:
    case 0x04:
        return 2;
    default:
        return 0;
    }
}

int ts_common_get_stream_type(int stream_type)
{
    const int k = ts_mux_get_streamtype(stream_type);
    return k == 0 ? -1 : k;
}

bool pmt_validate(const uint8_t *s, int avail)
{
    if (!(s[1] & 0x80) || s[6] != 0 || s[7] != 0 || s[0] != 0x02) {
        printf("PMT validate failed at %s:%d\n", "pmt_validate", __LINE__);
        return false;
    }
    const int section_length = ((s[1] & 0x0F) << 8) | s[2];
    const int crc_at = section_length - 1; /* bytes before the CRC, from table_id */
    if (section_length < 4 || 3 + section_length > avail) {
        printf("PMT validate failed at %s:%d\n", "pmt_validate", __LINE__);
        return false;
    }
    const uint32_t crc = ts_psi_crc32(s, crc_at);
    const uint8_t want[4] = {(uint8_t)(crc >> 24), (uint8_t)(crc >> 16), (uint8_t)(crc >> 8), (uint8_t)crc};
    if (memcmp(want, s + crc_at, 4) != 0) {
        printf("PMT validate failed at %s:%d\n", "pmt_validate", __LINE__);
        return false;
    }
    const int program_info_length = ((s[10] & 0x0F) << 8) | s[11];
    if (!(crc_at > 11) || !(program_info_length + 11 < crc_at))
        return false;
    if (!descriptors_fit(s + 12, program_info_length))
        return false;
    int pos = 12 + program_info_length;
    while (pos + 5 <= crc_at) {
        const int es_info_length = ((s[pos + 3] & 0x0F) << 8) | s[pos + 4];
        if (pos + 5 + es_info_length > crc_at)
            break;
        if (!descriptors_fit(s + pos + 5, es_info_length)) {
            printf("PMT validate failed at offset=%d %s:%d\n", pos, "pmt_validate", __LINE__);
            return false;
        }
        pos += 5 + es_info_length;
    }
    return pos == crc_at;
}
