/* The DSP audio decoder "OMX.TI.DSP.AUDDEC", driven as the IP audio decoder drives it: set up
 * with its parameters, then one output and one input buffer holding every byte still buffered,
 * the bytes left moved to the front and handed in again. Streams are made by ffmpeg at test time
 * and the PCM compared with ffmpeg's own decode of the same file. */
#include "dsp_audio_decoder.h"
#include "omx_component.h"
#include "omx_il.h"
#include "tvo_auddec_fault.h"
#include "tvo_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr OMX_U32 kInSize = 20480;
constexpr OMX_U32 kOutSize = 8192;

std::string g_dir;

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool run(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

struct Stream {
    const char *name;
    OMX_AUDIO_CODINGTYPE coding;
    const char *make; /* ffmpeg arguments after the input */
    int rate;
};

const Stream kAac{"aac48", OMX_AUDIO_CodingAAC, "-ar 48000 -ac 2 -c:a aac -f adts", 48000};
const Stream kMp2{"mp2_48", OMX_AUDIO_CodingMP3, "-ar 48000 -ac 2 -c:a mp2 -f mp2", 48000};
const Stream kMp2Mono441{"mp2_441mono", OMX_AUDIO_CodingMP3, "-ar 44100 -ac 1 -c:a mp2 -f mp2", 44100};

std::string es_path(const Stream &s) { return g_dir + "/" + s.name + ".es"; }
std::string ref_path(const Stream &s) { return g_dir + "/" + s.name + ".s16"; }

/* Frame lengths from the stream's headers, as the client's own parse finds them. */
std::vector<size_t> frame_lengths(const Stream &s, const std::vector<uint8_t> &es)
{
    std::vector<size_t> out;
    size_t at = 0;
    while (at < es.size()) {
        size_t len = tvo_omx::AudioFrameLength(s.coding, es.data() + at, es.size() - at);
        if (!len)
            break;
        out.push_back(len);
        at += len;
    }
    return out;
}

struct Event {
    OMX_EVENTTYPE event;
    OMX_U32 d1, d2;
};

/* A client of the decoder doing what the IP audio decoder does. */
class DecClient {
public:
    OMX_HANDLETYPE h = nullptr;
    OMX_BUFFERHEADERTYPE *in = nullptr, *out = nullptr;
    size_t buffered = 0; /* bytes at the front of the input buffer */

    struct Step {
        OMX_U32 pcm_bytes, out_flags, left, in_offset;
        OMX_TICKS ts;
        bool untouched;           /* input bytes as handed */
        bool out_first;           /* the output came back before the input */
        std::vector<uint8_t> pcm; /* what the output held */
        double ms;                /* from the hand-in to both buffers back */
    };

    ~DecClient() { Close(); }

    OMX_ERRORTYPE Open(OMX_AUDIO_CODINGTYPE coding, OMX_U32 out_size = kOutSize)
    {
        OMX_ERRORTYPE e = OMX_GetHandle(&h, (OMX_STRING) "OMX.TI.DSP.AUDDEC", this, &cb_);
        if (e != OMX_ErrorNone)
            return e;
        OMX_PORT_PARAM_TYPE init;
        memset(&init, 0, sizeof init);
        OMX_INIT_PARAM(&init);
        init.nPorts = 2;
        init.nStartPortNumber = 0;
        if ((e = OMX_SetParameter(h, OMX_IndexParamAudioInit, &init)) != OMX_ErrorNone)
            return e;
        if ((e = SetPort(0, OMX_DirInput, kInSize, "ADEC", coding)) != OMX_ErrorNone)
            return e;
        if ((e = SetPort(1, OMX_DirOutput, out_size, "PCM", OMX_AUDIO_CodingUnused)) != OMX_ErrorNone)
            return e;
        if (coding == OMX_AUDIO_CodingAAC) {
            OMX_AUDIO_PARAM_AACPROFILETYPE aac;
            memset(&aac, 0, sizeof aac);
            OMX_INIT_PARAM(&aac);
            aac.nPortIndex = 0;
            aac.nSampleRate = 48000;
            aac.eAACProfile = OMX_AUDIO_AACObjectLC;
            aac.eAACStreamFormat = (OMX_AUDIO_AACSTREAMFORMATTYPE)6;
            aac.eChannelMode = OMX_AUDIO_ChannelModeStereo;
            if ((e = OMX_SetParameter(h, OMX_IndexParamAudioAac, &aac)) != OMX_ErrorNone)
                return e;
        }
        for (OMX_U32 port : {0u, 1u}) {
            if ((e = OMX_SendCommand(h, OMX_CommandPortEnable, port, nullptr)) != OMX_ErrorNone)
                return e;
            if (!WaitEvent(OMX_EventCmdComplete, OMX_CommandPortEnable, port))
                return OMX_ErrorTimeout;
        }
        if ((e = OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr)) != OMX_ErrorNone)
            return e;
        if ((e = OMX_AllocateBuffer(h, &in, 0, nullptr, kInSize)) != OMX_ErrorNone)
            return e;
        if ((e = OMX_AllocateBuffer(h, &out, 1, nullptr, out_size)) != OMX_ErrorNone)
            return e;
        if (!WaitEvent(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle))
            return OMX_ErrorTimeout;
        if ((e = OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr)) != OMX_ErrorNone)
            return e;
        if (!WaitEvent(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateExecuting))
            return OMX_ErrorTimeout;
        return OMX_ErrorNone;
    }

    void Close()
    {
        if (!h)
            return;
        OMX_STATETYPE state = OMX_StateInvalid;
        OMX_GetState(h, &state);
        if (state == OMX_StateExecuting) {
            OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
            WaitEvent(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle);
        }
        OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
        OMX_FreeBuffer(h, 0, in);
        OMX_FreeBuffer(h, 1, out);
        WaitEvent(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateLoaded);
        OMX_FreeHandle(h);
        h = nullptr;
    }

    tvo_omx::AudioDecoder *Model() { return dynamic_cast<tvo_omx::AudioDecoder *>(tvo_omx_component_of(h)); }

    /* Appends bytes behind what is buffered; returns how many fitted. */
    size_t Append(const uint8_t *p, size_t n)
    {
        size_t take = std::min(n, (size_t)kInSize - buffered);
        memcpy(in->pBuffer + buffered, p, take);
        buffered += take;
        return take;
    }

    /* One decode: FillThisBuffer, then EmptyThisBuffer with every buffered byte; waits for both
     * back and moves the left bytes to the front. */
    bool Decode(Step *s, OMX_U32 flags = 0, OMX_TICKS ts = 0)
    {
        std::vector<uint8_t> handed(in->pBuffer, in->pBuffer + buffered);
        {
            std::lock_guard<std::mutex> g(m_);
            in_back_ = out_back_ = false;
        }
        out->nFilledLen = 0;
        in->nOffset = 0;
        in->nFilledLen = (OMX_U32)buffered;
        in->nFlags = flags;
        in->nTimeStamp = ts;
        auto t0 = std::chrono::steady_clock::now();
        if (OMX_FillThisBuffer(h, out) != OMX_ErrorNone || OMX_EmptyThisBuffer(h, in) != OMX_ErrorNone)
            return false;
        std::unique_lock<std::mutex> g(m_);
        if (!cv_.wait_for(g, std::chrono::seconds(5), [this] { return in_back_ && out_back_; }))
            return false;
        s->ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        s->pcm_bytes = out->nFilledLen;
        s->out_flags = out->nFlags;
        s->ts = out->nTimeStamp;
        s->left = in->nFilledLen;
        s->in_offset = in->nOffset;
        s->untouched = memcmp(handed.data(), in->pBuffer, buffered) == 0;
        s->pcm.assign(out->pBuffer, out->pBuffer + out->nFilledLen);
        s->out_first = out_first_;
        if (s->left > buffered)
            return false;
        memmove(in->pBuffer, in->pBuffer + (buffered - s->left), s->left);
        buffered = s->left;
        return true;
    }

    /* The whole stream through the decoder, topping the input buffer up before each decode. */
    std::vector<int16_t> DecodeAll(const std::vector<uint8_t> &es, bool eos = true)
    {
        std::vector<int16_t> pcm;
        size_t at = 0;
        for (int guard = 0; guard < 100000; guard++) {
            at += Append(es.data() + at, es.size() - at);
            if (buffered == 0)
                break;
            Step s;
            if (!Decode(&s, eos && at == es.size() ? OMX_BUFFERFLAG_EOS : 0))
                break;
            const int16_t *p = reinterpret_cast<const int16_t *>(s.pcm.data());
            pcm.insert(pcm.end(), p, p + s.pcm.size() / 2);
        }
        return pcm;
    }

    bool WaitEvent(OMX_EVENTTYPE ev, OMX_U32 d1, OMX_U32 d2, int ms = 3000)
    {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] {
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if (it->event == ev && it->d1 == d1 && it->d2 == d2) {
                    events_.erase(it);
                    return true;
                }
            }
            return false;
        });
    }
    int CountEvents(OMX_EVENTTYPE ev)
    {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (const Event &e : events_)
            n += e.event == ev;
        return n;
    }

