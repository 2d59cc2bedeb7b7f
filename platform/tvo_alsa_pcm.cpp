/* The sound card of the simulated board: an ALSA external PCM plugin (alsa-lib's ioplug), built
 * as libasound_module_pcm_tvo.so. The board boot writes an ALSA configuration that names it
 * (tvo_alsa_conf.h): "hw:APP32,N" opens it directly, "plughw:APP32,N" through alsa-lib's plug
 * converter, with the files and faults of the board description.
 *
 * The card's position runs from snd_pcm_start on CLOCK_MONOTONIC at the rate the program set
 * (any rate from 8000 to 192000 Hz; S16_LE; MMAP_INTERLEAVED or RW_INTERLEAVED; 1 to the
 * device's channel count; buffers up to 32 MB of at least two periods), as a sound card's DMA:
 * - Playback consumes the queued frames at the rate, times (1 + ppm / 10^6) of the device, times
 *   the FPGA's audio clock ratio: power-on divider / divider now, the divider being bits 27..0 of
 *   /proc/fpga/sdiout_audio_fracfreq (resolved through the path seam by the board boot; read
 *   whenever the program asks the position and every 20 ms at most; the nominal rate when the
 *   file is missing, the last rate while it does not parse). Each consumed frame goes into the device's WAV recording when the card passes it, so
 *   snd_pcm_delay, snd_pcm_avail_update and the file agree to the frame.
 * - Capture produces frames at the rate times (1 + ppm / 10^6) from the device's input WAV.
 * - A playback stream whose position reaches the program's (it ran dry), or a capture stream
 *   whose buffer the program let fill, stops in XRUN: snd_pcm_avail_update returns -EPIPE until
 *   snd_pcm_prepare or a reopen. A draining playback stream stops when it has played everything.
 *   As with a kernel driver, snd_pcm_start of a playback stream with nothing queued is -EPIPE.
 * - snd_pcm_rewind: alsa-lib rewinds down to the hardware position it read last; frames the card
 *   consumed since then are not taken back (they are in the recording): the card's position steps
 *   back to the program's, so they are followed by the rewritten frames, a few frames late.
 * - Poll: one descriptor; ready (POLLOUT or POLLIN) when avail >= avail_min, POLLERR in XRUN; a
 *   draining stream is ready once it has played everything. The card signals it every period.
 * - Opening an unknown card or device, or a stream the device does not have: -ENOENT. A stream
 *   already open in a process of the board (a lock file in .board/alsa/): -EBUSY.
 * A running stream has a thread of its own, the card's clock, at tvo::sim_hardware_priority.
 *
 * Recording (playback): a 16-bit PCM WAV file of the stream's channels and rate, created at its
 * first hw_params in a process and appended to by later opens of the process (a reopen after an
 * underrun goes on in the same file); a set-up with another channel count or rate starts it anew.
 * After every append its RIFF and data sizes are rewritten, so it is a valid WAV at every moment,
 * after a kill -9 too. Beside it "<file>.times" gets one line per period the card starts:
 *     <frame> <monotonic ms>
 * frame: index in the WAV of the first frame of the period (periods count from the stream's start);
 * ms: when the card played that frame (CLOCK_MONOTONIC, whole milliseconds), from its clock.
 * The recording stops at the 4 GB size limit of WAV (noted on stderr).
 *
 * Input (capture): a 16-bit PCM WAV of any channel count; channel c of the stream takes channel
 * c modulo the file's count; one file frame per stream frame, whatever the file's rate; at its
 * end the file starts again (a loop). The input runs by time, as a signal does: its first frame
 * is at the first snd_pcm_start of the device in the process, and a later start (after a stop,
 * an overrun, a reopen) takes the frame due then; what the card did not capture is lost. Without
 * an input file, or with a missing one, the input is silence (noted on stderr); a file that is
 * not 16-bit PCM WAV makes the open fail with -EINVAL. The file is mapped once per process:
 * replace it (a new file) rather than rewrite it in place while a program captures. With a
 * "times" file (the board's audio_in_times) the card appends a line for every period it
 * captures: "<input frame> <monotonic ms>", the frame counted from the input's first frame
 * (before the loop's modulo), the time when the card captured it.
 *
 * Faults: command lines from the board description (alsa_fault=<command>, in force from the
 * first open of the board in the process) and from the board's control file (alsa_control=,
 * default .board/alsa.ctl), which each process reads from its start and then follows as lines
 * are appended: at every open, hw_params and start, and every 20 ms at most while a stream runs:
 *   open <card>,<dev> [n|always]    the next n opens (default 1) fail with -EBUSY
 *   setup <card>,<dev> [n|always]   the next n hw_params fail with -EIO
 *   start <card>,<dev> [n|always]   the next n snd_pcm_start fail with -EIO
 *   underrun <card>,<dev>           the running playback stream goes to XRUN now (or when it
 *                                   next runs)
 *   overrun <card>,<dev>            the running capture stream goes to XRUN now (or when it next
 *                                   runs)
 *   stall <card>,<dev> <ms>         the card's position stands still for ms: capture gets no
 *                                   frames and the input runs on (those frames are lost);
 *                                   playback consumes nothing
 *   clear <card>,<dev>              drops the device's faults
 */
