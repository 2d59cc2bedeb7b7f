#include "afp_test_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#ifndef AFP_TEST_SCRIPT_DIR
#define AFP_TEST_SCRIPT_DIR "."
#endif

namespace afp_test {

const char kVersion[] = "ROVA_AFP_SIG_2.1\n";

TempDir::TempDir()
{
    char tmpl[] = "/tmp/afp_test_XXXXXX";
    const char *p = mkdtemp(tmpl);
    path_ = p ? p : "";
}

TempDir::~TempDir()
{
    if (!path_.empty())
        run("rm -rf '" + path_ + "'");
}

int run(const std::string &cmd)
{
    const int rc = system(cmd.c_str());
    if (rc == -1 || !WIFEXITED(rc))
        return -1;
    return WEXITSTATUS(rc);
}

namespace {
uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }
void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s += (char)((v >> (8 * i)) & 0xff);
}
void put16(std::string &s, uint16_t v)
{
    s += (char)(v & 0xff);
    s += (char)(v >> 8);
}
} // namespace

bool read_wav(const std::string &path, Wav &out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<unsigned char> d;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        d.insert(d.end(), buf, buf + n);
    fclose(f);
    if (d.size() < 12 || memcmp(d.data(), "RIFF", 4) || memcmp(d.data() + 8, "WAVE", 4))
        return false;
    size_t pos = 12;
    bool fmt_ok = false;
    while (pos + 8 <= d.size()) {
        const uint32_t len = le32(&d[pos + 4]);
        const unsigned char *body = &d[pos + 8];
        if (!memcmp(&d[pos], "fmt ", 4) && len >= 16) {
            const uint16_t tag = le16(body), bits = le16(body + 14);
            out.channels = le16(body + 2);
            out.rate = (int)le32(body + 4);
            fmt_ok = (tag == 1 || tag == 0xfffe) && bits == 16;
        } else if (!memcmp(&d[pos], "data", 4)) {
            if (!fmt_ok)
                return false;
            const size_t avail = std::min<size_t>(len, d.size() - pos - 8);
            out.samples.resize(avail / 2);
            for (size_t i = 0; i < out.samples.size(); i++)
                out.samples[i] = (int16_t)le16(body + 2 * i);
            return true;
        }
        pos += 8 + len + (len & 1);
    }
    return false;
}

Wav concat(std::initializer_list<const Wav *> parts)
{
    Wav w;
    w.rate = 48000;
    w.channels = 2;
    for (const Wav *p : parts)
        w.samples.insert(w.samples.end(), p->samples.begin(), p->samples.end());
    return w;
}

Wav head(const Wav &src, double seconds)
{
    Wav w = src;
    w.samples.resize((size_t)(seconds * src.rate) * src.channels);
    return w;
}

bool write_wav(const std::string &path, const Wav &w)
{
    std::string s = "RIFF";
    const uint32_t data = (uint32_t)(w.samples.size() * 2);
    put32(s, 36 + data);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);
    put16(s, (uint16_t)w.channels);
    put32(s, (uint32_t)w.rate);
    put32(s, (uint32_t)(w.rate * w.channels * 2));
    put16(s, (uint16_t)(w.channels * 2));
    put16(s, 16);
    s += "data";
    put32(s, data);
    for (int16_t v : w.samples)
        put16(s, (uint16_t)v);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(s.data(), 1, s.size(), f) == s.size();
    return fclose(f) == 0 && ok;
}

bool make_test_audio(const std::string &dir, int long_seconds)
{
    std::string cmd = std::string("bash '") + AFP_TEST_SCRIPT_DIR + "/make_afp_audio.sh' '" + dir + "'";
    if (long_seconds > 0)
        cmd += " " + std::to_string(long_seconds);
    return run(cmd) == 0;
}

namespace {
void quiet(const char *, ...) {}
} // namespace

afp_gen_params_t default_params(int channels, int stereo, int primary_track)
{
    afp_gen_params_t p;
    memset(&p, 0, sizeof p);
    p.sample_rate = 48000;
    p.stereo = stereo;
    p.match_duration = 1200;
    p.lowdb_pulldown = 0;
    p.err_log = capture_log;
    p.info_log = quiet;
    snprintf(p.version, sizeof p.version, "%s", kVersion);
    p.peak_wait_factor = afp_peak_wait_factor(p.match_duration);
    p.channels = channels;
    p.primary_track = primary_track;
    for (int &m : p.track_sig_map)
        m = 0;
    p.shift = 12;
    return p;
}

