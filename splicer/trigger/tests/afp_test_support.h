/* Helpers of the fingerprint tests and benchmark: temporary folders, WAV files, the test
 * audio, and a signature writer that runs the generator over a clip and writes the signature
 * file format the trigger reads. */
#ifndef SPLICER_TRIGGER_TESTS_AFP_TEST_SUPPORT_H
#define SPLICER_TRIGGER_TESTS_AFP_TEST_SUPPORT_H

#include "audio_fingerprint.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace afp_test {

/* The version line the test signatures carry (line end included, as read from the version file). */
extern const char kVersion[];

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/* Runs a shell command; returns its exit status (-1 when it could not run). */
int run(const std::string &cmd);

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples; /* interleaved */
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

bool read_wav(const std::string &path, Wav &out);
bool write_wav(const std::string &path, const Wav &w);
/* The parts one after the other (48 kHz stereo, as the test audio is). */
Wav concat(std::initializer_list<const Wav *> parts);
/* The first `seconds` of src. */
Wav head(const Wav &src, double seconds);

/* Makes the test audio in dir with tests/make_afp_audio.sh; long_seconds > 0 adds long.wav. */
bool make_test_audio(const std::string &dir, int long_seconds = 0);

/* The generator parameters of the trigger's defaults: 48 kHz, 1200 ms match, 12 ms shift. */
afp_gen_params_t default_params(int channels = 2, int stereo = 1, int primary_track = 1);

/* Runs a fresh generator over interleaved audio from its start and returns the ring words of
 * every frame, three per frame, in order. */
std::vector<uint16_t> fingerprint_words(const afp_gen_params_t &p, const int16_t *pcm, size_t frames);

struct SigHeader {
    std::string name;
    std::string type = "reference";
    int duration_ms = 0;
    std::string version = kVersion; /* written as is: it ends with its line feed */
    int ref_offset_ms = 0;
    std::vector<std::string> extra; /* further "key=value" lines */
};

/* Writes "<dir>/<id>_AUD.dat": the header, then the words three per line. */
bool write_signature(const std::string &dir, const std::string &id, const SigHeader &h,
                     const std::vector<uint16_t> &words);

/* The signature of a clip: its fingerprint from the second frame on (the first frame's
 * band energies have no predecessor inside the clip), so the reference starts one shift
 * window after the promo start. */
bool write_clip_signature(const std::string &dir, const std::string &id, const afp_gen_params_t &p,
                          const Wav &clip);

struct Detection {
    bool found = false;
    int reported_ms = 0;       /* ms since promo start as reported */
    double true_ms = 0;        /* audio fed since the promo start, ms */
    std::string sigid;
    int score = 0;
};

/* Feeds a programme to a generator in buffers of buffer_frames sample frames and returns the
 * first detection. clip_start is the promo's first sample frame in the programme (for the
 * true offset). */
Detection feed_programme(afp_gen_ctx_t *gen, const Wav &programme, double clip_start, int buffer_frames = 960);

/* Collects the generator's log lines (for the error and info callbacks). */
void capture_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::vector<std::string> &captured_log();

} // namespace afp_test

#endif