#include "tvo_board.h"
#include "tvo_sim_thread.h"
#include "tvo_wav.h"

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kMinRate = 8000;
constexpr unsigned kMaxRate = 192000;
/* room for the capture buffer the audio loop asks (rate x channels x 12 frames) up to 4 channels;
 * more channels get the nearest size, as from a card */
constexpr unsigned kMaxBufferBytes = 32u << 20;
constexpr unsigned kMinPeriodBytes = 64;
constexpr unsigned kMaxPeriods = 1u << 20;
constexpr uint32_t kDividerMask = 0x0FFFFFFFu; /* bits 31..28 of a divider word are control bits */
/* a running stream looks at the control file at least this often, whatever its period */
constexpr int64_t kControlPollNs = 20 * 1000000;
/* largest data chunk whose RIFF size (data + 36) still fits in 32 bits */
constexpr uint64_t kWavMaxData = 0xFFFFFFFFull - 36;

int64_t mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* --------------------------------------------------------------------------- board state */

constexpr int kAlways = -1;

struct Faults {
    int open = 0, setup = 0, start = 0; /* calls still to fail; kAlways: every one */
    bool underrun = false, overrun = false;
    unsigned stall_ms = 0;
};

/* Takes one failure from a count: true when the call must fail. */
bool take(int &count)
{
    if (count == kAlways)
        return true;
    if (count > 0) {
        count--;
        return true;
    }
    return false;
}

/* One direction of one device, kept for the process across opens: the recording goes on and
 * the input keeps its clock. */
struct Stream {
    std::string dev;  /* "APP32,2" */
    bool playback = false;
    std::string file; /* recording, or input ("" : silence) */
    unsigned max_channels = 8;
    double ppm = 0;

    /* recording */
    int wav_fd = -1, times_fd = -1;
    unsigned rec_channels = 0, rec_rate = 0;
    uint64_t rec_frames = 0;
    bool rec_full = false;

    /* input */
    std::string in_times_file; /* "<input frame> <ms>" a captured period ("": none) */
    int in_times_fd = -1;
    bool input_loaded = false;
    const uint8_t *map = nullptr;
    size_t map_len = 0;
    const int16_t *samples = nullptr;
    uint64_t in_frames = 0;
    unsigned in_channels = 0;
    bool origin_set = false;
    int64_t origin_ns = 0;

    ~Stream()
    {
        if (wav_fd >= 0)
            close(wav_fd);
        if (times_fd >= 0)
            close(times_fd);
        if (in_times_fd >= 0)
            close(in_times_fd);
        if (map)
            munmap((void *)map, map_len);
    }
};

struct Board {
    std::string id;
    long long generation = 0;
    std::string control, lockdir, fracfreq;
    std::vector<std::string> cards;

    std::mutex lock; /* everything below */
    long ctl_offset = 0;
    std::string ctl_partial;
    std::map<std::string, Faults> faults; /* by device, "APP32,2" */
    std::map<std::string, std::shared_ptr<Stream>> streams;

    void apply(const std::string &line, const char *from);
    void poll_control();
};

void Board::apply(const std::string &line, const char *from)
{
    char word[32] = "", dev[64] = "", arg[32] = "";
    int n = sscanf(line.c_str(), " %31s %63s %31s", word, dev, arg);
    if (n <= 0 || word[0] == '#')
        return;
    std::string w = word;
    bool ok = n >= 2 && strchr(dev, ',') != nullptr;
    if (ok) {
        Faults &f = faults[dev];
        char *end = nullptr;
        long v = n == 3 ? strtol(arg, &end, 10) : 1;
        bool always = n == 3 && strcmp(arg, "always") == 0;
        bool num_ok = n < 3 || always || (*end == '\0' && v >= 0 && v <= 3600000);
        int count = always ? kAlways : (int)v;
        if (!num_ok)
            ok = false;
        else if (w == "open")
            f.open = count;
        else if (w == "setup")
            f.setup = count;
        else if (w == "start")
            f.start = count;
        else if (w == "underrun" && n == 2)
            f.underrun = true;
        else if (w == "overrun" && n == 2)
            f.overrun = true;
        else if (w == "stall" && n == 3 && !always)
            f.stall_ms = (unsigned)v;
        else if (w == "clear" && n == 2)
            f = Faults();
        else
            ok = false;
    }
    if (!ok)
        fprintf(stderr, "tvo pcm: %s: unknown command \"%s\"\n", from, line.c_str());
}