std::vector<uint16_t> fingerprint_words(const afp_gen_params_t &params, const int16_t *pcm, size_t frames)
{
    afp_gen_params_t p = params;
    p.info_log = quiet;
    afp_gen_ctx_t *g = audio_fingerprint_init(&p);
    std::vector<uint16_t> words;
    if (!g)
        return words;
    const int R = g->ring_words;
    int taken = g->ring_wr;
    auto harvest = [&] {
        while (taken != g->ring_wr) {
            words.push_back(g->fp_ring[taken]);
            taken = (taken + 1) % R;
        }
    };
    afp_detect_result_t res;
    int det;
    /* 10 ms pieces: never more new words than the ring holds between two harvests */
    const size_t piece = (size_t)p.sample_rate / 100;
    for (size_t f = 0; f < frames; f += piece) {
        const size_t n = std::min(piece, frames - f);
        audio_fingerprint_gen(g, pcm + f * p.channels, (int)(n * p.channels), &det, AFP_MODE_DETECT, &res);
        harvest();
    }
    /* frames left over by the per-call time budget */
    while (g->wr_pos - g->rd_pos > AFP_FRAME_LEN) {
        audio_fingerprint_gen(g, pcm, 0, &det, AFP_MODE_DETECT, &res);
        harvest();
    }
    audio_fingerprint_deinit(g);
    return words;
}

bool write_signature(const std::string &dir, const std::string &id, const SigHeader &h,
                     const std::vector<uint16_t> &words)
{
    FILE *f = fopen((dir + "/" + id + "_AUD.dat").c_str(), "w");
    if (!f)
        return false;
    fprintf(f, "signature_name=%s\n", h.name.empty() ? id.c_str() : h.name.c_str());
    fprintf(f, "signature_type=%s\n", h.type.c_str());
    fprintf(f, "duration=%d\n", h.duration_ms);
    fprintf(f, "version=%s", h.version.c_str());
    fprintf(f, "ref_afp_offset_from_promo_start=%d\n", h.ref_offset_ms);
    for (const std::string &line : h.extra)
        fprintf(f, "%s\n", line.c_str());
    for (size_t i = 0; i + 2 < words.size(); i += 3)
        fprintf(f, "%u %u %u\n", words[i], words[i + 1], words[i + 2]);
    return fclose(f) == 0;
}

bool write_clip_signature(const std::string &dir, const std::string &id, const afp_gen_params_t &p,
                          const Wav &clip)
{
    std::vector<uint16_t> words = fingerprint_words(p, clip.samples.data(), clip.frames());
    if (words.size() < 6)
        return false;
    words.erase(words.begin(), words.begin() + AFP_WORDS_PER_FRAME);
    SigHeader h;
    h.duration_ms = (int)(clip.frames() * 1000 / (size_t)clip.rate);
    h.ref_offset_ms = p.shift; /* the second frame starts one shift into the promo */
    return write_signature(dir, id, h, words);
}

Detection feed_programme(afp_gen_ctx_t *gen, const Wav &programme, double clip_start, int buffer_frames)
{
    Detection d;
    afp_detect_result_t res;
    memset(&res, 0, sizeof res);
    const size_t frames = programme.frames();
    const int ch = programme.channels;
    for (size_t f = 0; f < frames; f += (size_t)buffer_frames) {
        const size_t n = std::min((size_t)buffer_frames, frames - f);
        int det = 0;
        audio_fingerprint_gen(gen, programme.samples.data() + f * ch, (int)(n * ch), &det, AFP_MODE_DETECT, &res);
        if (det) {
            d.found = true;
            d.reported_ms = res.ms_since_promo_start;
            d.true_ms = ((double)(f + n) - clip_start) * 1000.0 / programme.rate;
            d.sigid = res.sigid;
            d.score = res.score;
            return d;
        }
    }
    return d;
}

std::vector<std::string> &captured_log()
{
    static std::vector<std::string> lines;
    return lines;
}

void capture_log(const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    captured_log().push_back(line);
}

} // namespace afp_test
