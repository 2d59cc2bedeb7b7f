#include "spotd_video_probe.h"

#include "tvo_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#define PROBE_LOG(prio, ...) TVO_LOG("com.telvo.rova.player3.spotd", prio, __VA_ARGS__)

namespace {

const int kTsPacket = 188;
/* 4096 packets per read: the first two PES headers of a clip are almost always in the first */
const size_t kChunk = 4096 * kTsPacket;
/* PES header bytes up to the last PTS byte (13) */
const int kPesHeadWithPts = 14;
/* Half a 25 fps frame and a little: steps of one field per PES */
const int kFieldStepMs = 20;
const int kNalSps = 7;

/* The PTS of a PES header that starts `pes` (kPesHeadWithPts bytes readable), or -1. */
long long pes_pts(const uint8_t *pes)
{
    if ((pes[6] & 0xC0) != 0x80 || !(pes[7] & 0x80))
        return -1;
    if ((pes[9] & 0xE1) != 0x21 || !(pes[11] & 1) || !(pes[13] & 1))
        return -1;
    return (long long)((pes[9] >> 1) & 7) << 30 | (long long)pes[10] << 22 | (long long)(pes[11] >> 1) << 15 |
           (long long)pes[12] << 7 | (long long)(pes[13] >> 1);
}

/* The PTS in a packet of `pid` that starts a PES, or -1. */
long long packet_pts(const uint8_t *pkt, int pid)
{
    if (!(pkt[1] & 0x40) || (((pkt[1] & 0x1F) << 8) | pkt[2]) != pid)
        return -1;
    if (!(pkt[3] & 0x10))
        return -1; /* adaptation field only */
    int start = (pkt[3] & 0x20) ? 5 + pkt[4] : 4;
    if (start + kPesHeadWithPts > kTsPacket)
        return -1;
    return pes_pts(pkt + start);
}

/* Bits of an RBSP; bits beyond its end read as 0. */
struct BitReader {
    const uint8_t *p;
    size_t len;
    size_t bit = 0;

    bool past_end() const { return bit >= len * 8; }
    unsigned u1()
    {
        unsigned v = past_end() ? 0 : (p[bit / 8] >> (7 - bit % 8)) & 1;
        bit++;
        return v;
    }
    unsigned long long u(int n)
    {
        unsigned long long v = 0;
        while (n-- > 0)
            v = v << 1 | u1();
        return v;
    }
    /* at most 32 leading zero bits */
    unsigned long long ue()
    {
        int zeros = 0;
        while (zeros < 32 && u1() == 0)
            zeros++;
        return ((1ULL << zeros) - 1) + u(zeros);
    }
    long long se()
    {
        unsigned long long k = ue();
        return (k & 1) ? (long long)((k + 1) / 2) : -(long long)(k / 2);
    }
};

void skip_scaling_list(BitReader &br, int size)
{
    long long last = 8, next = 8;
    for (int j = 0; j < size; j++) {
        if (next != 0)
            next = ((last + br.se()) % 256 + 256) % 256;
        last = next == 0 ? last : next;
    }
}

bool has_chroma_info(unsigned profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
    case 139: case 134: case 135: case 144:
        return true;
    default:
        return false;
    }
}

/* MBAFF from the RBSP of a sequence parameter set (after its NAL header byte). */
int sps_mbaff(const uint8_t *rbsp, size_t len)
{
    BitReader br{rbsp, len};
    unsigned profile = unsigned(br.u(8));
    br.u(16); /* constraint flags, level_idc */
    br.ue();  /* seq_parameter_set_id */
    if (has_chroma_info(profile)) {
        unsigned long long chroma_format_idc = br.ue();
        if (chroma_format_idc == 3)
            br.u1(); /* separate_colour_plane_flag */
        br.ue();     /* bit_depth_luma_minus8 */
        br.ue();     /* bit_depth_chroma_minus8 */
        br.u1();     /* qpprime_y_zero_transform_bypass_flag */
        if (br.u1()) { /* seq_scaling_matrix_present_flag */
            int lists = chroma_format_idc != 3 ? 8 : 12;
            for (int i = 0; i < lists; i++)
                if (br.u1()) /* seq_scaling_list_present_flag */
                    skip_scaling_list(br, i < 6 ? 16 : 64);
        }
    }
    br.ue(); /* log2_max_frame_num_minus4 */
    unsigned long long poc_type = br.ue();
    if (poc_type == 0) {
        br.ue(); /* log2_max_pic_order_cnt_lsb_minus4 */
    } else if (poc_type == 1) {
        br.u1(); /* delta_pic_order_always_zero_flag */
        br.se(); /* offset_for_non_ref_pic */
        br.se(); /* offset_for_top_to_bottom_field */
        unsigned long long cycle = br.ue();
        /* a count read from garbage must not spin: past the end every value reads as 0 */
        for (unsigned long long i = 0; i < cycle && !br.past_end(); i++)
            br.se(); /* offset_for_ref_frame */
    }
    br.ue(); /* max_num_ref_frames */
    br.u1(); /* gaps_in_frame_num_value_allowed_flag */
    br.ue(); /* pic_width_in_mbs_minus1 */
    br.ue(); /* pic_height_in_map_units_minus1 */
    if (br.u1()) /* frame_mbs_only_flag */
        return 0;
    return int(br.u1()); /* mb_adaptive_frame_field_flag */
}