/* Applies the lines appended to the control file since the last look. Called with the lock. */
void Board::poll_control()
{
    if (control.empty())
        return;
    int fd = open(control.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size < ctl_offset) { /* the file was started anew */
        ctl_offset = 0;
        ctl_partial.clear();
    }
    char buf[4096];
    ssize_t got;
    while ((got = pread(fd, buf, sizeof buf, ctl_offset)) > 0) {
        ctl_offset += got;
        ctl_partial.append(buf, (size_t)got);
    }
    close(fd);
    size_t nl;
    while ((nl = ctl_partial.find('\n')) != std::string::npos) {
        std::string line = ctl_partial.substr(0, nl);
        ctl_partial.erase(0, nl + 1);
        apply(line, control.c_str());
    }
}

/* The board in force in this process. The library stays loaded once opened (linked with
 * -z nodelete), so this outlives every PCM handle: the control file is read once, and the
 * recordings and inputs go on across reopens. */
std::mutex g_lock;
std::shared_ptr<Board> *g_board = new std::shared_ptr<Board>; /* never destroyed: threads may run at exit */

const char *conf_string(snd_config_t *c, const char *key, const char *def = "")
{
    snd_config_t *n;
    const char *s = nullptr;
    if (snd_config_search(c, key, &n) < 0 || snd_config_get_string(n, &s) < 0 || !s)
        return def;
    return s;
}

/* The board of this configuration: the one in force when it is the same (same id and
 * generation), else a new one that replaces it. */
std::shared_ptr<Board> board_for(snd_config_t *bconf)
{
    std::string id = conf_string(bconf, "id");
    long long gen = 0;
    snd_config_t *n;
    if (snd_config_search(bconf, "generation", &n) >= 0)
        snd_config_get_integer64(n, &gen);
    std::lock_guard<std::mutex> g(g_lock);
    std::shared_ptr<Board> &cur = *g_board;
    if (cur && cur->id == id && cur->generation == gen)
        return cur;
    auto b = std::make_shared<Board>();
    b->id = id;
    b->generation = gen;
    b->control = conf_string(bconf, "control");
    b->lockdir = conf_string(bconf, "lockdir");
    b->fracfreq = conf_string(bconf, "fracfreq");
    if (snd_config_search(bconf, "cards", &n) >= 0) {
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, n) {
            const char *cid;
            if (snd_config_get_id(snd_config_iterator_entry(i), &cid) >= 0)
                b->cards.push_back(cid);
        }
    }
    if (snd_config_search(bconf, "faults", &n) >= 0) {
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, n) {
            const char *s;
            if (snd_config_get_string(snd_config_iterator_entry(i), &s) >= 0)
                b->apply(s, "board description");
        }
    }
    cur = b;
    return b;
}

/* Maps the input file of a capture stream (once per stream). 0, or -EINVAL. */
int load_input(Stream *s)
{
    if (s->input_loaded)
        return 0;
    if (s->file.empty()) {
        fprintf(stderr, "tvo pcm: %s: no input file: capture gives silence\n", s->dev.c_str());
        s->input_loaded = true;
        return 0;
    }
    int fd = open(s->file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "tvo pcm: %s: input %s: %s: capture gives silence\n", s->dev.c_str(), s->file.c_str(),
                strerror(errno));
        s->input_loaded = true;
        return 0;
    }
    struct stat st;
    void *m = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        m = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    tvo_wav_info w;
    if (m == MAP_FAILED || tvo_wav_parse((const uint8_t *)m, (size_t)st.st_size, &w) != 0 ||
        w.data_offset % 2 != 0) {
        if (m != MAP_FAILED)
            munmap(m, (size_t)st.st_size);
        fprintf(stderr, "tvo pcm: %s: input %s is not a 16-bit PCM WAV file\n", s->dev.c_str(), s->file.c_str());
        return -EINVAL;
    }
    s->map = (const uint8_t *)m;
    s->map_len = (size_t)st.st_size;
    s->samples = (const int16_t *)(s->map + w.data_offset);
    s->in_channels = w.channels;
    s->in_frames = w.data_bytes / (2u * w.channels);
    s->input_loaded = true;
    return 0;
}

void write_all(int fd, const void *buf, size_t n, off_t off)
{
    const char *p = (const char *)buf;
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, off);
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= (size_t)w;
        off += w;
    }
}