private:
    OMX_ERRORTYPE SetPort(OMX_U32 port, OMX_DIRTYPE dir, OMX_U32 size, const char *mime, OMX_AUDIO_CODINGTYPE coding)
    {
        OMX_PARAM_PORTDEFINITIONTYPE d;
        memset(&d, 0, sizeof d);
        OMX_INIT_PARAM(&d);
        d.nPortIndex = port;
        d.eDir = dir;
        d.nBufferCountActual = 1;
        d.nBufferCountMin = 1;
        d.nBufferSize = size;
        d.bEnabled = OMX_TRUE;
        d.eDomain = OMX_PortDomainAudio;
        d.format.audio.cMIMEType = (OMX_STRING)mime;
        d.format.audio.eEncoding = coding;
        d.nBufferAlignment = 32;
        return OMX_SetParameter(h, OMX_IndexParamPortDefinition, &d);
    }

    static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR)
    {
        auto *c = static_cast<DecClient *>(app);
        std::lock_guard<std::mutex> g(c->m_);
        c->events_.push_back({e, d1, d2});
        c->cv_.notify_all();
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE OnEmpty(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *)
    {
        auto *c = static_cast<DecClient *>(app);
        std::lock_guard<std::mutex> g(c->m_);
        c->in_back_ = true;
        c->out_first_ = c->out_back_;
        c->cv_.notify_all();
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE OnFill(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *)
    {
        auto *c = static_cast<DecClient *>(app);
        std::lock_guard<std::mutex> g(c->m_);
        c->out_back_ = true;
        c->cv_.notify_all();
        return OMX_ErrorNone;
    }

    OMX_CALLBACKTYPE cb_{OnEvent, OnEmpty, OnFill};
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    bool in_back_ = false, out_back_ = false, out_first_ = false;
};

/* Frequency of the left channel's tone, from its rising crossings (with a hysteresis, so that
 * the near-silence at the ends does not count). */
double tone_hz(const std::vector<int16_t> &pcm, int rate)
{
    constexpr int kThreshold = 1000; /* the tone's peak is about 4,000 */
    long first = -1, last = -1;
    int crossings = 0;
    bool low = false;
    for (size_t i = 0; i < pcm.size(); i += 2) {
        if (pcm[i] < -kThreshold) {
            low = true;
        } else if (low && pcm[i] > kThreshold) {
            low = false;
            if (first < 0)
                first = (long)(i / 2);
            last = (long)(i / 2);
            crossings++;
        }
    }
    return crossings > 1 ? (crossings - 1) * (double)rate / (double)(last - first) : 0;
}

class AudDec : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char t[] = "/dev/shm/tvo_auddec_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        g_dir = t;
        setenv("TVO_ROOT", g_dir.c_str(), 1);
        setenv("TVO_PHYSMEM_MB", "64", 1);
        for (const Stream *s : {&kAac, &kMp2, &kMp2Mono441}) {
            std::string tone = "ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=" + std::to_string(s->rate) +
                               " -t 1 ";
            ASSERT_TRUE(run(tone + s->make + " '" + es_path(*s) + "'")) << s->name;
            /* the independent decode: ffmpeg's, to 16-bit stereo at 48 kHz */
            ASSERT_TRUE(run("ffmpeg -v error -y -i '" + es_path(*s) + "' -f s16le -ar 48000 -ac 2 '" + ref_path(*s) + "'"))
                << s->name;
        }
    }
    static void TearDownTestSuite()
    {
        (void)system(("rm -rf '" + g_dir + "'").c_str());
        unsetenv("TVO_ROOT");
    }
    void SetUp() override
    {
        tvo_auddec_set_fault(TVO_AUDDEC_OK, -1, 0);
        OMX_Init();
    }
    void TearDown() override
    {
        tvo_auddec_set_fault(TVO_AUDDEC_OK, -1, 0);
        OMX_Deinit();
    }
};

