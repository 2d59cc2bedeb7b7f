/* Helpers of the end-to-end tests that splice an island of ads into the programme: the queues the
 * scheduler posts on, the island's ads made by ffmpeg at the output's format with their playlist,
 * and the check of the island's pictures on air against ffmpeg's decode of the ads. */
#ifndef SPLICER_E2E_ISLAND_H
#define SPLICER_E2E_ISLAND_H

#include "e2e_audio.h"
#include "ts_clips.h"
#include "tvo_msgq.h"

#include <filesystem>

namespace e2e {

constexpr const char *kPlayerQueue = "/com.telvo.rova.mediaPlayer";
constexpr const char *kAloopQueue = "/com.telvo.rova.splicer.aloop";
constexpr const char *kAsrundQueue = "/com.telvo.rova.asrund";
constexpr int kAdHz = 1100; /* the programme is 440 Hz left, 660 Hz right; ad i is 200 Hz above ad i-1 */

inline bool send_to(const char *queue, const std::string &text, unsigned prio)
{
    return tvo_mq_post(queue, O_WRONLY | O_NONBLOCK, text.c_str(), (int)text.size() + 1, prio) == 0;
}

inline bool queue_exists(const char *queue)
{
    mqd_t q = mq_open(queue, O_WRONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return false;
    mq_close(q);
    return true;
}

/* Luma planes, one picture after the other, as ffmpeg writes them. */
inline std::vector<uint8_t> gray_of(const std::string &input_options, const std::string &in, const std::string &filter,
                                    const std::string &out)
{
    int st = -1;
    std::string log = sh("ffmpeg -v error -y " + input_options + " -i '" + in + "' " + filter +
                             " -f rawvideo -pix_fmt gray '" + out + "'",
                         &st);
    EXPECT_EQ(st, 0) << log;
    std::string d = read_file(out);
    return std::vector<uint8_t>(d.begin(), d.end());
}

inline double psnr(const uint8_t *a, const uint8_t *b, size_t n)
{
    uint64_t se = 0;
    for (size_t i = 0; i < n; i++) {
        const int d = (int)a[i] - (int)b[i];
        se += (uint64_t)(d * d);
    }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * (double)n / (double)se);
}

/* An island of ads in the board's media folder and its playlist. */
struct Island {
    std::vector<std::string> clips; /* the ads as made, in order */
    std::vector<int> ad_frames;
    std::string playlist; /* path of the playlist file */
    int island_ms = 0;
    int frames = 0;
    uint32_t first_pts_ms = UINT32_MAX; /* the time code every ad starts at */