void rec_close(Stream *s)
{
    if (s->wav_fd >= 0)
        close(s->wav_fd);
    if (s->times_fd >= 0)
        close(s->times_fd);
    s->wav_fd = s->times_fd = -1;
}

/* Makes the recording ready for a set-up of that format: 0 or -errno. */
int rec_prepare(Stream *s, unsigned channels, unsigned rate)
{
    if (s->wav_fd >= 0 && s->rec_channels == channels && s->rec_rate == rate)
        return 0;
    if (s->wav_fd >= 0 && s->rec_frames > 0)
        fprintf(stderr, "tvo pcm: %s: set up for %u channels at %u Hz: %s starts anew\n", s->dev.c_str(), channels,
                rate, s->file.c_str());
    rec_close(s);
    s->wav_fd = open(s->file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    s->times_fd = open((s->file + ".times").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (s->wav_fd < 0 || s->times_fd < 0) {
        int e = errno;
        fprintf(stderr, "tvo pcm: %s: cannot record to %s: %s\n", s->dev.c_str(), s->file.c_str(), strerror(e));
        rec_close(s);
        return -e;
    }
    s->rec_channels = channels;
    s->rec_rate = rate;
    s->rec_frames = 0;
    s->rec_full = false;
    uint8_t h[TVO_WAV_HEADER_BYTES];
    tvo_wav_header(h, channels, rate, 0);
    write_all(s->wav_fd, h, sizeof h, 0);
    return 0;
}

/* ----------------------------------------------------------------------------- one PCM */

struct Pcm {
    snd_pcm_ioplug_t io; /* alsa-lib's side; private_data points back here */
    std::shared_ptr<Board> board;
    std::shared_ptr<Stream> st;
    bool playback = false;
    int lock_fd = -1;
    int event_fd = -1;

    std::mutex lock; /* everything below */
    std::condition_variable cv;
    std::thread clock;
    bool stop_clock = false;
    bool running = false;

    /* set-up */
    unsigned channels = 0, rate = 0, frame_bytes = 0;
    snd_pcm_uframes_t buffer = 0, period = 0, boundary = 0, avail_min = 1;
    uint8_t *ring = nullptr; /* the buffer alsa-lib maps for the program */

    /* the card's clock: position p is reached at anchor_ns + (p - anchor_pos) / rate_eff */
    double rate_eff = 0;
    int64_t anchor_ns = 0;
    double anchor_pos = 0;
    uint64_t done = 0;          /* frames the card has moved (its position since prepare) */
    bool xrun = false;
    uint32_t divider = 0;       /* audio divider in use (playback) */
    int64_t input_base = 0;     /* input frame of position 0 (capture) */

    std::string name() const { return st->dev + (playback ? " playback" : " capture"); }

    double pos_at(int64_t t) const
    {
        return t <= anchor_ns ? anchor_pos : anchor_pos + (double)(t - anchor_ns) * rate_eff / 1e9;
    }
    int64_t time_of(double pos) const { return anchor_ns + (int64_t)llround((pos - anchor_pos) * 1e9 / rate_eff); }
    void reanchor(int64_t now, double new_rate)
    {
        anchor_pos = pos_at(now);
        anchor_ns = now;
        rate_eff = new_rate;
    }

    double playback_ratio();
    void read_divider(int64_t now);
    void take_faults(int64_t now);
    void record(uint64_t from, uint64_t to);
    void capture(uint64_t from, uint64_t to);
    void advance(int64_t now);
    void run_clock();
    void stop_running(std::unique_lock<std::mutex> &g);
    void signal() { (void)!eventfd_write(event_fd, 1); }
};

/* Ratio of the FPGA's output audio clock to its power-on clock. */
double Pcm::playback_ratio()
{
    const uint32_t d0 = TVO_FPGA_AUDIO_FRACFREQ_POWER_ON & kDividerMask;
    return divider ? (double)d0 / (double)divider : 1.0;
}

/* Reads the FPGA's audio divider and moves the pace when it changed. */
void Pcm::read_divider(int64_t now)
{
    if (!playback)
        return;
    uint32_t d = 0;
    const std::string &path = board->fracfreq;
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "r");
    if (!f) {
        d = TVO_FPGA_AUDIO_FRACFREQ_POWER_ON & kDividerMask; /* no FPGA file: nominal */
    } else {
        char buf[64] = "";
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = '\0';
        char *end = nullptr;
        unsigned long v = strtoul(buf, &end, 0);
        if (end != buf && (v & kDividerMask) != 0)
            d = (uint32_t)v & kDividerMask;
        else
            d = divider; /* being rewritten: keep the rate */
    }
    if (d == divider || d == 0)
        return;
    divider = d;
    double r = (double)rate * (1.0 + st->ppm * 1e-6) * playback_ratio();
    if (running)
        reanchor(now, r);
    else
        rate_eff = r;
}

/* Takes the device's pending runtime faults. Called with the lock, while running. */
void Pcm::take_faults(int64_t now)
{
    unsigned stall = 0;
    bool go_xrun = false;
    {
        std::lock_guard<std::mutex> g(board->lock);
        Faults &f = board->faults[st->dev];
        stall = f.stall_ms;
        f.stall_ms = 0;
        if (playback && f.underrun) {
            f.underrun = false;
            go_xrun = true;
        }
        if (!playback && f.overrun) {
            f.overrun = false;
            go_xrun = true;
        }
    }
    if (stall) {
        /* the position stands still; the input runs on, so the frames it had are lost. What
         * was due before the stall was captured (or played) first, with its own input frames. */
        advance(now);
        anchor_pos = pos_at(now);
        int64_t resume = std::max(now, anchor_ns) + (int64_t)stall * 1000000;
        if (!playback)
            input_base += (int64_t)llround((double)(resume - std::max(now, anchor_ns)) * rate_eff / 1e9);
        anchor_ns = resume;
    }
    if (go_xrun) {
        advance(now); /* what was due before the fault still happened */
        xrun = true;
    }
}

/* Appends positions [from, to) of the ring to the recording, with a .times line for every
 * period that starts among them. */
void Pcm::record(uint64_t from, uint64_t to)
{
    Stream *s = st.get();
    if (s->wav_fd < 0 || from >= to)
        return;
    for (uint64_t k = (from + period - 1) / period * period; k < to; k += period) {
        char line[64];
        int n = snprintf(line, sizeof line, "%llu %lld\n", (unsigned long long)(s->rec_frames + (k - from)),
                         (long long)(time_of((double)k) / 1000000));
        write_all(s->times_fd, line, (size_t)n, 0);
    }
    uint64_t room = kWavMaxData / frame_bytes - s->rec_frames;
    if (to - from > room) {
        if (!s->rec_full)
            fprintf(stderr, "tvo pcm: %s: %s reached the WAV size limit; recording stops\n", name().c_str(),
                    s->file.c_str());
        s->rec_full = true;
        to = from + room;
    }
    uint64_t p = from;
    while (p < to) {
        uint64_t slot = p % buffer;
        uint64_t n = std::min<uint64_t>(to - p, buffer - slot);
        write_all(s->wav_fd, ring + slot * frame_bytes, (size_t)(n * frame_bytes),
                  (off_t)(TVO_WAV_HEADER_BYTES + s->rec_frames * frame_bytes));
        s->rec_frames += n;
        p += n;
    }
    /* sizes after the samples: the header never claims more than the file holds */
    uint8_t h[TVO_WAV_HEADER_BYTES];
    tvo_wav_header(h, channels, rate, (uint32_t)(s->rec_frames * frame_bytes));
    write_all(s->wav_fd, h + 4, 4, 4);
    write_all(s->wav_fd, h + 40, 4, 40);
}

/* Fills positions [from, to) of the ring from the input. */
void Pcm::capture(uint64_t from, uint64_t to)
{
    Stream *s = st.get();
    if (!s->in_times_file.empty()) {
        if (s->in_times_fd < 0)
            s->in_times_fd = open(s->in_times_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        for (uint64_t k = (from + period - 1) / period * period; s->in_times_fd >= 0 && k < to; k += period) {
            char line[64];
            int n = snprintf(line, sizeof line, "%lld %lld\n", (long long)(input_base + (int64_t)k),
                             (long long)(time_of((double)k) / 1000000));
            write_all(s->in_times_fd, line, (size_t)n, 0);
        }
    }
    int16_t *out = nullptr;
    for (uint64_t p = from; p < to; p++) {
        out = (int16_t *)(ring + (p % buffer) * frame_bytes);
        if (!s->samples || s->in_frames == 0) {
            memset(out, 0, frame_bytes);
            continue;
        }
        int64_t in = input_base + (int64_t)p;
        const int16_t *frame = s->samples + (size_t)((uint64_t)in % s->in_frames) * s->in_channels;
        for (unsigned c = 0; c < channels; c++)
            out[c] = frame[c % s->in_channels];
    }
}

/* Moves the card up to `now`. Called with the lock. */
void Pcm::advance(int64_t now)
{
    if (!running || xrun)
        return;
    uint64_t target = (uint64_t)std::floor(pos_at(now));
    if (target <= done)
        return;
    uint64_t appl = io.appl_ptr;
    if (playback) {
        if (appl < done) {
            /* rewound below what the card had played: the card steps back to the program */
            anchor_pos -= (double)(done - appl);
            done = appl;
            target = (uint64_t)std::floor(pos_at(now));
        }
        /* as a card: the stream has run dry once its position reaches the program's */
        bool ran_dry = target >= appl;
        if (ran_dry)
            target = appl;
        record(done, target);
        done = target;
        if (ran_dry && io.state != SND_PCM_STATE_DRAINING)
            xrun = true;
    } else {
        bool full = target > appl + buffer;
        if (full)
            target = appl + buffer;
        capture(done, target);
        done = target;
        if (full)
            xrun = true;
    }
}

void Pcm::run_clock()
{
    tvo::sim_hardware_priority();
    std::unique_lock<std::mutex> g(lock);
    while (!stop_clock) {
        /* the next period boundary after the position; a period on while the position cannot
         * move (stopped in XRUN, or drained to the program's) */
        uint64_t next = (done / period + 1) * period;
        int64_t now = mono_ns();
        bool held = xrun || (playback && done >= io.appl_ptr);
        int64_t wake = held ? now + (int64_t)(1e9 * (double)period / rate_eff) : time_of((double)next);
        wake = std::min(wake, now + kControlPollNs);
        cv.wait_until(g, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake)),
                      [this] { return stop_clock; });
        if (stop_clock)
            break;
        {
            std::lock_guard<std::mutex> bg(board->lock);
            board->poll_control();
        }
        now = mono_ns();
        read_divider(now);
        take_faults(now);
        advance(now);
        signal();
    }
}