/* ---- decoding against ffmpeg's own decode ---- */

void check_against_reference(const Stream &s, const std::vector<int16_t> &pcm)
{
    std::vector<uint8_t> raw = read_file(ref_path(s));
    std::vector<int16_t> ref(raw.size() / 2);
    memcpy(ref.data(), raw.data(), ref.size() * 2);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(pcm.size(), ref.size()) << s.name << ": samples";
    size_t n = std::min(pcm.size(), ref.size());
    int worst = 0;
    for (size_t i = 0; i < n; i++)
        worst = std::max(worst, std::abs(pcm[i] - ref[i]));
    EXPECT_LE(worst, 2) << s.name << ": largest difference from ffmpeg's decode";
    EXPECT_NEAR(tone_hz(pcm, 48000), 1000.0, 2.0) << s.name;
    for (size_t i = 0; i + 1 < n; i += 2)
        ASSERT_LE(std::abs(pcm[i] - pcm[i + 1]), 16) << s.name << ": both channels carry the tone, sample " << i / 2;
}

TEST_F(AudDec, DecodesLikeFfmpeg)
{
    struct Case {
        const Stream *s;
        size_t frame_bytes; /* PCM of one frame at 48 kHz stereo */
    };
    for (const Case &c : {Case{&kAac, 4096}, Case{&kMp2, 4608}, Case{&kMp2Mono441, 0}}) {
        SCOPED_TRACE(c.s->name);
        DecClient d;
        ASSERT_EQ(d.Open(c.s->coding), OMX_ErrorNone);
        std::vector<uint8_t> es = read_file(es_path(*c.s));
        std::vector<int16_t> pcm = d.DecodeAll(es);
        check_against_reference(*c.s, pcm);
        tvo_omx::AudioDecoder::Stats st = d.Model()->GetStats();
        EXPECT_EQ(st.frames, frame_lengths(*c.s, es).size());
        EXPECT_EQ(st.empty, 0u);
        if (c.frame_bytes) {
            EXPECT_EQ(st.pcm_bytes, st.frames * c.frame_bytes);
        }
    }
}

