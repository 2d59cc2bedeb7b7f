/* End to end: the ad playout daemon `spotd` on the simulated board, driven by an outside
 * scheduler (tvo-spotd-sched) through its policy manager, checked on what went to air.
 *
 * The board: the numbered programme on the HD-SDI input with steady tones on the sound card
 * (440 Hz left, 660 Hz right), the live loop on; ads, rescue clips and DTMF tone files made by
 * ffmpeg and sox. Every clip shows its number large and carries a bar code of its id and frame
 * number under the top lines (two rows: the bits and their complement, 40-pixel blocks that
 * survive the coding), and a tone of its own frequency. The schedule: two ads on time, a DTMF
 * sequence on the second, an ad 3.5 s late with do_seek=1, an ad that does not exist, an ad
 * after the hole and a live window inside that ad.
 *
 * Read from the recordings (air.yuv with its vsync times, air.wav with its period times, the
 * capture log): each ad airs whole, frame after frame, right after the one before; the late ad
 * from the frame at its lateness, the seek having found the I-frame before it; rescue clips fill
 * the hole from their first frames until the next ad's time; each clip's tone airs with its
 * pictures; the DTMF sequence (tone, 50 ms of silence, tone) replaces the ad's sound on the DTMF
 * track's channels at the ad's start plus its offset; the live programme airs, with its sound,
 * inside the window, at the loop's delay; and around each switch the sound fades from full
 * level to nothing over 24000 frames and back over the next 24000. Timings that nothing fixes
 * (how long the daemon takes to put the first ad on air, what airs between a stopped clip and
 * the next) are printed.
 *
 * The analysis is checked on its own, without the program, on clips and a recording made by
 * ffmpeg and sox (SpotdE2eAnalysis). */
#ifndef SPOTD_BIN
#define SPOTD_BIN "" /* not built in this tree: the program's run is skipped */
#endif
#define SPLICER_BIN SPOTD_BIN /* the board helper starts the program named so */
#include "e2e_island.h"

#include <complex>
#include <regex>
#include <set>

using namespace e2e;