/* Stops the card's clock, moving it up to now first. Called with the lock. */
void Pcm::stop_running(std::unique_lock<std::mutex> &g)
{
    if (!running)
        return;
    advance(mono_ns());
    stop_clock = true;
    cv.notify_all();
    g.unlock();
    if (clock.joinable())
        clock.join();
    g.lock();
    stop_clock = false;
    running = false;
}

Pcm *pcm_of(snd_pcm_ioplug_t *io) { return (Pcm *)io->private_data; }

/* Takes a set-up fault of the device (open, setup, start). */
bool fault(Board *b, const std::string &dev, int Faults::*which)
{
    std::lock_guard<std::mutex> g(b->lock);
    b->poll_control();
    return take(b->faults[dev].*which);
}

/* --------------------------------------------------------------------- ioplug callbacks */

int cb_start(snd_pcm_ioplug_t *io)
{
    Pcm *p = pcm_of(io);
    if (fault(p->board.get(), p->st->dev, &Faults::start))
        return -EIO;
    if (p->playback && io->appl_ptr == 0)
        return -EPIPE; /* as the kernel: a playback stream with nothing queued does not start */
    std::unique_lock<std::mutex> g(p->lock);
    const snd_pcm_channel_area_t *a = snd_pcm_ioplug_mmap_areas(io);
    if (!a || !p->period || !p->buffer)
        return -EBADFD;
    p->ring = (uint8_t *)a[0].addr + a[0].first / 8;
    int64_t now = mono_ns();
    p->read_divider(now);
    p->rate_eff = (double)p->rate * (1.0 + p->st->ppm * 1e-6) * (p->playback ? p->playback_ratio() : 1.0);
    p->anchor_ns = now;
    p->anchor_pos = 0;
    p->done = 0;
    p->xrun = false;
    if (!p->playback) {
        Stream *s = p->st.get();
        if (!s->origin_set) {
            s->origin_set = true;
            s->origin_ns = now;
        }
        p->input_base = (int64_t)std::floor((double)(now - s->origin_ns) * p->rate_eff / 1e9);
    }
    p->running = true;
    try {
        p->clock = tvo::sim_thread(&Pcm::run_clock, p);
    } catch (...) {
        p->running = false;
        return -EAGAIN;
    }
    return 0;
}

