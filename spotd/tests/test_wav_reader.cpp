/* The WAV reader against ffmpeg's own decodes of files that ffmpeg and sox write, and on
 * crafted headers for the chunk walk and the refusals. */
#include "audio_effects_test_support.h"
#include "wav_reader.h"

#include <math.h>

using aet::run;

namespace {

struct WavReaderTest : ::testing::Test {
    static std::string dir;
    static void SetUpTestSuite()
    {
        dir = aet::make_temp_dir();
        ASSERT_FALSE(dir.empty());
        /* two different channels, near full scale, with a DC part */
        run("ffmpeg -nostdin -v error -y -f lavfi -i "
            "\"aevalsrc=0.97*sin(2*PI*440*t)|-0.6*sin(2*PI*1000*t)+0.3:s=48000:d=0.05\" -c:a pcm_f64le '" +
            dir + "/src.wav'");
    }
    static void TearDownTestSuite() { aet::remove_dir(dir); }
};
std::string WavReaderTest::dir;

uint16_t tag_of(const std::vector<uint8_t> &wav, size_t fmt_body)
{
    return (uint16_t)(wav[fmt_body] | wav[fmt_body + 1] << 8);
}

/* Reads every sample of the file with wav_read_int16, in uneven steps. */
std::vector<int16_t> read_all_int16(const std::string &path, wav_t **keep = nullptr)
{
    std::vector<int16_t> all;
    wav_t *w = wav_open_read(path.c_str(), 0);
    if (!w)
        return all;
    short buf[777];
    int n;
    while ((n = wav_read_int16(w, buf, 777, nullptr)) > 0)
        all.insert(all.end(), buf, buf + n);
    if (keep)
        *keep = w;
    else
        wav_close(w);
    return all;
}

TEST_F(WavReaderTest, EqualsFfmpegDecodeOfEachFormat)
{
    struct Case {
        const char *name;
        const char *make;       /* makes in.wav from src.wav */
        int bytes, channels, is_float;
        uint16_t tag;           /* format tag, 0: not checked */
        size_t fmt_body;        /* offset of the format chunk's body */
    };
    const Case cases[] = {
        {"u8", "ffmpeg -nostdin -v error -y -i SRC -c:a pcm_u8 IN", 1, 2, 0, 1, 20},
        {"s16", "ffmpeg -nostdin -v error -y -i SRC -c:a pcm_s16le IN", 2, 2, 0, 1, 20},
        {"s24", "ffmpeg -nostdin -v error -y -i SRC -c:a pcm_s24le IN", 3, 2, 0, 0xFFFE, 20},
        {"s32", "ffmpeg -nostdin -v error -y -i SRC -c:a pcm_s32le IN", 4, 2, 0, 0xFFFE, 20},
        {"f32", "ffmpeg -nostdin -v error -y -i SRC -c:a pcm_f32le IN", 4, 2, 1, 0, 20},
        {"f64", "ffmpeg -nostdin -v error -y -i SRC -c:a pcm_f64le IN", 8, 2, 1, 0, 20},
        {"extensible s16, 3 channels",
         "ffmpeg -nostdin -v error -y -i SRC -filter_complex \"[0:a]pan=3c|c0=c0|c1=c1|c2=0.5*c0\" -c:a pcm_s16le IN",
         2, 3, 0, 0xFFFE, 20},
        {"sox s24 (extensible)", "sox SRC -b 24 -e signed-integer IN", 3, 2, 0, 0xFFFE, 20},
        {"sox f32", "sox SRC -b 32 -e floating-point IN", 4, 2, 1, 0, 0},
        {"bext", "ffmpeg -nostdin -v error -y -i SRC -c:a pcm_s16le -write_bext 1 -metadata description=tone IN", 2, 2,
         0, 0, 0},
        {"LIST", "ffmpeg -nostdin -v error -y -i SRC -c:a pcm_s16le -metadata title=tones -metadata artist=x IN", 2,
         2, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = dir + "/in.wav", ref = dir + "/ref.raw";
        std::string cmd = c.make;
        cmd.replace(cmd.find("SRC"), 3, "'" + dir + "/src.wav'");
        cmd.replace(cmd.find("IN"), 2, "'" + in + "'");
        run(cmd);
        run("ffmpeg -nostdin -v error -y -i '" + in + "' -f s16le -c:a pcm_s16le '" + ref + "'");
        std::vector<uint8_t> bytes = aet::read_file(in);
        if (c.tag)
            ASSERT_EQ(tag_of(bytes, c.fmt_body), c.tag);
        if (std::string(c.name) == "bext" || std::string(c.name) == "LIST")
            ASSERT_NE(std::string(bytes.begin(), bytes.end()).find(c.name), std::string::npos);

        wav_t *w = nullptr;
        std::vector<int16_t> got = read_all_int16(in, &w);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->channels, c.channels);
        EXPECT_EQ(w->bytes_per_sample, c.bytes);
        EXPECT_EQ(w->sample_rate, 48000);
        EXPECT_EQ(w->is_float, c.is_float);
        EXPECT_EQ(w->frames, 2400);
        wav_close(w);
        std::vector<int16_t> want = aet::read_s16(ref);
        ASSERT_EQ(got.size(), want.size());
        size_t diffs = 0;
        for (size_t i = 0; i < got.size(); ++i)
            diffs += got[i] != want[i];
        EXPECT_EQ(diffs, 0u);

        /* the other two readers, on the same file: float32 in the 16-bit range, int24 in
         * the 24-bit range, both within a step of 16-bit from ffmpeg's */
        w = wav_open_read(in.c_str(), 0);
        std::vector<float> f(want.size());
        ASSERT_EQ(wav_read_float32(w, f.data(), (int)f.size(), nullptr), (int)f.size());
        wav_close(w);
        w = wav_open_read(in.c_str(), 0);
        std::vector<int> i24(want.size());
        ASSERT_EQ(wav_read_int24(w, i24.data(), (int)i24.size(), nullptr), (int)i24.size());
        wav_close(w);
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_LE(fabs(f[i] - want[i]), 1.0) << i;
            ASSERT_LE(abs(i24[i] / 256 - want[i]), 1) << i;
        }
    }
}

