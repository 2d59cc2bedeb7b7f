#include "ts_clips.h"

#include "tvo_shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <algorithm>

namespace tsclip {

namespace {

const char *CodecName(Audio a)
{
    switch (a) {
    case Audio::Mp2: return "mp2";
    case Audio::Aac: return "aac";
    case Audio::Ac3: return "ac3";
    }
    return "";
}

int DefaultKbps(Audio a) { return a == Audio::Aac ? 128 : 192; }

std::string Quote(const std::string &s) { return "'" + s + "'"; }

} // namespace

std::string ClipOptions::Name() const
{
    std::ostringstream n;
    static const char *modes[] = {"p", "pb", "mbaff"};
    n << "clip_" << seconds << "s_" << fps << "fps_" << width << "x" << height << "_" << modes[int(mode)] << "_"
      << video_kbps << "k_" << preset;
    if (ntsc_rate)
        n << "_ntsc";
    if (video_start_s > 0)
        n << "_from" << video_start_s;
    for (Audio a : audio)
        n << "_" << CodecName(a);
    if (audio_kbps)
        n << "_" << audio_kbps << "k";
    if (muxrate_kbps)
        n << "_mux" << muxrate_kbps;
    if (tone_hz)
        n << "_sine" << tone_hz;
    n << ".ts";
    return n.str();
}

std::string CacheDir(const std::string &name)
{
    const char *bin = getenv("TVO_BINARY_DIR");
    std::string dir = std::string(bin && *bin ? bin : "/tmp") + "/test_clips/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

std::string MakeClip(const std::string &dir, const ClipOptions &opts)
{
    const std::string path = dir + "/" + opts.Name();
    if (std::filesystem::exists(path))
        return path;
    const std::string tmp = path + ".part.ts";

    std::ostringstream c;
    c << "ffmpeg -nostdin -loglevel error -y";
    if (opts.video_start_s > 0)
        c << " -ss " << opts.video_start_s;
    c << " -f lavfi -i testsrc2=size=" << opts.width << "x" << opts.height << ":rate=" << opts.fps;
    if (opts.ntsc_rate)
        c << "000/1001";
    /* noise keeps every audio frame large enough to be a PES of its own */
    static const char *colours[] = {"white", "pink", "brown"};
    for (size_t i = 0; i < opts.audio.size(); i++) {
        if (opts.tone_hz)
            c << " -f lavfi -i sine=r=48000:f=" << opts.tone_hz;
        else
            c << " -f lavfi -i anoisesrc=r=48000:a=0.3:c=" << colours[i % 3];
    }
    c << " -t " << opts.seconds << " -map 0:v";
    for (size_t i = 0; i < opts.audio.size(); i++)
        c << " -map " << i + 1 << ":a";
    c << " -c:v libx264 -preset " << opts.preset << " -pix_fmt yuv420p -g " << opts.fps << " -b:v " << opts.video_kbps
      << "k -minrate " << opts.video_kbps << "k -maxrate " << opts.video_kbps << "k -bufsize " << opts.video_kbps
      << "k";
    int bf = opts.mode == VideoMode::ProgressiveBFrames ? 2 : 0;
    c << " -bf " << bf;
    if (opts.mode == VideoMode::Mbaff)
        c << " -flags +ildct+ilme -x264-params nal-hrd=cbr:interlaced=1:tff=1";
    else
        c << " -x264-params nal-hrd=cbr";
    auto AudioKbps = [&](Audio a) { return opts.audio_kbps ? opts.audio_kbps : DefaultKbps(a); };
    int audio_kbps = 0;
    for (size_t i = 0; i < opts.audio.size(); i++) {
        c << " -c:a:" << i << " " << CodecName(opts.audio[i]) << " -b:a:" << i << " " << AudioKbps(opts.audio[i])
          << "k";
        audio_kbps += AudioKbps(opts.audio[i]);
    }
    c << " -streamid 0:" << kVideoPid;
    for (size_t i = 0; i < opts.audio.size(); i++)
        c << " -streamid " << i + 1 << ":" << kAudioPid0 + int(i);
    int mux = opts.muxrate_kbps ? opts.muxrate_kbps : (opts.video_kbps * 13 / 10 + audio_kbps * 13 / 10 + 200);
    c << " -pes_payload_size 0 -muxrate " << mux << "k -f mpegts " << Quote(tmp);

    int status = 0;
    std::string out = tvo_test::shell_output(c.str(), &status, true);
    if (status != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << c.str() << "\n" << out;
        return "";
    }
    std::filesystem::rename(tmp, path);
    return path;
}

std::vector<Packet> FfprobePackets(const std::string &path)
{
    std::vector<Packet> packets;
    int status = 0;
    const std::string scmd = "ffprobe -v error -show_entries stream=index,id -of csv=p=0 " + Quote(path);
    std::string streams = tvo_test::shell_output(scmd, &status, true);
    if (status != 0) {
        ADD_FAILURE() << "ffprobe failed: " << scmd << "\n" << streams;
        return packets;
    }
    std::map<int, int> pid_of; /* stream index -> PID */
    std::istringstream ss(streams);
    for (std::string line; std::getline(ss, line);) {
        int index = 0;
        unsigned id = 0;
        if (sscanf(line.c_str(), "%d,0x%x", &index, &id) == 2)
            pid_of[index] = int(id);
    }
    const std::string pcmd =
        "ffprobe -v error -show_entries packet=stream_index,pts,pos,size -of compact " + Quote(path);
    std::string out = tvo_test::shell_output(pcmd, &status, true);
    if (status != 0) {
        ADD_FAILURE() << "ffprobe failed: " << pcmd << "\n" << out;
        return packets;
    }
    std::istringstream ps(out);
    for (std::string line; std::getline(ps, line);) {
        if (line.rfind("packet|", 0) != 0)
            continue;
        Packet p;
        std::istringstream fs(line);
        for (std::string f; std::getline(fs, f, '|');) {
            if (f.rfind("side_data", 0) == 0)
                break;
            auto eq = f.find('=');
            if (eq == std::string::npos)
                continue;
            std::string k = f.substr(0, eq), v = f.substr(eq + 1);
            if (k == "stream_index")
                p.pid = pid_of.count(std::stoi(v)) ? pid_of[std::stoi(v)] : -1;
            else if (k == "pts" && v != "N/A")
                p.pts = std::stoll(v);
            else if (k == "pos" && v != "N/A")
                p.pos = std::stoll(v);
            else if (k == "size")
                p.size = std::stoi(v);
        }
        p.pts_ms = p.pts >= 0 ? uint32_t(uint64_t(p.pts)) / 90u : 0;
        packets.push_back(p);
    }
    return packets;
}

std::vector<Packet> PacketsOf(const std::vector<Packet> &all, int pid)
{
    std::vector<Packet> r;
    for (const auto &p : all)
        if (p.pid == pid)
            r.push_back(p);
    std::stable_sort(r.begin(), r.end(), [](const Packet &a, const Packet &b) { return a.pos < b.pos; });
    return r;
}

namespace {

void PutTimestamp(std::vector<uint8_t> &h, int prefix, int64_t ts)
{
    uint64_t t = uint64_t(ts) & ((uint64_t(1) << 33) - 1);
    h.push_back(uint8_t(prefix << 4 | ((t >> 30) & 7) << 1 | 1));
    h.push_back(uint8_t(t >> 22));
    h.push_back(uint8_t(((t >> 15) & 0x7F) << 1 | 1));
    h.push_back(uint8_t(t >> 7));
    h.push_back(uint8_t((t & 0x7F) << 1 | 1));
}

/* One packet: `n` payload bytes (n <= 184, less 8 with a PCR), the rest adaptation field. */
void PutPacket(std::vector<uint8_t> &out, int pid, bool pusi, int cc, const int64_t *pcr,
               const uint8_t *data, int n)
{
    const size_t at = out.size();
    out.push_back(0x47);
    out.push_back(uint8_t((pusi ? 0x40 : 0) | ((pid >> 8) & 0x1F)));
    out.push_back(uint8_t(pid));
    const bool af = pcr || n < 184;
    out.push_back(uint8_t((af ? 0x30 : 0x10) | (cc & 0xF)));
    if (af) {
        const int len = 183 - n;
        out.push_back(uint8_t(len));
        if (len > 0) {
            out.push_back(pcr ? 0x10 : 0x00);
            int used = 1;
            if (pcr) {
                uint64_t base = uint64_t(*pcr / 300) & ((uint64_t(1) << 33) - 1);
                int ext = int(*pcr % 300);
                out.push_back(uint8_t(base >> 25));
                out.push_back(uint8_t(base >> 17));
                out.push_back(uint8_t(base >> 9));
                out.push_back(uint8_t(base >> 1));
                out.push_back(uint8_t((base & 1) << 7 | 0x7E | ((ext >> 8) & 1)));
                out.push_back(uint8_t(ext));
                used += 6;
            }
            for (; used < len; used++)
                out.push_back(0xFF);
        }
    }
    out.insert(out.end(), data, data + n);
    if (out.size() - at != 188)
        ADD_FAILURE() << "TS writer made a packet of " << out.size() - at << " bytes";
}

} // namespace

std::vector<int64_t> WriteTs(const std::string &path, const std::vector<Pes> &units)
{
    std::vector<uint8_t> out;
    std::vector<int64_t> positions;
    std::map<int, int> cc;
    for (const Pes &u : units) {
        positions.push_back(int64_t(out.size()));
        std::vector<uint8_t> bytes;
        if (u.unit_start) {
            std::vector<uint8_t> opt;
            int flags = 0;
            if (u.pts && u.dts) {
                flags = 0xC0;
                PutTimestamp(opt, 3, *u.pts);
                PutTimestamp(opt, 1, *u.dts);
            } else if (u.pts) {
                flags = 0x80;
                PutTimestamp(opt, 2, *u.pts);
            }
            size_t pes_len = 3 + opt.size() + u.payload.size();
            if (pes_len > 0xFFFF)
                pes_len = 0;
            bytes = {0, 0, 1, uint8_t(u.stream_id), uint8_t(pes_len >> 8), uint8_t(pes_len),
                     uint8_t(0x80 | (u.scrambling & 3) << 4), uint8_t(flags), uint8_t(opt.size())};
            bytes.insert(bytes.end(), opt.begin(), opt.end());
        }
        bytes.insert(bytes.end(), u.payload.begin(), u.payload.end());
        size_t off = 0;
        bool first = true;
        do {
            const int64_t *pcr = first && u.pcr ? &*u.pcr : nullptr;
            int room = pcr ? 176 : 184;
            int n = int(std::min<size_t>(size_t(room), bytes.size() - off));
            PutPacket(out, u.pid, first && u.unit_start, cc[u.pid]++, pcr, bytes.data() + off, n);
            off += size_t(n);
            first = false;
        } while (off < bytes.size());
    }
    WriteFile(path, out);
    return positions;
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!f)
        ADD_FAILURE() << "cannot write " << path;
}

} // namespace tsclip