int cb_stop(snd_pcm_ioplug_t *io)
{
    Pcm *p = pcm_of(io);
    std::unique_lock<std::mutex> g(p->lock);
    p->stop_running(g);
    return 0;
}

snd_pcm_sframes_t cb_pointer(snd_pcm_ioplug_t *io)
{
    Pcm *p = pcm_of(io);
    std::lock_guard<std::mutex> g(p->lock);
    int64_t now = mono_ns();
    if (p->running) {
        /* a new divider applies from the moment the program can next see the position */
        p->read_divider(now);
        p->take_faults(now);
        p->advance(now);
    }
    if (p->running && p->xrun)
        return -EPIPE;
    return (snd_pcm_sframes_t)(p->boundary ? p->done % p->boundary : p->done % p->buffer);
}

int cb_hw_params(snd_pcm_ioplug_t *io, snd_pcm_hw_params_t *params)
{
    Pcm *p = pcm_of(io);
    if (fault(p->board.get(), p->st->dev, &Faults::setup))
        return -EIO;
    if (io->format != SND_PCM_FORMAT_S16_LE)
        return -EINVAL;
    std::lock_guard<std::mutex> g(p->lock);
    p->channels = io->channels;
    p->rate = io->rate;
    p->frame_bytes = io->channels * 2;
    p->period = io->period_size;
    p->buffer = io->buffer_size;
    p->avail_min = io->period_size;
    if (p->playback)
        return rec_prepare(p->st.get(), p->channels, p->rate);
    return 0;
}