/* A little-endian RIFF writer for crafted headers. */
struct Riff {
    std::vector<uint8_t> b;
    void u16(uint16_t v) { b.push_back(v & 0xff), b.push_back(v >> 8); }
    void u32(uint32_t v) { u16(v & 0xffff), u16(v >> 16); }
    void id(const char *s) { b.insert(b.end(), s, s + 4); }
    void chunk(const char *name, const std::vector<uint8_t> &body)
    {
        id(name);
        u32((uint32_t)body.size());
        b.insert(b.end(), body.begin(), body.end());
        if (body.size() & 1)
            b.push_back(0);
    }
    static std::vector<uint8_t> fmt(uint16_t tag, uint16_t ch, uint16_t bits, int ext_size = -1, uint8_t guid0 = 1)
    {
        Riff f;
        f.u16(tag), f.u16(ch), f.u32(48000), f.u32(48000 * ch * bits / 8), f.u16(ch * bits / 8), f.u16(bits);
        if (ext_size >= 0) {
            f.u16((uint16_t)ext_size);
            f.u16(bits), f.u32(0);
            const uint8_t guid[16] = {guid0, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
            f.b.insert(f.b.end(), guid, guid + 16);
        }
        return f.b;
    }
    std::vector<uint8_t> file(const std::vector<uint8_t> &chunks)
    {
        Riff r;
        r.id("RIFF"), r.u32((uint32_t)(chunks.size() + 4)), r.id("WAVE");
        r.b.insert(r.b.end(), chunks.begin(), chunks.end());
        return r.b;
    }
};

std::vector<uint8_t> samples16(std::initializer_list<int16_t> v)
{
    std::vector<uint8_t> b;
    for (int16_t s : v)
        b.push_back((uint8_t)(s & 0xff)), b.push_back((uint8_t)((uint16_t)s >> 8));
    return b;
}

TEST_F(WavReaderTest, ChunkWalkAndRefusals)
{
    const std::vector<uint8_t> data = samples16({100, -200, 300, -400});
    struct Case {
        const char *name;
        std::vector<uint8_t> fmt;
        int chunks_before_data;   /* "junk" chunks between the format and the data */
        bool odd_chunk;           /* one of them of odd size (padded) */
        bool trailing;            /* a chunk after the data */
        bool opens;
        bool bext_first;          /* a broadcast-extension chunk before the format */
    };
    const std::vector<uint8_t> fmt16 = Riff::fmt(1, 2, 16);
    const std::vector<uint8_t> short_fmt(fmt16.begin(), fmt16.begin() + 14);
    const Case cases[] = {
        {"plain", Riff::fmt(1, 2, 16), 0, false, false, true},
        {"11 chunks before data", Riff::fmt(1, 2, 16), 11, false, false, true},
        {"12 chunks before data", Riff::fmt(1, 2, 16), 12, false, false, false},
        {"odd-sized chunk padded", Riff::fmt(1, 2, 16), 2, true, false, true},
        {"chunk after the data is not audio", Riff::fmt(1, 2, 16), 0, false, true, true},
        {"extensible PCM", Riff::fmt(0xFFFE, 2, 16, 22), 0, false, false, true},
        {"extensible, extension too short", Riff::fmt(0xFFFE, 2, 16, 20), 0, false, false, false},
        {"extensible, other sub-format", Riff::fmt(0xFFFE, 2, 16, 22, 2), 0, false, false, false},
        {"ADPCM", Riff::fmt(2, 2, 16), 0, false, false, false},
        {"no channels", Riff::fmt(1, 0, 16), 0, false, false, false},
        {"12-bit samples", Riff::fmt(1, 2, 12), 0, false, false, false},
        {"16-bit float", Riff::fmt(3, 2, 16), 0, false, false, false},
        {"format chunk too short", short_fmt, 0, false, false, false},
        {"bext before the format", Riff::fmt(1, 2, 16), 0, false, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Riff chunks;
        if (c.bext_first)
            chunks.chunk("bext", std::vector<uint8_t>(603, 0x20));
        chunks.chunk("fmt ", c.fmt);
        for (int k = 0; k < c.chunks_before_data; ++k)
            chunks.chunk("junk", std::vector<uint8_t>(c.odd_chunk && k == 0 ? 3 : 6, 0x55));
        chunks.chunk("data", data);
        if (c.trailing)
            chunks.chunk("LIST", samples16({9999, 9999, 9999, 9999}));
        std::string path = dir + "/crafted.wav";
        aet::write_file(path, Riff().file(chunks.b));
        wav_t *w = wav_open_read(path.c_str(), 0);
        ASSERT_EQ(w != nullptr, c.opens);
        if (!w)
            continue;
        short out[16] = {};
        EXPECT_EQ(wav_read_int16(w, out, 16, nullptr), 4);
        EXPECT_EQ(std::vector<short>(out, out + 4), (std::vector<short>{100, -200, 300, -400}));
        wav_close(w);
    }
    EXPECT_EQ(wav_open_read((dir + "/missing.wav").c_str(), 0), nullptr);
    EXPECT_EQ(wav_open_read((dir + "/src.wav").c_str(), 1), nullptr);   /* headerless: unusable */
    aet::write_file(dir + "/text.wav", std::vector<uint8_t>(100, 'a'));
    EXPECT_EQ(wav_open_read((dir + "/text.wav").c_str(), 0), nullptr);
}

TEST_F(WavReaderTest, ChannelMapReordersWholeFrames)
{
    Riff chunks;
    chunks.chunk("fmt ", Riff::fmt(1, 3, 16));
    chunks.chunk("data", samples16({1, 2, 3, 4, 5, 6, 7}));   /* two frames and a sample */
    std::string path = dir + "/map.wav";
    aet::write_file(path, Riff().file(chunks.b));
    wav_t *w = wav_open_read(path.c_str(), 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->frames, 2);   /* the odd sample is not a frame: not read */
    const int map[3] = {2, 0, 7};   /* 7: no such input channel */
    short out[8] = {};
    EXPECT_EQ(wav_read_int16(w, out, 8, map), 6);
    EXPECT_EQ(std::vector<short>(out, out + 6), (std::vector<short>{3, 1, 0, 6, 4, 0}));
    wav_close(w);
}

} // namespace