bool start_code_at(const uint8_t *d, int i, int length, int *after)
{
    if (i + 3 <= length && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
        *after = i + 3;
        return true;
    }
    if (i + 4 <= length && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1) {
        *after = i + 4;
        return true;
    }
    return false;
}

} // namespace

extern "C" int get_video_pts_diff(const char *path, int pid)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        int err = errno;
        PROBE_LOG(300, "Unable to open input file %s for reading\n", path);
        fprintf(stderr, "Error:  %s\n", strerror(err));
        return -1;
    }
    /* left uninitialised: only the bytes fread gives are read, and a clip's probe must not
     * touch 752 KB of fresh pages it may never fill */
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
    long long pts[2] = {0, 0};
    int found = 0;
    size_t got;
    while (found < 2 && (got = fread(chunk.get(), 1, kChunk, f)) > 0) {
        /* whole packets only: a short last read ends with a part packet */
        for (size_t off = 0; off + kTsPacket <= got && found < 2; off += kTsPacket) {
            long long p = packet_pts(chunk.get() + off, pid);
            if (p >= 0)
                pts[found++] = p;
        }
    }
    fclose(f);
    PROBE_LOG(600, "%d:VIDEO_PTS :: %llu %llu", pid, (unsigned long long)pts[0] / 90,
              (unsigned long long)pts[1] / 90);
    /* without two PTS values there is no step */
    if (found < 2)
        return 0;
    /* low 32 bits, so that a step across the 33-bit wrap of the first two stays small */
    int32_t step = int32_t(uint32_t(pts[1]) - uint32_t(pts[0]));
    return step / 90;
}

extern "C" int is_field_encoded(const char *path, int pid)
{
    int diff = get_video_pts_diff(path, pid);
    /* the size of the step: a B-frame shown before the first picture gives a negative one */
    return diff >= -kFieldStepMs && diff <= kFieldStepMs;
}

extern "C" int find_nal_unit(const uint8_t *data, int length, int *nal_start, int *nal_end)
{
    *nal_start = 0;
    *nal_end = 0;
    if (!data)
        return 0;
    int start = -1;
    for (int i = 0; i + 4 <= length; i++)
        if (start_code_at(data, i, length, &start))
            break;
    if (start < 0)
        return 0;
    /* the unit ends before 00 00 00 or 00 00 01, or with the buffer */
    int end = length;
    for (int i = start; i + 3 <= length; i++) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] <= 1) {
            end = i;
            break;
        }
    }
    *nal_start = start;
    *nal_end = end;
    return end - start;
}

extern "C" int nal_to_rbsp(const uint8_t *nal, int *nal_length, uint8_t *rbsp, int *rbsp_length)
{
    int size = *nal_length;
    int room = *rbsp_length;
    int i = 1, j = 0, zeros = 0;
    for (; i < size; i++) {
        if (zeros == 2 && nal[i] < 3) {
            printf("##### %d %s ERROR nal_buf[i]=0x%x i=%d\n", 75, __func__, nal[i], i);
            return -1;
        }
        if (zeros == 2 && nal[i] == 3) {
            if (i < size - 1 && nal[i + 1] > 3) {
                printf("##### ERROR %d %s\n", 85, __func__);
                return -1;
            }
            if (i == size - 1) {
                /* a trailing 03 (cabac_zero_word) is dropped: the whole unit is consumed */
                i = size;
                break;
            }
            i++; /* the emulation prevention byte */
            zeros = 0;
        }
        if (j >= room) {
            printf("##### ERROR %d %s\n", 102, __func__);
            return -1;
        }
        rbsp[j++] = nal[i];
        zeros = nal[i] == 0 ? zeros + 1 : 0;
    }
    *nal_length = size > 0 ? i : 0;
    *rbsp_length = j;
    return j;
}

extern "C" int is_mbaff(const uint8_t *data, int length, int *flag)
{
    int current = flag ? *flag : 0;
    const uint8_t *p = data;
    int left = length;
    while (p && left >= 5) {
        int start, end;
        find_nal_unit(p, left, &start, &end);
        if (end == 0)
            break; /* no start code */
        if (end > start && (p[start] & 0x1F) == kNalSps) {
            int nal_len = end - start;
            std::vector<uint8_t> rbsp(nal_len);
            int rbsp_len = nal_len;
            if (nal_to_rbsp(p + start, &nal_len, rbsp.data(), &rbsp_len) < 0) {
                printf("In %s: nal_to_rbsp failed.\n", __func__);
                return current;
            }
            current = sps_mbaff(rbsp.data(), size_t(rbsp_len));
            if (flag)
                *flag = current;
            return current;
        }
        p += end;
        left -= end;
    }
    return current;
}