int cb_sw_params(snd_pcm_ioplug_t *io, snd_pcm_sw_params_t *params)
{
    Pcm *p = pcm_of(io);
    snd_pcm_uframes_t b = 0, m = 0;
    snd_pcm_sw_params_get_boundary(params, &b);
    snd_pcm_sw_params_get_avail_min(params, &m);
    std::lock_guard<std::mutex> g(p->lock);
    p->boundary = b;
    p->avail_min = m ? m : 1;
    return 0;
}

int cb_prepare(snd_pcm_ioplug_t *io)
{
    Pcm *p = pcm_of(io);
    std::unique_lock<std::mutex> g(p->lock);
    p->stop_running(g);
    p->done = 0;
    p->xrun = false;
    p->signal();
    return 0;
}

int cb_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents)
{
    Pcm *p = pcm_of(io);
    eventfd_t v;
    (void)eventfd_read(p->event_fd, &v); /* cleared first: a signal from now on is not lost */
    bool ready, err;
    {
        std::lock_guard<std::mutex> g(p->lock);
        int64_t now = mono_ns();
        if (p->running) {
            p->take_faults(now);
            p->advance(now);
        }
        uint64_t appl = io->appl_ptr;
        err = p->running && p->xrun;
        if (p->playback) {
            uint64_t queued = appl > p->done ? appl - p->done : 0;
            ready = io->state == SND_PCM_STATE_DRAINING ? queued == 0 : p->buffer - queued >= p->avail_min;
        } else {
            ready = p->done - appl >= p->avail_min;
        }
    }
    if (err) {
        /* alsa-lib turns POLLERR into the error of the stream's state */
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
        *revents = POLLERR;
        p->signal();
    } else if (ready) {
        *revents = p->playback ? POLLOUT : POLLIN;
        p->signal(); /* stays ready until the program moves */
    } else {
        *revents = 0;
    }
    return 0;
}

int cb_close(snd_pcm_ioplug_t *io)
{
    Pcm *p = pcm_of(io);
    {
        std::unique_lock<std::mutex> g(p->lock);
        p->stop_running(g);
    }
    if (p->event_fd >= 0)
        close(p->event_fd);
    if (p->lock_fd >= 0)
        close(p->lock_fd); /* releases the device */
    delete p;
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t c;
    memset(&c, 0, sizeof c);
    c.start = cb_start;
    c.stop = cb_stop;
    c.pointer = cb_pointer;
    c.close = cb_close;
    c.hw_params = cb_hw_params;
    c.sw_params = cb_sw_params;
    c.prepare = cb_prepare;
    c.poll_revents = cb_poll_revents;
    return c;
}();

/* ------------------------------------------------------------------------------- open */

/* The stream's settings under tvo_board.cards.<card>.<device>.<playback|capture>. */
snd_config_t *stream_conf(snd_config_t *bconf, const Board &b, const std::string &card, long device, bool playback,
                          std::string *card_name)
{
    std::string name = card;
    char *end = nullptr;
    long index = strtol(card.c_str(), &end, 10);
    if (!card.empty() && *end == '\0') { /* "hw:0,2": cards by number, in the order listed */
        if (index < 0 || (size_t)index >= b.cards.size())
            return nullptr;
        name = b.cards[(size_t)index];
    }
    *card_name = name;
    std::string key = "cards." + name + "." + std::to_string(device) + (playback ? ".playback" : ".capture");
    snd_config_t *n;
    return snd_config_search(bconf, key.c_str(), &n) >= 0 ? n : nullptr;
}