    /* The scheduler's "playi" of the island. */
    std::string Playi(const std::string &cookie = "c1") const
    {
        return "command=playi, playlistFile=" + playlist + ", playlistId=7, position=0, numAds=" +
               std::to_string(ad_frames.size()) + ", island_duration=" + std::to_string(island_ms) +
               ", cookie=" + cookie;
    }
};

/* The ads: ffmpeg's test picture at the output's size and rate, one audio track; each ad from a
 * later point of the test picture, so that no picture of one is a picture of another. The engine's
 * settings get the ads' start time code. Fails the test (fatally) on a clip that is not as asked. */
inline void make_island(Board &board, const Mode &m, int fps, bool ntsc_rate, tsclip::VideoMode video,
                        const std::vector<int> &ad_frames, tsclip::Audio audio, Island *isl)
{
    const bool ac3 = audio == tsclip::Audio::Ac3;
    std::filesystem::create_directories(board.root + "/clips");
    std::string playlist_text;
    std::vector<uint32_t> clip_first_pts;
    isl->ad_frames = ad_frames;
    for (size_t i = 0; i < ad_frames.size(); i++) {
        tsclip::ClipOptions o;
        o.fps = fps;
        o.ntsc_rate = ntsc_rate;
        o.seconds = ad_frames[i] * m.frame_ms / 1000.0;
        o.width = m.width;
        o.height = m.height;
        o.mode = video;
        o.video_kbps = m.height > 576 ? 4000 : 800;
        o.audio = {audio};
        /* AC-3 frames of a steady tone repeat, byte for byte: noise tells each frame apart */
        o.tone_hz = ac3 ? 0 : kAdHz + 200 * (int)i;
        o.video_start_s = 10.0 * (double)i;
        const std::string clip = tsclip::MakeClip(board.root + "/clips", o);
        ASSERT_FALSE(clip.empty());
        const std::string name = "ad" + std::to_string(i + 1);
        std::filesystem::copy_file(clip, board.root + "/media/" + name + ".ts");
        isl->clips.push_back(clip);
        std::vector<tsclip::Packet> pictures = tsclip::PacketsOf(tsclip::FfprobePackets(clip), tsclip::kVideoPid);
        ASSERT_EQ(pictures.size(), (size_t)ad_frames[i]) << clip;
        uint32_t first = pictures[0].pts_ms;
        for (const tsclip::Packet &p : pictures)
            first = std::min(first, p.pts_ms);
        clip_first_pts.push_back(first);
        isl->first_pts_ms = std::min(isl->first_pts_ms, first);
        const int ms = (int)std::lround(ad_frames[i] * m.frame_ms);
        /* the playlist names the ad as its maker did; the engine plays the .ts of that name */
        playlist_text += "filename=" + name + ".mpg, duration=" + std::to_string(ms) + "\n";
        isl->island_ms += ms;
        isl->frames += ad_frames[i];
    }
    /* the box's ads start at the time code its settings name; ffmpeg's start where ffmpeg puts them */
    for (uint32_t p : clip_first_pts)
        ASSERT_EQ(p, isl->first_pts_ms) << "every ad starts at the same time code";
    board.player_extra = "localization_start_timestamp=" + std::to_string(isl->first_pts_ms) + "\n" + board.player_extra;
    isl->playlist = board.root + "/media/island.txt";
    std::ofstream(isl->playlist) << playlist_text;
}

/* The loop from the board's sound card: in.wav of the board root captured stereo, each period's
 * capture time logged to out/in.times, no extra audio delay. */
inline void sound_card_loop(Board &board, int frame_delay)
{
    board.config["splicer_frame_delay"] = std::to_string(frame_delay);
    board.config["splicer_audio_on"] = "1";
    board.config["splicer_audio_in"] = "plughw:APP32,1";
    board.config["splicer_audio_delay"] = "0";
    board.config["splicer_num_audio_channels"] = "2";
    board.board_extra = "audio_in=in.wav\naudio_in_times=out/in.times\n";
}

/* Whether the recording shows the programme, the island and 25 vsyncs of the programme again. */
inline bool programme_back(Board &board)
{
    std::vector<Shown> v = board.Recording();
    size_t i = 0;
    while (i < v.size() && v[i].number != -2)
        i++;
    while (i < v.size() && v[i].number == -2)
        i++;
    return v.size() >= i + 25 && i < v.size() && v[i].number >= 0;
}

/* Every picture on air in the island, from vsync `first` on, is ffmpeg's decode of its own ad's
 * picture, in order: nearer to that than to any other picture of the island. */
inline void check_island_pictures(Board &board, const Mode &m, const Island &isl, size_t first)
{
    const size_t plane = (size_t)m.width * (size_t)m.height;
    const int frames = isl.frames;
    std::vector<uint8_t> want;
    for (size_t i = 0; i < isl.clips.size(); i++) {
        std::vector<uint8_t> g = gray_of("", isl.clips[i], "", board.root + "/out/clip.gray");
        ASSERT_EQ(g.size(), plane * (size_t)isl.ad_frames[i]) << isl.clips[i];
        want.insert(want.end(), g.begin(), g.end());
    }
    std::ostringstream filter;
    filter << "-vf 'select=between(n\\," << first << "\\," << first + frames - 1 << ")' -vsync 0";
    std::ostringstream raw;
    raw << "-f rawvideo -pix_fmt yuyv422 -s " << m.width << "x" << m.height;
    std::vector<uint8_t> aired = gray_of(raw.str(), board.record, filter.str(), board.root + "/out/island.gray");
    ASSERT_EQ(aired.size(), plane * (size_t)frames);
    int wrong = 0;
    for (int k = 0; k < frames; k++) {
        const double own = psnr(&aired[plane * k], &want[plane * k], plane);
        int nearest = k;
        double best = own;
        for (int j = 0; j < frames; j++) {
            const double p = j == k ? own : psnr(&aired[plane * k], &want[plane * j], plane);
            if (p > best)
                best = p, nearest = j;
        }
        EXPECT_GT(own, 30.0) << "island picture " << k;
        EXPECT_EQ(nearest, k) << "island picture " << k << " (" << own << " dB) is nearer picture " << nearest
                              << " (" << best << " dB)";
        if (nearest != k && ++wrong > 5)
            break;
    }
}

} // namespace e2e

#endif
