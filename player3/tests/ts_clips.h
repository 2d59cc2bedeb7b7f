/* Test clips for the TS parse chain (demultiplexer, TS parse, probes, seek):
 *
 *  - MakeClip: a transport stream made by ffmpeg (H.264 video by libx264 and up to three audio
 *    tracks) on fixed PIDs, cached in a folder by its settings;
 *  - FfprobePackets: what ffprobe finds in a file, packet by packet (PID, PTS, byte position,
 *    size): the expected values of tests, taken from an outside tool;
 *  - WriteTs: a small writer of our own for streams ffmpeg does not make (a field per PES, PES
 *    without PTS, PTS and DTS, scrambling marks, packets without a unit start, broken files).
 *
 * Failures of ffmpeg or ffprobe are GoogleTest failures naming the command and its output; the
 * functions then return an empty result. */
#ifndef TS_CLIPS_H
#define TS_CLIPS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsclip {

constexpr int kVideoPid = 480;
constexpr int kAudioPid0 = 481; /* audio track i is on PID kAudioPid0 + i */

enum class VideoMode {
    Progressive,        /* I and P frames only */
    ProgressiveBFrames, /* two B-frames between references: PES headers with PTS and DTS */
    Mbaff,              /* interlaced, frame pictures with field/frame macroblock pairs */
};

enum class Audio { Mp2, Aac, Ac3 };

struct ClipOptions {
    double seconds = 2;
    int fps = 25;
    bool ntsc_rate = false;     /* fps * 1000 / 1001 (59.94, 29.97) */
    double video_start_s = 0;   /* the test picture from this far into it, so clips can differ */
    int width = 320;
    int height = 240;
    VideoMode mode = VideoMode::Progressive;
    int video_kbps = 800;       /* constant bit rate (filler data keeps it up) */
    std::vector<Audio> audio;   /* tracks in PID order from kAudioPid0 */
    int audio_kbps = 0;         /* every track's bit rate; 0: 192 (AAC 128) */
    int muxrate_kbps = 0;       /* constant mux rate with null packets; 0: chosen from the rates */
    int tone_hz = 0;            /* every track a sine of this frequency; 0: noise */
    const char *preset = "ultrafast";

    /* A file name that tells the settings apart (the cache key). */
    std::string Name() const;
};

/* Makes the clip (or finds it already made) in `dir`; returns its path, "" on failure. Every
 * audio frame is a PES of its own (as the video frames are), and the mux rate is constant, so
 * that the file carries PCR packets, stuffing adaptation fields and null packets. */
std::string MakeClip(const std::string &dir, const ClipOptions &opts);

/* One PES packet as ffprobe reports it. */
struct Packet {
    int pid = 0;
    int64_t pts = -1;     /* 90 kHz, -1 without */
    uint32_t pts_ms = 0;  /* low 32 bits of the PTS / 90, as the player keeps it */
    int64_t pos = -1;     /* byte position of the PES packet's first TS packet */
    int size = 0;         /* elementary-stream bytes */
};

/* Every packet of every stream of `path`, in the order ffprobe gives them. */
std::vector<Packet> FfprobePackets(const std::string &path);
/* Only the packets of `pid`, ordered by position. */
std::vector<Packet> PacketsOf(const std::vector<Packet> &all, int pid);

/* One unit for WriteTs. */
struct Pes {
    int pid = kVideoPid;
    int stream_id = 0xE0;
    std::optional<int64_t> pts;  /* 90 kHz */
    std::optional<int64_t> dts;  /* written only with a PTS (PTS_DTS_flags '11') */
    int scrambling = 0;          /* PES_scrambling_control */
    std::vector<uint8_t> payload;
    std::optional<int64_t> pcr;  /* 27 MHz, in the adaptation field of the unit's first packet */
    /* false: no PES header and no payload-unit start, only continuation packets of the payload */
    bool unit_start = true;
};

/* Writes the units in order as 188-byte packets (continuity counters per PID, stuffing in the
 * adaptation field of each unit's last packet) and returns the byte position of each unit's
 * first packet. */
std::vector<int64_t> WriteTs(const std::string &path, const std::vector<Pes> &units);

/* The bytes of a file, and writing them back (for corrupting files in tests). */
std::vector<uint8_t> ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);

/* A folder under the build tree (TVO_BINARY_DIR) or /tmp for clips that tests share. */
std::string CacheDir(const std::string &name);

} // namespace tsclip

#endif