namespace {

const Mode kMode{"576i", 720, 576, 40.0};
constexpr int kFps = 25;
constexpr int kDelayFrames = 25; /* the loop's delay: one second (the sound needs more than 0.9 s) */
constexpr const char *kPolicyQueue = "/com.telvo.rova.spotd.policy_mgr";
constexpr int kFadeHalf = 24000;   /* frames of each half of the switch fade: 500 ms at 48 kHz */
constexpr int kRead = 1536;        /* the playback's read: switches and effects land within one */
constexpr int kWin = 2400;         /* 50 ms: a whole number of periods of every tone below */
constexpr double kLiveHz[2] = {440, 660};
constexpr double kClipAmp = 32767.0 / 8 * M_SQRT1_2; /* ffmpeg's sine source, mono to stereo at -3 dB */
constexpr int kDtmfTone = 4800, kDtmfGap = 2400; /* 100 ms tones, 50 ms apart */

/* ------------------------------------------------------------------------------ the clips */

/* The bar code: 5 bits of clip id, 9 bits of frame number, most significant first. */
constexpr int kIdBits = 5, kFrameBits = 9, kBits = kIdBits + kFrameBits;
constexpr int kBarX = 40, kBarSize = 40, kBarY1 = 64, kBarY2 = kBarY1 + kBarSize;

struct Clip {
    Clip(const char *n, int i, double s, int h, const char *c) : name(n), id(i), seconds(s), hz(h), colour(c) {}
    std::string name; /* drawn on the pictures */
    int id;
    double seconds;
    int hz;
    const char *colour;
    /* from ffprobe */
    uint32_t first_pts_ms = 0;
    std::vector<int64_t> key_pos; /* byte position of each key frame's packet, in order */
    std::vector<int> key_frame;   /* its frame number */
    std::vector<int64_t> video_pos; /* every picture's packet position, in decode order */
    int audio_packets = 0;
    int Frames() const { return (int)std::lround(seconds * kFps); }
};

std::string ffmpeg_clip_command(const Clip &c, const std::string &path)
{
    std::ostringstream f;
    f << "drawbox=x=20:y=50:w=" << kBarX + kBits * kBarSize << ":h=" << 2 * kBarSize + 30
      << ":color=black:t=fill";
    for (int i = 0; i < kBits; i++) {
        const int x = kBarX + i * kBarSize;
        auto box = [&](int y, const std::string &enable) {
            f << ",drawbox=x=" << x << ":y=" << y << ":w=" << kBarSize << ":h=" << kBarSize << ":color=white:t=fill";
            if (!enable.empty())
                f << ":enable='" << enable << "'";
        };
        if (i < kIdBits) {
            const bool one = (c.id >> (kIdBits - 1 - i)) & 1;
            box(one ? kBarY1 : kBarY2, "");
        } else {
            const int k = kBits - 1 - i;
            box(kBarY1, "eq(mod(floor(n/" + std::to_string(1 << k) + ")\\,2)\\,1)");
            box(kBarY2, "eq(mod(floor(n/" + std::to_string(1 << k) + ")\\,2)\\,0)");
        }
    }
    const std::string font = "fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    f << ",drawtext=" << font << ":text='" << c.name << "':fontsize=160:fontcolor=white:x=(w-tw)/2:y=200"
      << ",drawtext=" << font << ":text='%{frame_num}':start_number=0:fontsize=80:fontcolor=yellow:x=(w-tw)/2:y=420";
    const int kbps = 800;
    std::ostringstream c_;
    c_ << "ffmpeg -nostdin -v error -y -f lavfi -i color=c=" << c.colour << ":s=" << kMode.width << "x" << kMode.height
       << ":r=" << kFps << " -f lavfi -i sine=r=48000:f=" << c.hz << " -t " << c.seconds
       << " -map 0:v -map 1:a -vf \"" << f.str() << "\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g " << kFps
       << " -bf 0 -b:v " << kbps << "k -minrate " << kbps << "k -maxrate " << kbps << "k -bufsize " << kbps
       << "k -x264-params nal-hrd=cbr -c:a mp2 -b:a 192k -ac 2 -streamid 0:480 -streamid 1:481 -pes_payload_size 0 -muxrate "
       << kbps * 13 / 10 + 192 * 13 / 10 + 200 << "k -f mpegts '" << path << "'";
    return c_.str();
}

/* Makes the clips in parallel, then reads each back with ffprobe. */
bool make_clips(std::vector<Clip> &clips, const std::vector<std::string> &paths)
{
    std::string cmd;
    for (size_t i = 0; i < clips.size(); i++)
        cmd += "( " + ffmpeg_clip_command(clips[i], paths[i]) + " ) & ";
    cmd += "wait";
    int st = -1;
    std::string log = sh(cmd, &st);
    for (size_t i = 0; i < clips.size(); i++) {
        Clip &c = clips[i];
        std::string out = sh("ffprobe -v error -show_entries packet=stream_index,pts,pos,flags -of compact=p=0 '" +
                                 paths[i] + "'",
                             &st);
        if (st != 0) {
            ADD_FAILURE() << "ffprobe " << paths[i] << ": " << out << "\n" << log;
            return false;
        }
        std::istringstream in(out);
        int64_t first = INT64_MAX;
        int frame = 0;
        for (std::string line; std::getline(in, line);) {
            auto field = [&](const char *k) -> std::string {
                const size_t p = line.find(std::string(k) + "=");
                if (p == std::string::npos)
                    return "";
                const size_t e = line.find('|', p);
                return line.substr(p + strlen(k) + 1, e == std::string::npos ? std::string::npos : e - p - strlen(k) - 1);
            };
            if (field("stream_index") == "0") {
                const int64_t pts = atoll(field("pts").c_str());
                first = std::min(first, pts);
                c.video_pos.push_back(atoll(field("pos").c_str()));
                if (field("flags").find('K') != std::string::npos) {
                    c.key_pos.push_back(c.video_pos.back());
                    c.key_frame.push_back(frame);
                }
                frame++;
            } else {
                c.audio_packets++;
            }
        }
        c.first_pts_ms = (uint32_t)((uint64_t)first / 90);
        if (frame != c.Frames() || c.audio_packets == 0 || c.key_frame.empty() || c.key_frame[0] != 0) {
            ADD_FAILURE() << paths[i] << ": " << frame << " pictures (want " << c.Frames() << "), "
                          << c.audio_packets << " audio packets, key frames " << ::testing::PrintToString(c.key_frame)
                          << "\n" << log;
            return false;
        }
    }
    return true;
}

/* The DTMF tone files: sox's two sines, mixed to one 16-bit channel at 48 kHz, 100 ms. They
 * start a quarter period in, so that no tone begins with a silent sample and the silence
 * between two tones is the gap alone. */
bool make_tones(const std::string &dir)
{
    static const struct {
        const char *file;
        int low, high;
    } kTones[] = {{"1", 697, 1209}, {"2", 697, 1336}, {"3", 697, 1477}, {"A", 697, 1633}, {"4", 770, 1209},
                  {"5", 770, 1336}, {"6", 770, 1477}, {"B", 770, 1633}, {"7", 852, 1209}, {"8", 852, 1336},
                  {"9", 852, 1477}, {"C", 852, 1633}, {"star", 941, 1209}, {"0", 941, 1336}, {"hash", 941, 1477},
                  {"D", 941, 1633}};
    std::string cmd = "mkdir -p '" + dir + "'";
    for (const auto &t : kTones)
        cmd += " && sox -D -n -r 48000 -b 16 -c 2 '" + dir + "/tmp.wav' synth 0.1 sine " + std::to_string(t.low) +
               " 0 25 sine " + std::to_string(t.high) + " 0 25 vol 0.4 && sox -D '" + dir + "/tmp.wav' -c 1 '" + dir + "/" +
               t.file + ".wav' remix 1,2";
    cmd += " && rm '" + dir + "/tmp.wav'";
    int st = -1;
    std::string out = sh(cmd, &st);
    EXPECT_EQ(st, 0) << out;
    return st == 0;
}

/* ------------------------------------------------------------------------ the pictures */

/* One vsync of air.yuv: the programme frame it shows, or the clip and frame of its bar code. */
struct Vsync {
    uint64_t ms;
    bool repeat;
    long prog = -1; /* programme frame number, -1 none */
    int id = 0;     /* clip id, 0 none */
    int frame = -1;
};

/* The bar code of a YUYV picture's top lines (luma at even bytes); false when unreadable. */
bool read_bar(const uint8_t *pic, int width, int *id, int *frame)
{
    auto mean = [&](int x0, int y0) {
        int s = 0;
        for (int y = y0 + 10; y < y0 + 30; y++)
            for (int x = x0 + 10; x < x0 + 30; x++)
                s += pic[((size_t)y * (size_t)width + (size_t)x) * 2];
        return s / 400;
    };
    unsigned v = 0;
    for (int i = 0; i < kBits; i++) {
        const int x = kBarX + i * kBarSize, a = mean(x, kBarY1), b = mean(x, kBarY2);
        if (a > 160 && b < 90)
            v = v << 1 | 1;
        else if (a < 90 && b > 160)
            v <<= 1;
        else
            return false;
    }
    *id = (int)(v >> kFrameBits);
    *frame = (int)(v & ((1u << kFrameBits) - 1));
    return *id != 0;
}

/* Every vsync of a recording (raw YUYV at the mode's size) with its times file; times_path ""
 * reads a file of pictures without times. */
std::vector<Vsync> read_air(const std::string &record, const std::string &times_path, int width, int height)
{
    std::vector<Vsync> out;
    const size_t frame = (size_t)width * (size_t)height * 2;
    const size_t head = (size_t)width * 2 * (size_t)(kBarY2 + kBarSize + 4);
    std::vector<uint8_t> buf(head);
    FILE *f = fopen(record.c_str(), "rb");
    if (!f)
        return out;
    std::ifstream t(times_path);
    for (size_t i = 0;; i++) {
        Vsync v{0, false};
        if (!times_path.empty()) {
            unsigned long long ms;
            unsigned seq;
            int rep;
            if (!(t >> ms >> seq >> rep))
                break;
            v.ms = ms;
            v.repeat = rep != 0;
        }
        if (fseeko(f, (off_t)(i * frame), SEEK_SET) != 0 || fread(buf.data(), 1, head, f) != head)
            break;
        uint32_t n;
        if (tvo_frame_stamp_read(buf.data(), head, width, 0, &n))
            v.prog = n;
        else
            read_bar(buf.data(), width, &v.id, &v.frame);
        out.push_back(v);
    }
    fclose(f);
    return out;
}

/* Vsyncs in a row that show one thing: one play of a clip (its id), the programme (kProg) or
 * else (0). */
constexpr int kProg = 1000;
struct AirRun {
    int kind;
    size_t first, last; /* vsync indexes */
    std::vector<int> frames; /* clip frames, or programme numbers */
};

std::vector<AirRun> runs_of(const std::vector<Vsync> &air)
{
    std::vector<AirRun> runs;
    for (size_t i = 0; i < air.size(); i++) {
        const int kind = air[i].prog >= 0 ? kProg : air[i].id;
        /* a clip that starts again (a rescue clip chosen twice in a row) is a run of its own */
        const bool again = !runs.empty() && kind != kProg && kind != 0 && air[i].frame < runs.back().frames.back();
        if (runs.empty() || runs.back().kind != kind || again)
            runs.push_back(AirRun{kind, i, i, {}});
        runs.back().last = i;
        runs.back().frames.push_back(air[i].prog >= 0 ? (int)air[i].prog : air[i].frame);
    }
    return runs;
}

std::string describe(const std::vector<Vsync> &air, const AirRun &r)
{
    std::ostringstream o;
    o << "vsyncs " << r.first << "-" << r.last << " (" << air[r.first].ms << "-" << air[r.last].ms << " ms): ";
    if (r.kind == kProg)
        o << "programme " << r.frames.front() << "-" << r.frames.back();
    else if (r.kind == 0)
        o << "no clip, no programme";
    else
        o << "clip " << r.kind << " frames " << r.frames.front() << "-" << r.frames.back();
    return o.str();
}

/* "" when the run shows frames first, first+1, ... each on one vsync; else what differs. */
std::string run_faults(const AirRun &r, int first, int count)
{
    std::ostringstream o;
    if (r.frames.front() != first)
        o << "starts at frame " << r.frames.front() << ", not " << first << "; ";
    int bad = 0;
    for (size_t k = 1; k < r.frames.size(); k++)
        if (r.frames[k] != r.frames[k - 1] + 1 && bad++ < 5)
            o << "vsync " << r.first + k << " shows frame " << r.frames[k] << " after " << r.frames[k - 1] << "; ";
    if (count >= 0 && (int)r.frames.size() != count)
        o << r.frames.size() << " vsyncs, not " << count << "; ";
    return o.str();
}

/* --------------------------------------------------------------------------- the sound */

struct Pcm {
    std::vector<int16_t> s; /* interleaved stereo */
    int64_t frames() const { return (int64_t)s.size() / 2; }
    double at(int ch, int64_t f) const { return s[(size_t)f * 2 + (size_t)ch]; }
};

/* A stereo recording as ffmpeg decodes it. */
Pcm load_pcm(const std::string &wav, const std::string &raw)
{
    int st = -1;
    std::string log = sh("ffmpeg -v error -y -i '" + wav + "' -ac 2 -f s16le -acodec pcm_s16le '" + raw + "'", &st);
    EXPECT_EQ(st, 0) << log;
    std::string d = read_file(raw);
    Pcm p;
    p.s.assign((const int16_t *)d.data(), (const int16_t *)d.data() + d.size() / 2);
    return p;
}

/* Amplitude of the hz component of channel ch over [from, from + n): exact for a steady tone
 * with a whole number of periods in the window, the mean amplitude for a linear ramp. */
double amp(const Pcm &p, int ch, int64_t from, int n, double hz)
{
    if (from < 0 || from + n > p.frames())
        return -1;
    std::complex<double> acc = 0;
    const double w = 2 * M_PI * hz / kRate;
    for (int i = 0; i < n; i++)
        acc += p.at(ch, from + i) * std::polar(1.0, -w * i);
    return 2 * std::abs(acc) / n;
}

/* Frame of a recording played at monotonic time ms, from its .times lines. */
int64_t frame_at(const Clock &clock, double ms)
{
    for (size_t i = 0; i + 1 < clock.lines.size(); i++)
        if ((double)clock.lines[i + 1].second > ms)
            return clock.lines[i].first + (int64_t)((ms - (double)clock.lines[i].second) * kRate / 1000.0);
    return -1;
}

/* Where a tone of hz starts near `guess` (within `span` frames either side): the first 10 ms
 * window, in 1 ms steps, whose amplitude reaches half of `level` on both channels; -1 when none. */
int64_t onset(const Pcm &p, int64_t guess, int64_t span, double hz, double level)
{
    for (int64_t f = std::max<int64_t>(0, guess - span); f <= guess + span && f + 480 <= p.frames(); f += 48)
        if (amp(p, 0, f, 480, hz) > level / 2 && amp(p, 1, f, 480, hz) > level / 2)
            return f + 240;
    return -1;
}

/* The fade at a switch from sound a to sound b (a tone per channel each, at a nominal level).
 * Every 50 ms window (in 10 ms steps) within 1.5 s of the switch gives the scale of the output:
 * its amplitude (from its power) against the level of the sound that leads in it, a, b or any
 * other sound given. A switch fade takes that scale from
 * 1 down to 0 over kFadeHalf frames and back up over the next kFadeHalf, the sounds switching at
 * the bottom. */
struct Sound {
    const double *hz;
    double level;
};

struct Fade {
    bool measured = false;
    double centre_down = NAN, centre_up = NAN; /* where the falling and the rising ramp meet zero, by fit */
    double worst = INFINITY;                     /* largest distance of a window's scale from the fade */
    double worst_at = NAN;                       /* that window's centre */
    int64_t sound_switch = -1;                   /* where b (or another sound) first leads a, to 1 ms */
    std::string why;
};

constexpr int64_t kSteady = kRate * 3 / 2;

Fade fit_fade(const Pcm &p, int64_t guess, const Sound &a, const Sound &b, const std::vector<Sound> &others = {})
{
    Fade r;
    struct W {
        double mid, scale;
    };
    std::vector<W> w;
    for (int64_t k = std::max<int64_t>(0, guess - kSteady); k + kWin < std::min(guess + kSteady, p.frames());
         k += kWin / 5) {
        double sa = 0, sb = 0, scale = 0;
        for (int ch = 0; ch < 2; ch++) {
            const double ra = amp(p, ch, k, kWin, a.hz[ch]) / a.level, rb = amp(p, ch, k, kWin, b.hz[ch]) / b.level;
            sa += ra / 2;
            sb += rb / 2;
            /* the level of the sound that leads in the window; its scale from the window's power,
             * so that two sounds of one level in a row count as one */
            double lead = ra > rb ? a.level : b.level, most = std::max(ra, rb);
            for (const Sound &o : others) {
                const double ro = amp(p, ch, k, kWin, o.hz[ch]) / o.level;
                if (ro > most)
                    most = ro, lead = o.level;
            }
            double power = 0;
            for (int i = 0; i < kWin; i++)
                power += p.at(ch, k + i) * p.at(ch, k + i);
            scale += std::sqrt(2 * power / kWin) / lead / 2;
        }
        if (r.sound_switch < 0 && sb > sa)
            r.sound_switch = k + kWin / 2;
        w.push_back(W{(double)k + kWin / 2.0, scale});
    }
    if (w.empty()) {
        r.why = "the switch is not inside the recording";
        return r;
    }
    size_t m = 0;
    for (size_t i = 0; i < w.size(); i++)
        if (w[i].scale < w[m].scale)
            m = i;
    /* each window on a ramp tells where that ramp meets zero: the median of them */
    auto median = [](std::vector<double> v) {
        if (v.empty())
            return (double)NAN;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> down, up;
    for (size_t i = 0; i < w.size(); i++)
        if (w[i].scale > 0.1 && w[i].scale < 0.9)
            (i < m ? down : up).push_back(i < m ? w[i].mid + kFadeHalf * w[i].scale : w[i].mid - kFadeHalf * w[i].scale);
    r.centre_down = median(down);
    r.centre_up = median(up);
    if (std::isnan(r.centre_down) || std::isnan(r.centre_up) || w[m].scale > 0.1) {
        r.why = "no fade: the scale goes no lower than " + std::to_string(w[m].scale) + " at frame " +
                std::to_string((int64_t)w[m].mid);
        return r;
    }
    /* the switch of sounds, to the millisecond: around the first 50 ms window in which b led,
     * the first 10 ms window, in 1 ms steps, in which a sound other than a leads (the output
     * holds no noise: the smallest parts still compare) */
    const int64_t coarse = r.sound_switch;
    for (int64_t f = std::max<int64_t>(0, coarse - kWin); coarse >= 0 && f + 480 < std::min(coarse + kWin, p.frames());
         f += 48) {
        const double ra = amp(p, 0, f, 480, a.hz[0]) / a.level;
        double other = amp(p, 0, f, 480, b.hz[0]) / b.level;
        for (const Sound &o : others)
            if (o.hz[0] != a.hz[0])
                other = std::max(other, amp(p, 0, f, 480, o.hz[0]) / o.level);
        if (other > ra) {
            r.sound_switch = f + 240;
            break;
        }
    }
    /* every window wholly on a ramp, against the fade through both centres, and those of the
     * quarter second on either side at full level */
    r.worst = 0;
    const double quarter = kRate / 4.0;
    for (const W &x : w) {
        double want;
        if ((x.mid < r.centre_down - kFadeHalf - kWin / 2.0 && x.mid > r.centre_down - kFadeHalf - quarter) ||
            (x.mid > r.centre_up + kFadeHalf + kWin / 2.0 && x.mid < r.centre_up + kFadeHalf + quarter))
            want = 1;
        else if (x.mid > r.centre_down - kFadeHalf + kWin / 2.0 && x.mid < r.centre_down - kWin / 2.0)
            want = (r.centre_down - x.mid) / kFadeHalf;
        else if (x.mid > r.centre_up + kWin / 2.0 && x.mid < r.centre_up + kFadeHalf - kWin / 2.0)
            want = (x.mid - r.centre_up) / kFadeHalf;
        else
            continue;
        /* a window holding the switch of sounds (up to one read off the bottom) mixes two
         * levels: its scale tells nothing */
        if (r.sound_switch >= 0 && std::fabs(x.mid - (double)r.sound_switch) < kWin / 2.0)
            continue;
        if (std::fabs(x.scale - want) > r.worst)
            r.worst = std::fabs(x.scale - want), r.worst_at = x.mid;
    }
    r.measured = true;
    return r;
}

/* The sound playing around a frame: the candidate tones (per channel) strongest on both. */
const double *sound_at(const Pcm &p, int64_t at, const std::vector<const double *> &candidates)
{
    const double *best = candidates.front();
    double most = -1;
    for (const double *c : candidates) {
        const double a = std::min(amp(p, 0, at, kWin, c[0]), amp(p, 1, at, kWin, c[1]));
        if (a > most)
            most = a, best = c;
    }
    return best;
}

/* The DTMF sequence "1#": 100 ms of 697+1209 Hz, 50 ms of silence, 100 ms of 941+1477 Hz, on
 * both channels, in place of what they carried. Found by its first tone, then placed to the
 * frame by the silence after it (the tone files start off zero, so the run of zeros is the gap). */
struct Dtmf {
    int64_t start = -1; /* first frame of the first tone */
    int64_t gap = 0;    /* frames of silence between the tones */
    std::string faults;
};

Dtmf find_dtmf(const Pcm &p, int64_t from, int64_t to, double replaced_hz)
{
    Dtmf d;
    from = std::max<int64_t>(from, 0);
    to = std::min(to, p.frames() - 960);
    int64_t tone = -1;
    for (int64_t f = from; f < to && tone < 0; f += 240)
        if (amp(p, 0, f, 960, 697) > 2000 && amp(p, 0, f, 960, 1209) > 2000)
            tone = f;
    if (tone < 0) {
        d.faults = "no DTMF tone '1' found";
        return d;
    }
    int64_t run = 0;
    for (int64_t f = tone; f < std::min(tone + kDtmfTone + kDtmfGap + 960, p.frames()); f++) {
        if (p.at(0, f) == 0 && p.at(1, f) == 0) {
            run++;
            continue;
        }
        if (run >= kDtmfGap / 2) {
            d.gap = run;
            d.start = f - run - kDtmfTone;
            break;
        }
        run = 0;
    }
    if (d.start < 0) {
        d.start = tone;
        d.faults = "no silence after the tone '1' found near frame " + std::to_string(tone);
        return d;
    }
    std::ostringstream o;
    if (d.gap != kDtmfGap)
        o << "the gap is " << d.gap << " frames, not " << kDtmfGap << "; ";
    const int64_t second = d.start + kDtmfTone + d.gap;
    for (int ch = 0; ch < 2; ch++) {
        auto level = [&](int64_t f, double hz) { return amp(p, ch, f, kDtmfTone - 480, hz); };
        const double a1 = level(d.start + 240, 697), b1 = level(d.start + 240, 1209);
        const double a2 = level(second + 240, 941), b2 = level(second + 240, 1477);
        const double r1 = level(d.start + 240, replaced_hz), r2 = level(second + 240, replaced_hz);
        if (a1 < 2000 || b1 < 2000)
            o << "channel " << ch << ": no '1' (697 Hz " << a1 << ", 1209 Hz " << b1 << "); ";
        if (a2 < 2000 || b2 < 2000)
            o << "channel " << ch << ": no '#' (941 Hz " << a2 << ", 1477 Hz " << b2 << "); ";
        if (r1 > 100 || r2 > 100)
            o << "channel " << ch << ": the replaced sound (" << replaced_hz << " Hz) is still there (" << r1 << ", "
              << r2 << "); ";
        /* the sound around the sequence is the one it replaced */
        const double before = amp(p, ch, d.start - 480 - kWin, kWin, replaced_hz);
        const double after = amp(p, ch, second + kDtmfTone + 480, kWin, replaced_hz);
        if (before < 1000 || after < 1000)
            o << "channel " << ch << ": the " << replaced_hz << " Hz sound is not there before (" << before
              << ") and after (" << after << ") the sequence; ";
    }
    d.faults = o.str();
    return d;
}

/* Lines of the program's log that match `re`, its first group as a number, in order. */
std::vector<long long> log_numbers(const std::string &log, const std::string &re)
{
    std::vector<long long> v;
    std::regex r(re);
    for (std::sregex_iterator it(log.begin(), log.end(), r), end; it != end; ++it)
        v.push_back(atoll((*it)[1].str().c_str()));
    return v;
}

std::string tmp_dir()
{
    char t[] = "/dev/shm/tvo_spotd_e2e_XXXXXX";
    return mkdtemp(t) ? t : "";
}

} // namespace

/* ------------------------------------------------------------------- the analysis alone */

/* The bar code read from ffmpeg's decode of a clip, in the recording's pixel format: every
 * picture reads as its clip and frame. */
TEST(SpotdE2eAnalysis, ReadsEveryPictureOfAClipByItsBarCode)
{
    const std::string dir = tmp_dir();
    ASSERT_FALSE(dir.empty());
    std::vector<Clip> clips{{"AD 3", 3, 1.5, 2200, "0x204080"}};
    ASSERT_TRUE(make_clips(clips, {dir + "/ad3.ts"}));
    int st = -1;
    std::string log = sh("ffmpeg -v error -y -i '" + dir + "/ad3.ts' -f rawvideo -pix_fmt yuyv422 '" + dir + "/ad3.yuv'",
                         &st);
    ASSERT_EQ(st, 0) << log;
    std::vector<Vsync> pics = read_air(dir + "/ad3.yuv", "", kMode.width, kMode.height);
    ASSERT_EQ(pics.size(), (size_t)clips[0].Frames());
    for (size_t k = 0; k < pics.size(); k++) {
        EXPECT_EQ(pics[k].id, 3) << "picture " << k;
        EXPECT_EQ(pics[k].frame, (int)k) << "picture " << k;
        EXPECT_EQ(pics[k].prog, -1) << "picture " << k;
    }
    /* the audio track is the clip's tone */
    Pcm pcm = load_pcm(dir + "/ad3.ts", dir + "/ad3.raw");
    EXPECT_NEAR(amp(pcm, 0, kRate / 2, kWin, 2200), kClipAmp, kClipAmp * 0.1);
    (void)system(("rm -rf '" + dir + "'").c_str());
}

/* A recording made by sox: a tone, the DTMF sequence from the board's tone files, the tone
 * again for 2 s, fading out linearly over its last 0.5 s, the programme's tones fading in over 0.5 s; and one
 * cut from the tone to the programme's tones without a fade. The analysis finds the sequence to the frame and the fade's centre, and
 * tells the cut from a fade. */
TEST(SpotdE2eAnalysis, FindsTheDtmfSequenceAndTheFadeInASoxRecording)
{
    const std::string d = tmp_dir();
    ASSERT_FALSE(d.empty());
    ASSERT_TRUE(make_tones(d + "/tones"));
    const std::string s = "sox -D -n -r 48000 -b 16 -c 2 ";
    int st = -1;
    std::string log = sh(s + d + "/a.wav synth 1 sine 1800 vol 0.125 && " + s + d + "/gap.wav trim 0 2400s && " +
                             "sox -D " + d + "/tones/1.wav -c 2 " + d + "/t1.wav && sox -D " + d + "/tones/hash.wav -c 2 " + d +
                             "/t2.wav && " + s + d + "/f.wav synth 1 sine 1800 vol 0.125 fade t 0 1 0.5 && " + s + d +
                             "/g.wav synth 2 sine 440 sine 660 vol 0.5 fade t 0.5 && " + s + d +
                             "/h.wav synth 2 sine 440 sine 660 vol 0.5 && sox -D " + d + "/a.wav " + d + "/t1.wav " + d +
                             "/gap.wav " + d + "/t2.wav " + d + "/a.wav " + d + "/f.wav " + d + "/g.wav " + d + "/rec.wav && sox -D " + d +
                             "/a.wav " + d + "/a.wav " + d + "/h.wav " + d + "/cut.wav",
                         &st);
    ASSERT_EQ(st, 0) << log;
    Pcm rec = load_pcm(d + "/rec.wav", d + "/rec.raw");
    ASSERT_EQ(rec.frames(), 48000 + 4800 + 2400 + 4800 + 48000 + 48000 + 96000);

    Dtmf dt = find_dtmf(rec, 0, rec.frames(), 1800);
    EXPECT_EQ(dt.start, 48000);
    EXPECT_EQ(dt.gap, kDtmfGap);
    EXPECT_EQ(dt.faults, "");

    const double a[2] = {1800, 1800};
    const Sound tone{a, 32767 * 0.125}, prog{kLiveHz, 32767 * 0.5};
    const int64_t centre = 48000 + 12000 + 48000 + 48000;
    Fade f = fit_fade(rec, centre + 900, tone, prog);
    ASSERT_TRUE(f.measured) << f.why;
    EXPECT_NEAR(f.centre_down, (double)centre, 100);
    EXPECT_NEAR(f.centre_up, (double)centre, 100);
    EXPECT_LT(f.worst, 0.03);
    EXPECT_NEAR((double)f.sound_switch, (double)centre, 480);

    Pcm cut = load_pcm(d + "/cut.wav", d + "/cut.raw");
    Fade c = fit_fade(cut, 96000, tone, prog);
    EXPECT_FALSE(c.measured) << "a cut passes for a fade";
    EXPECT_TRUE(contains(c.why, "no fade")) << c.why;
    EXPECT_NEAR((double)c.sound_switch, 96000, 1200);
    Dtmf none = find_dtmf(cut, 0, cut.frames(), 1800);
    EXPECT_LT(none.start, 0);
    (void)system(("rm -rf '" + d + "'").c_str());
}

/* ------------------------------------------------------------------------- the program */

TEST(SpotdE2e, TheScheduleAirsAdByAdWithRescueDtmfAndALiveWindow)
{
    if (!*SPOTD_BIN)
        GTEST_SKIP() << "spotd is not built in this tree";
    Board board(kMode);
    sound_card_loop(board, kDelayFrames);
    const std::string &root = board.root;
    const std::string out = root + "/out";
    int st = -1;
    /* the programme's sound: steady tones, so the fades show on them */
    std::string log = sh("sox -D -n -r 48000 -b 16 -c 2 '" + root + "/in.wav' synth 30 sine 440 sine 660 vol 0.5", &st);
    ASSERT_EQ(st, 0) << log;
    ASSERT_TRUE(make_tones(root + "/tones"));

    /* ads 1-4 (ad9 is scheduled and missing), rescue clips 17-19 */
    std::vector<Clip> clips{{"AD 1", 1, 3, 1000, "0x802020"},   {"AD 2", 2, 3, 1800, "0x208020"},
                            {"AD 3", 3, 6, 2200, "0x204080"},   {"AD 4", 4, 8, 2600, "0x806020"},
                            {"RESCUE 1", 17, 1, 3000, "0x404040"}, {"RESCUE 2", 18, 1, 3000, "0x505050"},
                            {"RESCUE 3", 19, 1, 3000, "0x606060"}};
    std::vector<std::string> paths;
    for (const Clip &c : clips)
        paths.push_back(c.id < 17 ? root + "/media/ad" + std::to_string(c.id) + ".ts"
                                  : root + "/rescue/r" + std::to_string(c.id - 16) + ".ts");
    ASSERT_TRUE(make_clips(clips, paths));
    for (size_t i = 4; i < clips.size(); i++)
        std::ofstream(root + "/rescue/r" + std::to_string(clips[i].id - 16) + ".cfg")
            << "duration_in_ms=1000\nstart_timecode_ms=" << clips[i].first_pts_ms << "\n";

    board.player_extra = "player3_splicer_enable=1\nvid_out_width=720\nvid_out_height=576\naud_sampling_rate=48000\n"
                         "dtmf_tones_path=" + root + "/tones\ndtmf_tone_duration=100\ndtmf_inter_tone_duration=50\n"
                         "dtmf_track=1\ndtmf_mix_type=stereo\nrescue_live_hole_onoff_flag=0\n";
    /* spotd reads the loop player's settings from /etc/board.conf and takes the engine's as its argument */
    board.Write();
    std::filesystem::copy_file(root + "/etc/splicer.conf", root + "/etc/board.conf");

    /* The schedule, ms after the start. The scheduler sends each play ahead of its time, as the
     * box's does; ad 3's time passed 3.5 s before it is sent. */
    auto pts = [&](int id) { return std::to_string(clips[(size_t)id - 1].first_pts_ms); };
    const int kLiveOnAt = 13500, kLiveOffAt = 15000, kAd4At = 11000, kEndAt = 21000;
    std::ostringstream sched;
    sched << "0 command=play_new_file, assetid=ad1, cookie=c1, duration=3000, start_timecode_ms=" << pts(1)
          << ", byte_offset=0, timestamp=@T+0\n"
          << "100 command=play_new_file, assetid=ad2, cookie=c2, duration=3000, start_timecode_ms=" << pts(2)
          << ", byte_offset=0, timestamp=@T+3000\n"
          << "200 command=play_dtmf_tone, cookie=c2, dtmf_sequence=1#, av_offset_in_ms=1000, timestamp=@T+4000\n"
          << "300 command=play_new_file, assetid=ad3, cookie=c3, duration=6000, do_seek=1, start_timecode_ms=" << pts(3)
          << ", byte_offset=0, timestamp=@T-3200\n"
          << "400 command=play_new_file, assetid=ad9, cookie=c9, duration=3000, timestamp=@T+9000\n"
          << "500 command=play_new_file, assetid=ad4, cookie=c4, duration=8000, start_timecode_ms=" << pts(4)
          << ", byte_offset=0, timestamp=@T+" << kAd4At << "\n"
          << kLiveOnAt << " command=liveon, timestamp=@T+" << kLiveOnAt << "\n"
          << kLiveOffAt << " command=liveoff, timestamp=@T+" << kLiveOffAt << "\n";
    std::ofstream(out + "/schedule.txt") << sched.str();

    board.Start({"/etc/player3.conf"});
    ASSERT_TRUE(wait_for([&] { return !board.Running() || (queue_exists(kPolicyQueue) &&
                                                           contains(board.Stderr(), "spotd init succeeded")); },
                         20000))
        << board.Stderr();
    ASSERT_TRUE(board.Running()) << board.Stdout() << board.Stderr();

    const std::string sched_cmd = std::string(SPOTD_SCHED_BIN) + " -w 5000 -l '" + out + "/sched.log' '" + out +
                                  "/schedule.txt'";
    log = sh(sched_cmd, &st);
    ASSERT_EQ(st, 0) << log;
    const std::string sched_log = read_file(out + "/sched.log");
    const std::vector<long long> start = log_numbers(sched_log, "start (\\d+) ");
    ASSERT_EQ(start.size(), 1u) << sched_log;
    const uint64_t S = (uint64_t)start[0];
    ASSERT_TRUE(wait_for([&] {
        std::ifstream t(board.record + ".times");
        unsigned long long ms = 0, last = 0;
        unsigned seq;
        int rep;
        while (t >> ms >> seq >> rep)
            last = ms;
        return !board.Running() || last >= S + kEndAt;
    }, kEndAt + 10000));
    ASSERT_TRUE(board.Running()) << board.Stderr();
    board.Signal(SIGTERM);
    st = board.Wait(15000);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st << "\n" << board.Stdout();
    const std::string err = board.Stderr();
    EXPECT_EQ(err.find("ABORTING"), std::string::npos);

    /* ---- pictures ---- */
    std::vector<Vsync> air = read_air(board.record, board.record + ".times", kMode.width, kMode.height);
    ASSERT_GT(air.size(), 100u);
    std::vector<AirRun> runs = runs_of(air);
    std::ostringstream timeline;
    for (const AirRun &r : runs)
        timeline << "  " << describe(air, r) << "\n";
    printf("Board root %s\nOn air (start of the schedule at %llu ms):\n%s", root.c_str(), (unsigned long long)S, timeline.str().c_str());
    RecordProperty("timeline", timeline.str());

    auto find_run = [&](int kind, size_t from) {
        for (size_t i = from; i < runs.size(); i++)
            if (runs[i].kind == kind)
                return i;
        return runs.size();
    };
    const size_t r1 = find_run(1, 0);
    ASSERT_LT(r1, runs.size()) << "ad 1 never aired";
    printf("ad 1 on air %lld ms after it was sent\n", (long long)air[runs[r1].first].ms - (long long)S);
    EXPECT_EQ(run_faults(runs[r1], 0, clips[0].Frames()), "") << "ad 1: " << describe(air, runs[r1]);
    /* ad 2 and ad 3 follow, each on the vsync after the one before */
    ASSERT_LT(r1 + 2, runs.size());
    const AirRun &ad2 = runs[r1 + 1], &ad3 = runs[r1 + 2];
    EXPECT_EQ(ad2.kind, 2) << describe(air, ad2);
    EXPECT_EQ(run_faults(ad2, 0, clips[1].Frames()), "") << "ad 2: " << describe(air, ad2);
    EXPECT_EQ(ad3.kind, 3) << describe(air, ad3);

    /* ad 3 was late by L: the seek took the I-frame at or before L and the player shows it from
     * the frame at L, for what is left of its duration */
    const std::vector<long long> late = log_numbers(err, "Seek to diff_time = (-?\\d+)");
    const std::vector<long long> seek_pos = log_numbers(err, "Seek output: start_timecode=-?\\d+ byte_offset=(\\d+)");
    ASSERT_FALSE(late.empty()) << "no seek logged";
    ASSERT_FALSE(seek_pos.empty()) << "no seek output logged";
    const long long L = late[0];
    printf("ad 3: %lld ms late at its seek\n", L);
    EXPECT_GT(L, 3000);
    const Clip &c3 = clips[2];
    size_t key = 0;
    while (key + 1 < c3.key_frame.size() && c3.key_frame[key + 1] * 40 <= L)
        key++;
    const int key_frame = c3.key_frame[key];
    const int64_t next_pos = c3.video_pos[(size_t)key_frame + 1];
    EXPECT_GE(seek_pos[0], c3.key_pos[key]) << "the seek's packet is before I-frame " << key_frame;
    EXPECT_LT(seek_pos[0], next_pos) << "the seek's packet is after I-frame " << key_frame;
    const int from_frame = (int)(L / 40);
    EXPECT_EQ(run_faults(ad3, from_frame, -1), "")
        << "ad 3 (I-frame " << key_frame << ", late " << L << " ms): " << describe(air, ad3);
    /* what is left of its duration, whole frames, up to the file's end */
    EXPECT_GE((int)ad3.frames.size(), (int)((6000 - L) / 40) - 1) << describe(air, ad3);
    EXPECT_LE((int)ad3.frames.size(), c3.Frames() - from_frame) << describe(air, ad3);
    EXPECT_EQ(ad2.first, runs[r1].last + 1);
    EXPECT_EQ(ad3.first, ad2.last + 1);

    /* the missing ad: rescue clips from the end of ad 3 until ad 4's time, each from its first frame */
    EXPECT_TRUE(contains(err, "ad9 asset NOT found")) << "the missing asset is not logged";
    const size_t r4 = find_run(4, r1 + 3);
    ASSERT_LT(r4, runs.size()) << "ad 4 never aired";
    EXPECT_GT(r4, r1 + 3) << "nothing between ad 3 and ad 4: the hole is not filled";
    if (r4 > r1 + 3) {
        EXPECT_GE(runs[r1 + 3].kind, 17) << "after ad 3: " << describe(air, runs[r1 + 3]);
        EXPECT_EQ(runs[r1 + 3].first, ad3.last + 1);
    }
    int rescue_vsyncs = 0;
    size_t last_rescue = runs.size();
    for (size_t i = r1 + 3; i < r4; i++) {
        const AirRun &r = runs[i];
        if (r.kind >= 17) {
            last_rescue = i;
            rescue_vsyncs += (int)r.frames.size();
            /* a clip cut by the stop ends early; one that plays whole shows its 25 frames */
            const std::string f = run_faults(r, 0, -1);
            EXPECT_EQ(f, "") << "rescue: " << describe(air, r);
            EXPECT_LE(r.frames.size(), 25u) << describe(air, r);
        } else {
            printf("between the rescue and ad 4: %s\n", describe(air, r).c_str());
        }
    }
    const uint64_t ad4_due = S + (uint64_t)kAd4At;
    printf("rescue: %d vsyncs; ad 4 on air %lld ms after its time\n", rescue_vsyncs,
           (long long)air[runs[r4].first].ms - (long long)ad4_due);
    EXPECT_GE(air[runs[r4].first].ms, ad4_due) << "ad 4 aired before its time";
    EXPECT_GT(rescue_vsyncs, 0) << "no rescue clip aired";
    if (last_rescue < runs.size()) {
        EXPECT_GE(air[runs[last_rescue].last].ms + 40, ad4_due) << "the rescue ended before ad 4's time";
    }
    EXPECT_EQ(runs[r4].frames.front(), 0) << describe(air, runs[r4]);

    /* the live window: from the switch times the main task announced */
    const std::vector<long long> on = log_numbers(err, "liveon_ts=(\\d+)");
    const std::vector<long long> off = log_numbers(err, "liveoff_ts=(\\d+)");
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(off.size(), 1u);
    const uint64_t t_on = (uint64_t)on[0], t_off = (uint64_t)off[0];
    printf("live window %llu-%llu ms (%lld and %lld ms after liveon and liveoff were sent)\n",
           (unsigned long long)t_on, (unsigned long long)t_off, (long long)(t_on - S - kLiveOnAt),
           (long long)(t_off - S - kLiveOffAt));
    std::map<long, double> cap = board.Captures();
    size_t live = 0, outside = 0, late_frames = 0, not_live = 0;
    for (size_t i = runs[r4].first; i < air.size(); i++) {
        const Vsync &v = air[i];
        if (v.ms + 40 < t_on || v.ms > t_off + 40) {
            outside += v.prog >= 0;
            continue;
        }
        if (v.ms < t_on + 40 || v.ms + 40 > t_off)
            continue;
        if (v.prog < 0) {
            if (++not_live <= 5)
                ADD_FAILURE() << "vsync " << i << " at " << v.ms << " ms, inside the live window, shows "
                              << (v.id ? "clip " + std::to_string(v.id) : std::string("no programme"));
            continue;
        }
        live++;
        auto c = cap.find(v.prog);
        if (c == cap.end())
            continue;
        const double delay = ((double)v.ms - c->second) / kMode.frame_ms;
        if (delay < kDelayFrames - 0.05 || delay > kDelayFrames + 1.05)
            late_frames++;
    }
    EXPECT_EQ(not_live, 0u) << "vsyncs inside the live window without the programme";
    EXPECT_GT(live, (t_off - t_on) / 40 - 3);
    EXPECT_EQ(outside, 0u) << "programme pictures outside the live window";
    EXPECT_EQ(late_frames, 0u) << "programme pictures off the loop's delay of " << kDelayFrames << " frames";
    /* ad 4 around the window */
    const size_t r4b = find_run(4, r4 + 1);
    if (r4b < runs.size())
        printf("ad 4 after the window: frame %d at vsync %zu (it left at frame %d, vsync %zu)\n",
               runs[r4b].frames.front(), runs[r4b].first, runs[r4].frames.back(), runs[r4].last);
    EXPECT_EQ(run_faults(runs[r4], 0, -1), "") << describe(air, runs[r4]);

    /* ---- sound ---- */
    Pcm pcm = load_pcm(out + "/air.wav", out + "/air.raw");
    Clock clock(out + "/air.wav.times");
    ASSERT_GT(pcm.frames(), kRate * 10);
    auto frame_of_vsync = [&](size_t v) { return frame_at(clock, (double)air[v].ms); };
    auto hz_of = [&](int kind) { return kind >= 17 ? 3000.0 : (double)clips[(size_t)kind - 1].hz; };
    /* each clip's tone with its pictures: from its first picture, at the clip's level */
    int64_t ad2_sound = -1;
    double last_hz = 0;
    for (size_t i = r1; i <= r4; i++) {
        const AirRun &r = runs[i];
        if (r.kind == 0 || r.kind == kProg || r.frames.size() < 10)
            continue;
        const double hz_before = last_hz;
        last_hz = hz_of(r.kind);
        const int64_t f0 = frame_of_vsync(r.first);
        const double hz = hz_of(r.kind);
        /* the middle of the run, or its first second when the middle is near the live window */
        int64_t mid = f0 + (int64_t)(r.frames.size() / 2) * kRate / kFps;
        const uint64_t mid_ms = air[r.first + r.frames.size() / 2].ms;
        if (mid_ms + 600 > t_on && mid_ms < t_off + 600)
            mid = f0 + kRate / 2;
        for (int ch = 0; ch < 2; ch++)
            EXPECT_NEAR(amp(pcm, ch, mid, kWin, hz), kClipAmp, kClipAmp * 0.15)
                << "clip " << r.kind << " channel " << ch << " in the middle of " << describe(air, r);
        if (hz == hz_before)
            continue; /* a rescue clip after another: the same tone, no onset to see */
        const int64_t s = onset(pcm, f0, kRate / 2, hz, kClipAmp);
        if (r.kind == 2)
            ad2_sound = s;
        const double off_ms = s < 0 ? NAN : (double)(s - f0) * 1000.0 / kRate;
        printf("clip %d: sound %+.1f ms from its first picture\n", r.kind, off_ms);
        EXPECT_LE(std::fabs(off_ms), 40.0) << "clip " << r.kind << "'s sound and pictures apart";
    }
    /* the DTMF sequence on ad 2, 1000 ms into it */
    ASSERT_GE(ad2_sound, 0);
    Dtmf dt = find_dtmf(pcm, ad2_sound, ad2_sound + 3 * kRate, 1800);
    ASSERT_GE(dt.start, 0) << dt.faults;
    EXPECT_EQ(dt.faults, "");
    printf("DTMF: %+.1f ms from ad 2's sound start + 1000 ms\n", (double)(dt.start - ad2_sound - kRate) * 1000 / kRate);
    EXPECT_LE(std::llabs(dt.start - ad2_sound - kRate), kRead) << "the DTMF sequence is off its time";

    /* fades around both switches: ad 4 to the programme, and back */
    static const double kClipTones[][2] = {{1000, 1000}, {1800, 1800}, {2200, 2200}, {2600, 2600}, {3000, 3000}};
    const double *kAd4 = kClipTones[3];
    std::vector<const double *> sounds{kLiveHz};
    for (const auto &t : kClipTones)
        sounds.push_back(t);
    struct Switch {
        const char *name;
        uint64_t t;
        const double *a, *b;
    } switches[] = {{"liveon", t_on, kAd4, kLiveHz}, {"liveoff", t_off, kLiveHz, kAd4}};
    for (const Switch &sw : switches) {
        /* a switch announced with less lead than the sound card holds and half a fade: the sound
         * switches at the bottom of a whole fade as soon as one fits, as the playback logs */
        const std::vector<long long> moved = log_numbers(
            err, "Switch at " + std::to_string(sw.t) + " comes \\d+ ms too soon for its fade: the sound switches at (\\d+)");
        const uint64_t sound_t = moved.empty() ? sw.t : (uint64_t)moved[0];
        if (!moved.empty())
            printf("%s: the sound switches %lld ms after the pictures\n", sw.name, (long long)(sound_t - sw.t));
        const int64_t c0 = frame_at(clock, (double)sound_t);
        ASSERT_GE(c0, 0);
        const double *a = sound_at(pcm, c0 - kSteady - kWin, sounds), *b = sound_at(pcm, c0 + kSteady, sounds);
        EXPECT_EQ(a[0], sw.a[0]) << sw.name << ": before the switch " << a[0] << " Hz airs, not " << sw.a[0];
        EXPECT_EQ(b[0], sw.b[0]) << sw.name << ": after the switch " << b[0] << " Hz airs, not " << sw.b[0];
        std::vector<Sound> all;
        for (const double *t : sounds)
            all.push_back(Sound{t, t == kLiveHz ? 32767 * 0.5 : kClipAmp});
        auto sound = [&](const double *t) { return Sound{t, t == kLiveHz ? 32767 * 0.5 : kClipAmp}; };
        Fade f = fit_fade(pcm, c0, sound(a), sound(b), all);
        const double sw_ms = (double)(f.sound_switch - c0) * 1000 / kRate;
        ASSERT_TRUE(f.measured) << sw.name << " (" << a[0] << " Hz to " << b[0] << " Hz, sound switched at "
                                << sw_ms << " ms of the switch time): " << f.why;
        printf("%s fade (%.0f Hz to %.0f Hz): down to 0 at %+.1f ms, up from 0 at %+.1f ms of the switch time, "
               "sound switched at %+.1f ms; worst %.3f at %+.1f ms\n",
               sw.name, a[0], b[0], (f.centre_down - (double)c0) * 1000 / kRate,
               (f.centre_up - (double)c0) * 1000 / kRate, sw_ms, f.worst, (f.worst_at - (double)c0) * 1000 / kRate);
        EXPECT_LT(f.worst, 0.05) << sw.name << ": the levels are off a linear fade of " << kFadeHalf << " frames";
        EXPECT_NEAR(f.centre_down, f.centre_up, 480) << sw.name << ": the ramps do not meet";
        EXPECT_NEAR(f.centre_down, (double)c0, kRead) << sw.name << ": the fade is off the switch time";
        EXPECT_NEAR((double)f.sound_switch, f.centre_down, kRead) << sw.name << ": the sound switches off the fade's bottom";
    }
    /* inside the window, the programme's sound, at its level */
    const int64_t w0 = frame_at(clock, (double)t_on) + kFadeHalf + kWin, w1 = frame_at(clock, (double)t_off) - kFadeHalf;
    for (int64_t f = w0; f + kWin < w1; f += kRate / 4)
        for (int ch = 0; ch < 2; ch++) {
            EXPECT_NEAR(amp(pcm, ch, f, kWin, kLiveHz[ch]), 32767 * 0.5, 32767 * 0.5 * 0.05)
                << "channel " << ch << " at " << (double)f / kRate << " s, inside the live window";
            EXPECT_LT(amp(pcm, ch, f, kWin, 2600), 100) << "ad 4 heard inside the live window";
        }
}