int open_pcm(snd_pcm_t **pcmp, const char *name, snd_config_t *root, snd_config_t *conf, snd_pcm_stream_t stream,
             int mode)
{
    std::string card = "APP32";
    long device = 0;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint") || !strcmp(id, "subdevice"))
            continue;
        if (!strcmp(id, "card")) {
            char *s = nullptr;
            if (snd_config_get_ascii(n, &s) < 0)
                return -EINVAL;
            card = s;
            free(s);
        } else if (!strcmp(id, "device")) {
            if (snd_config_get_integer(n, &device) < 0) {
                const char *s;
                if (snd_config_get_string(n, &s) < 0)
                    return -EINVAL;
                device = atol(s);
            }
        } else {
            SNDERR("tvo: unknown field %s", id);
            return -EINVAL;
        }
    }
    snd_config_t *bconf;
    if (snd_config_search(root, "tvo_board", &bconf) < 0) {
        SNDERR("tvo: the configuration has no tvo_board");
        return -ENOENT;
    }
    std::shared_ptr<Board> board = board_for(bconf);
    bool playback = stream == SND_PCM_STREAM_PLAYBACK;
    std::string card_name;
    snd_config_t *sconf = stream_conf(bconf, *board, card, device, playback, &card_name);
    std::string dev = card_name + "," + std::to_string(device);
    if (fault(board.get(), dev, &Faults::open))
        return -EBUSY;
    if (!sconf)
        return -ENOENT;

    std::shared_ptr<Stream> st;
    {
        std::lock_guard<std::mutex> g(board->lock);
        std::shared_ptr<Stream> &slot = board->streams[dev + (playback ? "/p" : "/c")];
        if (!slot) {
            slot = std::make_shared<Stream>();
            slot->dev = dev;
            slot->playback = playback;
            slot->file = conf_string(sconf, "file");
            if (!playback)
                slot->in_times_file = conf_string(sconf, "times");
            snd_config_t *n;
            long ch;
            if (snd_config_search(sconf, "channels", &n) >= 0 && snd_config_get_integer(n, &ch) >= 0 && ch > 0)
                slot->max_channels = (unsigned)ch;
            double ppm;
            if (snd_config_search(sconf, "ppm", &n) >= 0 && snd_config_get_ireal(n, &ppm) >= 0)
                slot->ppm = ppm;
        }
        st = slot;
    }

    std::unique_ptr<Pcm> p(new Pcm);
    p->board = board;
    p->st = st;
    p->playback = playback;
    if (!board->lockdir.empty()) {
        std::string lf = board->lockdir + "/" + dev + (playback ? ".playback" : ".capture") + ".lock";
        p->lock_fd = open(lf.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (p->lock_fd < 0) {
            SNDERR("tvo: %s: %s", lf.c_str(), strerror(errno));
            return -errno;
        }
        if (flock(p->lock_fd, LOCK_EX | LOCK_NB) != 0) {
            close(p->lock_fd);
            p->lock_fd = -1;
            return -EBUSY;
        }
    }
    if (!playback) {
        std::lock_guard<std::mutex> g(board->lock);
        if (int e = load_input(st.get())) {
            close(p->lock_fd);
            p->lock_fd = -1;
            return e;
        }
    }
    p->event_fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    if (p->event_fd < 0) {
        close(p->lock_fd);
        p->lock_fd = -1;
        return -errno;
    }

    snd_pcm_ioplug_t *io = &p->io;
    memset(io, 0, sizeof *io);
    io->version = SND_PCM_IOPLUG_VERSION;
    io->name = "Simulated board sound card";
    io->callback = &kCallbacks;
    io->private_data = p.get();
    io->mmap_rw = 1;
    io->poll_fd = p->event_fd;
    io->poll_events = POLLIN;
    io->flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
    int err = snd_pcm_ioplug_create(io, name, stream, mode);
    if (err < 0) {
        close(p->event_fd);
        close(p->lock_fd);
        return err;
    }
    Pcm *raw = p.release(); /* from here the ioplug owns it: its close callback frees it */
    static const unsigned kAccess[] = {SND_PCM_ACCESS_MMAP_INTERLEAVED, SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned kFormats[] = {SND_PCM_FORMAT_S16_LE};
    unsigned max_ch = st->max_channels;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, kAccess)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, kFormats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, max_ch)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, kMinRate, kMaxRate)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, kMinPeriodBytes,
                                               kMaxBufferBytes / 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 2 * kMinPeriodBytes,
                                               kMaxBufferBytes)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, kMaxPeriods)) < 0) {
        snd_pcm_ioplug_delete(io);
        return err;
    }
    (void)raw;
    *pcmp = io->pcm;
    return 0;
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) int _snd_pcm_tvo_open(snd_pcm_t **pcmp, const char *name, snd_config_t *root,
                                                            snd_config_t *conf, snd_pcm_stream_t stream, int mode)
{
    return open_pcm(pcmp, name, root, conf, stream, mode);
}
/* the version mark alsa-lib looks for beside the open function */
__attribute__((visibility("default"))) char __snd_pcm_tvo_open_dlsym_pcm_001;
}
