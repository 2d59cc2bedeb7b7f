/* The 1080i clip of the demultiplexer and video benchmarks: made by ffmpeg on first use into the
 * build tree and kept there. */
#include "tsdemux_bench.h"

#include <cstdlib>
#include <filesystem>

#ifndef TSDEMUX_BENCH_CACHE
#define TSDEMUX_BENCH_CACHE "/tmp/tsdemux_bench_cache"
#endif

namespace tsdemux_bench {

const std::string &Clip()
{
    static const std::string path = [] {
        std::filesystem::create_directories(TSDEMUX_BENCH_CACHE);
        const std::string p = std::string(TSDEMUX_BENCH_CACHE) + "/1080i_40s_20M_mp2.ts";
        if (std::filesystem::exists(p))
            return p;
        const std::string tmp = p + ".part.ts";
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
            "-f lavfi -i sine=f=440:r=48000 -t 40 -map 0:v -map 1:a -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p -flags +ildct+ilme -x264-params interlaced=1:tff=1:nal-hrd=cbr "
            "-b:v 19M -minrate 19M -maxrate 19M -bufsize 19M -g 25 -c:a mp2 -b:a 192k "
            "-streamid 0:480 -streamid 1:481 -muxrate 20M -f mpegts '" + tmp + "'";
        if (system(cmd.c_str()) != 0)
            return std::string();
        std::filesystem::rename(tmp, p);
        return p;
    }();
    return path;
}

} // namespace tsdemux_bench