/* One buffer of many frames: each decode takes exactly the first frame, gives back the rest
 * untouched, and carries the time stamp. */
TEST_F(AudDec, LeftBytesOverAMultiFrameBuffer)
{
    for (const Stream *s : {&kAac, &kMp2}) {
        SCOPED_TRACE(s->name);
        std::vector<uint8_t> es = read_file(es_path(*s));
        std::vector<size_t> lens = frame_lengths(*s, es);
        ASSERT_GT(lens.size(), 8u);
        DecClient d;
        ASSERT_EQ(d.Open(s->coding), OMX_ErrorNone);
        size_t six = 0;
        for (int i = 0; i < 6; i++)
            six += lens[(size_t)i];
        ASSERT_EQ(d.Append(es.data(), six), six);
        for (int i = 0; i < 6; i++) {
            size_t handed = d.buffered;
            DecClient::Step st;
            ASSERT_TRUE(d.Decode(&st, 0, 1000 + i));
            EXPECT_EQ(st.left, handed - lens[(size_t)i]) << "frame " << i;
            EXPECT_EQ(st.in_offset, 0u);
            EXPECT_TRUE(st.untouched);
            EXPECT_TRUE(st.out_first) << "the PCM comes back before the input";
            EXPECT_EQ(st.pcm_bytes, s->coding == OMX_AUDIO_CodingAAC ? 4096u : 4608u);
            EXPECT_EQ(st.ts, 1000 + i);
            EXPECT_EQ(st.out_flags, 0u);
        }
        EXPECT_EQ(d.buffered, 0u);
    }
}

