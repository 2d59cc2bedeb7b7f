/* The test generator's display sets checked by an independent decoder: the sets go into a
 * small transport stream (this library's PAT, PMT and PCR packets), ffmpeg's dvbsub decoder
 * renders them on a black lavfi canvas (planar RGB: no chroma subsampling blurs the colours), and the canvas must show each generated bitmap in its
 * CLUT colours at its place. */
#include "dvb_file_gen.h"
#include "psi_tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using dvbgen::Bytes;

struct TsWriter {
    Bytes out;
    uint8_t cc = 0;
    void packet(const uint8_t *p) { out.insert(out.end(), p, p + TS_PACKET_SIZE); }
    /* One PES of private_stream_1 with `pts` on `pid`, stuffing in the last packet. */
    void pes(int pid, uint64_t pts, const Bytes &payload)
    {
        Bytes pes{0x00, 0x00, 0x01, 0xBD, 0, 0, 0x84, 0x80, 0x05};
        const size_t len = payload.size() + 8;
        pes[4] = (uint8_t)(len >> 8);
        pes[5] = (uint8_t)len;
        pes.push_back((uint8_t)(0x21 | ((pts >> 29) & 0x0E)));
        pes.push_back((uint8_t)(pts >> 22));
        pes.push_back((uint8_t)(((pts >> 14) & 0xFE) | 1));
        pes.push_back((uint8_t)(pts >> 7));
        pes.push_back((uint8_t)(((pts << 1) & 0xFE) | 1));
        pes.insert(pes.end(), payload.begin(), payload.end());
        size_t at = 0;
        bool first = true;
        while (at < pes.size()) {
            uint8_t p[TS_PACKET_SIZE];
            const size_t left = pes.size() - at;
            p[0] = 0x47;
            p[1] = (uint8_t)((first ? 0x40 : 0) | ((pid >> 8) & 0x1F));
            p[2] = (uint8_t)pid;
            size_t h = 4;
            if (left < 184) {
                p[3] = (uint8_t)(0x30 | (cc & 0xF));
                const size_t af = 183 - left;
                p[4] = (uint8_t)af;
                if (af > 0) {
                    p[5] = 0x00;
                    memset(p + 6, 0xFF, af - 1);
                }
                h = 5 + af;
            } else {
                p[3] = (uint8_t)(0x10 | (cc & 0xF));
            }
            memcpy(p + h, pes.data() + at, TS_PACKET_SIZE - h);
            at += TS_PACKET_SIZE - h;
            cc++;
            first = false;
            packet(p);
        }
    }
};

TEST(DvbGenerator, FfmpegDecodesEachGeneratedBitmap)
{
    char tmpl[] = "/tmp/dvbgen-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    struct Shown {
        int x, y, w, h, seed;
        double at_s;
    } shown[] = {{100, 60, 40, 20, 0, 1.0}, {300, 400, 64, 31, 3, 2.0}};

    TsWriter ts;
    uint8_t pat[TS_PACKET_SIZE], pmt[TS_PACKET_SIZE], pcr[TS_PACKET_SIZE];
    ts_mux_gen_pat(pat, 192, 2000, 4096);
    const ts_mux_pmt_info e{6, 150, "eng"};
    /* the descriptor carries the page id low byte first: 0x0100 reads as page 1 */
    ASSERT_EQ(ts_mux_gen_pmt(pmt, 512, 2000, 4096, 4097, &e, 1, 1, 0x0100, 0x59, 0x10), 0);
    uint8_t cc_pat = 0, cc_pmt = 0;
    auto psi = [&] {
        pat[3] = (uint8_t)(0x10 | (cc_pat++ & 0xF));
        pmt[3] = (uint8_t)(0x10 | (cc_pmt++ & 0xF));
        ts.packet(pat);
        ts.packet(pmt);
    };
    /* PAT, PMT and a PCR every 40 ms from 0.5 s to 4 s; each set goes out 300 ms before it shows */
    size_t next = 0;
    for (int ms = 500; ms <= 4000; ms += 40) {
        psi();
        ts_mux_gen_pcr_pkt(pcr, 4097, (uint64_t)ms * 27000);
        ts.packet(pcr);
        if (next < 2 && ms >= shown[next].at_s * 1000 - 300) {
            const Shown &s = shown[next];
            ts.pes(150, (uint64_t)(s.at_s * 90000),
                   dvbgen::display_set(1, dvbgen::make_bitmap(s.w, s.h, s.seed), s.x, s.y, (int)next));
            next++;
        }
    }
    ASSERT_TRUE(dvbgen::write_file(dir + "/sub.ts", ts.out));

    const std::string cmd = "cd '" + dir +
                            "' && ffmpeg -nostdin -v error -f lavfi -i color=c=black:s=720x576:r=10:d=5,format=gbrp -i sub.ts "
                            "-filter_complex '[0:v][1:s]overlay=eof_action=pass:format=gbrp' -pix_fmt rgb24 -f rawvideo out.rgb "
                            "> ffmpeg.log 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << std::ifstream(dir + "/ffmpeg.log").rdbuf();
    std::ifstream f(dir + "/out.rgb", std::ios::binary);
    const Bytes rgb((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t frame = 720 * 576 * 3;
    ASSERT_GE(rgb.size(), frame * 10);

    /* the colour class of a canvas pixel: 0 black, 1 white, 2 red, 3 blue, -1 other */
    auto cls = [&](size_t fi, int x, int y) {
        const uint8_t *p = &rgb[fi * frame + ((size_t)y * 720 + x) * 3];
        if (p[0] < 40 && p[1] < 40 && p[2] < 40)
            return 0;
        if (p[0] > 200 && p[1] > 200 && p[2] > 200)
            return 1;
        if (p[0] > 180 && p[1] < 90 && p[2] < 90)
            return 2;
        if (p[2] > 180 && p[0] < 90 && p[1] < 120)
            return 3;
        return -1;
    };
    for (const Shown &s : shown) {
        const dvbgen::Bitmap bm = dvbgen::make_bitmap(s.w, s.h, s.seed);
        /* some frame shows exactly this bitmap at its place */
        bool found = false;
        for (size_t fi = 0; fi < rgb.size() / frame && !found; fi++) {
            int bad = 0;
            for (int y = 0; y < s.h && bad == 0; y++)
                for (int x = 0; x < s.w; x++)
                    if (cls(fi, s.x + x, s.y + y) != bm.at(x, y))
                        bad++;
            found = bad == 0;
        }
        EXPECT_TRUE(found) << "bitmap at " << s.x << "," << s.y << " not found; output in " << dir;
    }
    if (!HasFailure()) {
        const std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(rm.c_str()), 0);
    }
}

} // namespace
