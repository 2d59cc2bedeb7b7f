/* tvo-fbdump: a graphics plane of the simulated board as a PNG (through ffmpeg).
 *   tvo-fbdump <plane> <out.png>                  the frame on air now (TVO_ROOT names the board)
 *   tvo-fbdump --record <fbN.rec> <n|last> <out.png>  the n-th recorded frame (from 0)
 *   tvo-fbdump --list <fbN.rec>                   one line per recorded frame */
#include "tvo_fbdev.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static int usage()
{
    fprintf(stderr, "usage: tvo-fbdump <plane> <out.png>\n"
                    "       tvo-fbdump --record <fbN.rec> <n|last> <out.png>\n"
                    "       tvo-fbdump --list <fbN.rec>\n");
    return 2;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--list") != 0) {
        unsigned plane = (unsigned)strtoul(argv[1], nullptr, 10);
        tvo_fbdev_info info;
        if (tvo_fbdev_read_info(plane, &info) != 0) {
            fprintf(stderr, "tvo-fbdump: plane %u is not published on this board\n", plane);
            return 1;
        }
        std::vector<uint32_t> px((size_t)info.xres * info.yres);
        if (tvo_fbdev_read_frame(plane, &info, px.data(), px.size()) != 0) {
            fprintf(stderr, "tvo-fbdump: plane %u cannot be read\n", plane);
            return 1;
        }
        return tvo_fbdev_write_png(px.data(), info.xres, info.yres, argv[2]) == 0 ? 0 : 1;
    }
    bool list = argc == 3 && strcmp(argv[1], "--list") == 0;
    if (!list && !(argc == 5 && strcmp(argv[1], "--record") == 0))
        return usage();
    FILE *f = fopen(argv[2], "rb");
    if (!f) {
        perror(argv[2]);
        return 1;
    }
    bool last = !list && strcmp(argv[3], "last") == 0;
    long want = list || last ? -1 : strtol(argv[3], nullptr, 10);
    tvo_fbdev_frame fr{}, keep{};
    long n = 0;
    int rc;
    bool found = false;
    while ((rc = tvo_fbdev_record_next(f, &fr)) == 1) {
        if (list)
            printf("%ld pan=%u vsync=%llu mono_us=%llu yoffset=%u box=%u,%u,%ux%u enabled=%u\n", n, fr.hdr.pan,
                   (unsigned long long)fr.hdr.vsync, (unsigned long long)fr.hdr.mono_us, fr.hdr.yoffset,
                   fr.hdr.box_x, fr.hdr.box_y, fr.hdr.box_w, fr.hdr.box_h, fr.hdr.enabled);
        if (n == want || last) {
            std::swap(fr, keep);
            found = true;
            if (!last)
                break;
        }
        n++;
    }
    fclose(f);
    if (rc < 0)
        fprintf(stderr, "tvo-fbdump: broken record after frame %ld\n", n);
    int ret = list ? (rc < 0) : 1;
    if (!list && found)
        ret = tvo_fbdev_write_png(keep.pixels, keep.hdr.xres, keep.hdr.yres, argv[4]) == 0 ? 0 : 1;
    else if (!list)
        fprintf(stderr, "tvo-fbdump: no such frame\n");
    tvo_fbdev_frame_release(&fr);
    tvo_fbdev_frame_release(&keep);
    return ret;
}