/* Input that is not a whole frame, as the DSP answers it. */
TEST_F(AudDec, BadInput)
{
    std::vector<uint8_t> es = read_file(es_path(kAac));
    std::vector<size_t> lens = frame_lengths(kAac, es);
    std::vector<uint8_t> garbage(300);
    for (size_t i = 0; i < garbage.size(); i++)
        garbage[i] = (uint8_t)(i * 7 % 251); /* never 0xFF */
    struct Case {
        const char *name;
        std::vector<uint8_t> input;
        OMX_U32 left; /* expected bytes left */
    };
    std::vector<uint8_t> lead = garbage;
    lead.insert(lead.end(), es.begin(), es.begin() + (long)(lens[0] + lens[1]));
    std::vector<uint8_t> mid(es.begin() + 5, es.begin() + (long)(lens[0] + lens[1])); /* starts inside a frame */
    std::vector<uint8_t> truncated(es.begin(), es.begin() + (long)(lens[0] / 2));
    std::vector<uint8_t> rejected(es.begin(), es.begin() + (long)(lens[0] + lens[1]));
    std::fill(rejected.begin() + 7, rejected.begin() + (long)lens[0], 0xFF); /* the header kept, the payload not */
    const Case cases[] = {
        {"garbage before a frame: skipped up to it", lead, (OMX_U32)(lens[0] + lens[1])},
        {"starting inside a frame: skipped up to the next", mid, (OMX_U32)lens[1]},
        {"garbage only: all consumed", garbage, 0},
        {"a truncated frame: dropped", truncated, 0},
        {"a frame the decoder rejects: that frame consumed", rejected, (OMX_U32)lens[1]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DecClient d;
        ASSERT_EQ(d.Open(OMX_AUDIO_CodingAAC), OMX_ErrorNone);
        d.Append(c.input.data(), c.input.size());
        DecClient::Step st;
        ASSERT_TRUE(d.Decode(&st));
        EXPECT_EQ(st.pcm_bytes, 0u);
        EXPECT_EQ(st.left, c.left);
        EXPECT_TRUE(st.untouched);
        EXPECT_EQ(d.CountEvents(OMX_EventError), 0);
        if (c.left) { /* the client's next buffer starts on a frame and decodes */
            ASSERT_TRUE(d.Decode(&st));
            EXPECT_EQ(st.pcm_bytes, 4096u);
        }
    }
}

TEST_F(AudDec, EndOfStreamFlag)
{
    std::vector<uint8_t> es = read_file(es_path(kMp2));
    std::vector<size_t> lens = frame_lengths(kMp2, es);
    DecClient d;
    ASSERT_EQ(d.Open(OMX_AUDIO_CodingMP3), OMX_ErrorNone);
    d.Append(es.data(), lens[0] + lens[1]);
    DecClient::Step st;
    ASSERT_TRUE(d.Decode(&st, OMX_BUFFERFLAG_EOS));
    EXPECT_EQ(st.out_flags & OMX_BUFFERFLAG_EOS, 0u) << "a frame is left behind this one";
    EXPECT_FALSE(d.WaitEvent(OMX_EventBufferFlag, 1, OMX_BUFFERFLAG_EOS, 0));
    ASSERT_TRUE(d.Decode(&st, OMX_BUFFERFLAG_EOS));
    EXPECT_EQ(st.pcm_bytes, 4608u);
    EXPECT_EQ(st.out_flags & OMX_BUFFERFLAG_EOS, OMX_BUFFERFLAG_EOS);
    EXPECT_TRUE(d.WaitEvent(OMX_EventBufferFlag, 1, OMX_BUFFERFLAG_EOS));
}

/* An empty input with the flag after the last frame: the resampler's tail comes with it. */
TEST_F(AudDec, EndOfStreamOnAnEmptyInput)
{
    DecClient d;
    ASSERT_EQ(d.Open(OMX_AUDIO_CodingMP3), OMX_ErrorNone);
    std::vector<int16_t> pcm = d.DecodeAll(read_file(es_path(kMp2Mono441)), false);
    DecClient::Step st;
    ASSERT_TRUE(d.Decode(&st, OMX_BUFFERFLAG_EOS));
    EXPECT_GT(st.pcm_bytes, 0u);
    EXPECT_EQ(st.out_flags & OMX_BUFFERFLAG_EOS, OMX_BUFFERFLAG_EOS);
    EXPECT_TRUE(d.WaitEvent(OMX_EventBufferFlag, 1, OMX_BUFFERFLAG_EOS));
    const int16_t *p = reinterpret_cast<const int16_t *>(st.pcm.data());
    pcm.insert(pcm.end(), p, p + st.pcm.size() / 2);
    check_against_reference(kMp2Mono441, pcm);
}

TEST_F(AudDec, OutputTooSmallIsAnOverflow)
{
    std::vector<uint8_t> es = read_file(es_path(kAac));
    std::vector<size_t> lens = frame_lengths(kAac, es);
    DecClient d;
    ASSERT_EQ(d.Open(OMX_AUDIO_CodingAAC, 2048), OMX_ErrorNone);
    d.Append(es.data(), lens[0] + lens[1]);
    DecClient::Step st;
    ASSERT_TRUE(d.Decode(&st));
    EXPECT_EQ(st.pcm_bytes, 0u);
    EXPECT_EQ(st.left, lens[1]);
    EXPECT_TRUE(d.WaitEvent(OMX_EventError, (OMX_U32)OMX_ErrorOverflow, 1));
}

TEST_F(AudDec, UnsupportedCodingIsAnErrorEvent)
{
    std::vector<uint8_t> es = read_file(es_path(kAac));
    DecClient d;
    ASSERT_EQ(d.Open(OMX_AUDIO_CodingPCM), OMX_ErrorNone);
    EXPECT_TRUE(d.WaitEvent(OMX_EventError, (OMX_U32)OMX_ErrorUnsupportedSetting, 0));
    d.Append(es.data(), 4000);
    DecClient::Step st;
    ASSERT_TRUE(d.Decode(&st));
    EXPECT_EQ(st.pcm_bytes, 0u);
    EXPECT_EQ(st.left, 0u);
}

TEST_F(AudDec, RejectsOtherPortLayouts)
{
    OMX_HANDLETYPE h = nullptr;
    OMX_CALLBACKTYPE cb{};
    ASSERT_EQ(OMX_GetHandle(&h, (OMX_STRING) "OMX.TI.DSP.AUDDEC", nullptr, &cb), OMX_ErrorNone);
    OMX_PORT_PARAM_TYPE init;
    memset(&init, 0, sizeof init);
    OMX_INIT_PARAM(&init);
    init.nPorts = 3;
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamAudioInit, &init), OMX_ErrorBadParameter);
    OMX_AUDIO_PARAM_AACPROFILETYPE aac;
    memset(&aac, 0, sizeof aac);
    OMX_INIT_PARAM(&aac);
    aac.nPortIndex = 1;
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamAudioAac, &aac), OMX_ErrorBadPortIndex);
    aac.nPortIndex = 0;
    aac.nSampleRate = 48000;
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamAudioAac, &aac), OMX_ErrorNone);
    std::vector<uint8_t> rec = tvo_omx_component_of(h)->RecordedParam(OMX_IndexParamAudioAac, 0);
    ASSERT_EQ(rec.size(), sizeof aac);
    EXPECT_EQ(memcmp(rec.data(), &aac, sizeof aac), 0);
    EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
}

/* ---- injected faults, on the instance and through the board ---- */

TEST_F(AudDec, InjectedFaults)
{
    std::vector<uint8_t> es = read_file(es_path(kAac));
    std::vector<size_t> lens = frame_lengths(kAac, es);
    struct Case {
        const char *name;
        void (*inject)(tvo_omx::AudioDecoder *);
        int empty_frames;    /* first frames that come back empty */
        OMX_ERRORTYPE error; /* event of the first frame */
        double min_ms;       /* each frame at least this long */
    };
    const Case cases[] = {
        {"InjectEmptyOutput(2)", [](tvo_omx::AudioDecoder *m) { m->InjectEmptyOutput(2); }, 2, OMX_ErrorNone, 0},
        {"InjectError", [](tvo_omx::AudioDecoder *m) { m->InjectError(OMX_ErrorHardware); }, 1, OMX_ErrorHardware, 0},
        {"SetDelayMs(60)", [](tvo_omx::AudioDecoder *m) { m->SetDelayMs(60); }, 0, OMX_ErrorNone, 60},
        {"board: empty 2", [](tvo_omx::AudioDecoder *) { ASSERT_EQ(tvo_auddec_set_fault_text("empty 2"), 0); }, 2,
         OMX_ErrorNone, 0},
        {"board: error 1", [](tvo_omx::AudioDecoder *) { ASSERT_EQ(tvo_auddec_set_fault_text("error 1"), 0); }, 1,
         OMX_ErrorStreamCorrupt, 0},
        {"board: delay 60", [](tvo_omx::AudioDecoder *) { ASSERT_EQ(tvo_auddec_set_fault_text("delay 60"), 0); }, 0,
         OMX_ErrorNone, 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tvo_auddec_set_fault(TVO_AUDDEC_OK, -1, 0);
        DecClient d;
        ASSERT_EQ(d.Open(OMX_AUDIO_CodingAAC), OMX_ErrorNone);
        c.inject(d.Model());
        size_t n = 4, total = 0;
        for (size_t i = 0; i < n; i++)
            total += lens[i];
        d.Append(es.data(), total);
        for (size_t i = 0; i < n; i++) {
            size_t handed = d.buffered;
            DecClient::Step st;
            ASSERT_TRUE(d.Decode(&st));
            EXPECT_EQ(st.pcm_bytes, (int)i < c.empty_frames ? 0u : 4096u) << "frame " << i;
            EXPECT_EQ(st.left, handed - lens[i]) << "the frame is consumed all the same";
            EXPECT_GE(st.ms, c.min_ms);
        }
        if (c.error != OMX_ErrorNone) {
            EXPECT_TRUE(d.WaitEvent(OMX_EventError, (OMX_U32)c.error, 0));
        }
        EXPECT_EQ(d.CountEvents(OMX_EventError), 0) << "one error event only";
    }
}

/* A delayed frame does not hold the component back when the client leaves Executing. */
TEST_F(AudDec, LeavingExecutingCutsADelayShort)
{
    std::vector<uint8_t> es = read_file(es_path(kAac));
    DecClient d;
    ASSERT_EQ(d.Open(OMX_AUDIO_CodingAAC), OMX_ErrorNone);
    d.Model()->SetDelayMs(5000);
    d.Append(es.data(), 2000);
    d.in->nFilledLen = (OMX_U32)d.buffered;
    ASSERT_EQ(OMX_FillThisBuffer(d.h, d.out), OMX_ErrorNone);
    ASSERT_EQ(OMX_EmptyThisBuffer(d.h, d.in), OMX_ErrorNone);
    ASSERT_EQ(OMX_SendCommand(d.h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    EXPECT_TRUE(d.WaitEvent(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle, 2000));
    EXPECT_EQ(d.Model()->BuffersHeld(0) + d.Model()->BuffersHeld(1), 0);
}

TEST(AudDecFaultText, Syntax)
{
    struct Case {
        const char *text;
        int rc;
    };
    for (const Case &c : {Case{"empty", 0}, Case{"empty 3", 0}, Case{"delay 40", 0}, Case{"delay 40 2", 0},
                          Case{"error 1", 0}, Case{"none", 0}, Case{"delay", -EINVAL}, Case{"empty -1", -EINVAL},
                          Case{"empty 1 2", -EINVAL}, Case{"slow", -EINVAL}, Case{"", -EINVAL}})
        EXPECT_EQ(tvo_auddec_set_fault_text(c.text), c.rc) << c.text;
    ASSERT_EQ(tvo_auddec_set_fault_text("delay 40 2"), 0);
    int ms = 0;
    EXPECT_EQ(tvo_auddec_take_fault(&ms), TVO_AUDDEC_DELAY);
    EXPECT_EQ(ms, 40);
    EXPECT_EQ(tvo_auddec_take_fault(&ms), TVO_AUDDEC_DELAY);
    EXPECT_EQ(tvo_auddec_take_fault(&ms), TVO_AUDDEC_OK) << "two frames only";
    tvo_auddec_set_fault(TVO_AUDDEC_OK, -1, 0);
}

/* The board description's key reaches the decoder. */
TEST_F(AudDec, BoardKey)
{
    std::string conf = g_dir + "/board.conf";
    {
        std::ofstream f(conf);
        f << "auddec_fault=empty 1\n";
    }
    setenv("TVO_BOARD_CONF", conf.c_str(), 1);
    EXPECT_EQ(tvo_board_boot(), 0);
    unsetenv("TVO_BOARD_CONF");
    std::vector<uint8_t> es = read_file(es_path(kMp2));
    std::vector<size_t> lens = frame_lengths(kMp2, es);
    DecClient d;
    ASSERT_EQ(d.Open(OMX_AUDIO_CodingMP3), OMX_ErrorNone);
    d.Append(es.data(), lens[0] + lens[1]);
    DecClient::Step st;
    ASSERT_TRUE(d.Decode(&st));
    EXPECT_EQ(st.pcm_bytes, 0u);
    ASSERT_TRUE(d.Decode(&st));
    EXPECT_EQ(st.pcm_bytes, 4608u);
}

/* One instance a track: two streams at once, each as ffmpeg decodes it. */
TEST_F(AudDec, TwoInstancesAtOnce)
{
    std::vector<int16_t> pcm[2];
    const Stream *streams[2] = {&kAac, &kMp2Mono441};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) {
        threads.emplace_back([&, i] {
            DecClient d;
            ASSERT_EQ(d.Open(streams[i]->coding), OMX_ErrorNone);
            pcm[i] = d.DecodeAll(read_file(es_path(*streams[i])));
        });
    }
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < 2; i++)
        check_against_reference(*streams[i], pcm[i]);
}

} // namespace
