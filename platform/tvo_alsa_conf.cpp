#include "tvo_alsa_conf.h"

#include "tvo_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <unistd.h>

#ifndef TVO_ALSA_PLUGIN_PATH
#define TVO_ALSA_PLUGIN_PATH "libasound_module_pcm_tvo.so"
#endif

namespace tvo {

namespace {

constexpr unsigned kCaptureChannels = 8;  /* the SDI input's embedded audio */
constexpr unsigned kPlaybackChannels = 4; /* one audio group of the SDI output per device */

/* A string of the ALSA configuration language. */
std::string quoted(const std::string &s)
{
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string under_root(const std::string &root, const std::string &p)
{
    if (p.empty() || p[0] == '/')
        return p;
    return root + "/" + p;
}

AlsaDevice *find_device(AlsaBoard *b, const std::string &card, int device)
{
    for (AlsaDevice &d : b->devices)
        if (d.card == card && d.device == device)
            return &d;
    AlsaDevice d;
    d.card = card;
    d.device = device;
    b->devices.push_back(d);
    return &b->devices.back();
}

/* The pcm definition of "hw" or "plughw": card and device as alsa.conf takes them. */
std::string pcm_args()
{
    return "\t@args [ CARD DEV SUBDEV ]\n"
           "\t@args.CARD { type string default \"APP32\" }\n"
           "\t@args.DEV { type integer default 0 }\n"
           "\t@args.SUBDEV { type integer default -1 }\n";
}

std::string stream_block(const char *dir, const std::string &file, unsigned channels, double ppm,
                         const std::string &times = "")
{
    char buf[128];
    snprintf(buf, sizeof buf, " channels %u ppm %.6f }\n", channels, ppm);
    return std::string("\t\t\t\t") + dir + " { file " + quoted(file) +
           (times.empty() ? "" : " times " + quoted(times)) + buf;
}

} // namespace

std::vector<AlsaDevice> alsa_default_devices()
{
    std::vector<AlsaDevice> v(3);
    v[0].device = 1;
    v[0].has_capture = true;
    v[1].device = 2;
    v[1].has_playback = true;
    v[1].playback = "out/air.wav";
    v[2].device = 3;
    v[2].has_playback = true;
    v[2].playback = "out/air2.wav";
    return v;
}

int alsa_board_key(AlsaBoard *b, const std::string &key, const std::string &value)
{
    if (key == "audio_in") {
        b->audio_in = value;
        return 1;
    }
    if (key == "audio_in_times") {
        b->audio_in_times = value;
        return 1;
    }
    if (key == "alsa_control") {
        b->control = value;
        return 1;
    }
    if (key == "alsa_fault") {
        b->faults.push_back(value);
        return 1;
    }
    if (key.compare(0, 5, "alsa.") != 0)
        return 0;
    /* alsa.<card>,<device>.<item> */
    size_t dot = key.rfind('.');
    std::string dev = key.substr(5, dot - 5);
    std::string item = key.substr(dot + 1);
    size_t comma = dev.find(',');
    char *end = nullptr;
    long num = comma == std::string::npos ? -1 : strtol(dev.c_str() + comma + 1, &end, 10);
    if (dot <= 5 || comma == 0 || comma == std::string::npos || *end != '\0' || num < 0 || num > 99)
        return -EINVAL;
    if (b->devices.empty())
        b->devices = alsa_default_devices();
    AlsaDevice *d = find_device(b, dev.substr(0, comma), (int)num);
    if (item == "capture") {
        d->has_capture = true;
        d->capture = value;
    } else if (item == "playback") {
        if (value.empty())
            return -EINVAL;
        d->has_playback = true;
        d->playback = value;
    } else if (item == "channels") {
        long ch = strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || ch < 1 || ch > 64)
            return -EINVAL;
        d->channels = (unsigned)ch;
    } else if (item == "ppm") {
        double ppm = strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || ppm < -10000 || ppm > 10000)
            return -EINVAL;
        d->ppm = ppm;
    } else {
        return -EINVAL;
    }
    return 1;
}

std::string alsa_plugin_path()
{
    const char *env = getenv("TVO_ALSA_PLUGIN");
    return env && *env ? env : TVO_ALSA_PLUGIN_PATH;
}

int alsa_board_write(const AlsaBoard &b)
{
    std::string root = tvo_path_root();
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    if (root.empty())
        return 0;
    std::vector<AlsaDevice> devices = b.devices.empty() ? alsa_default_devices() : b.devices;
    std::string control = b.control.empty() ? root + "/.board/alsa.ctl" : under_root(root, b.control);
    std::string lockdir = root + "/.board/alsa";
    if (int e = make_dirs(lockdir))
        return e;

    /* the card names, each once, in the order of their first device: "hw:<n>,..." counts them */
    std::vector<std::string> cards;
    for (const AlsaDevice &d : devices) {
        bool seen = false;
        for (const std::string &c : cards)
            seen = seen || c == d.card;
        if (!seen)
            cards.push_back(d.card);
    }

    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::string s;
    s += "# ALSA configuration of the simulated board, written by its boot from the board description.\n";
    s += "# It replaces alsa.conf: hw:<card>,<device> is the board's sound card, plughw:<card>,<device>\n";
    s += "# the same through alsa-lib's plug converter.\n";
    s += "pcm_type.tvo {\n\tlib " + quoted(alsa_plugin_path()) + "\n}\n";
    s += "tvo_board {\n";
    s += "\tid " + quoted(root) + "\n";
    s += "\tgeneration " + std::to_string((long long)ts.tv_sec * 1000000000LL + ts.tv_nsec) + "\n";
    s += "\tcontrol " + quoted(control) + "\n";
    s += "\tlockdir " + quoted(lockdir) + "\n";
    s += "\tfracfreq " + quoted(path("/proc/fpga/sdiout_audio_fracfreq")) + "\n";
    if (!b.faults.empty()) {
        s += "\tfaults [\n";
        for (const std::string &f : b.faults)
            s += "\t\t" + quoted(f) + "\n";
        s += "\t]\n";
    }
    s += "\tcards {\n";
    for (const std::string &card : cards) {
        s += "\t\t" + quoted(card) + " {\n";
        for (const AlsaDevice &d : devices) {
            if (d.card != card || (!d.has_capture && !d.has_playback))
                continue;
            s += "\t\t\t" + std::to_string(d.device) + " {\n";
            if (d.has_capture) {
                std::string in = under_root(root, d.capture.empty() ? b.audio_in : d.capture);
                std::string times = d.capture.empty() && !b.audio_in_times.empty()
                                        ? under_root(root, b.audio_in_times)
                                        : std::string();
                s += stream_block("capture", in, d.channels ? d.channels : kCaptureChannels, d.ppm, times);
            }
            if (d.has_playback) {
                std::string rec = under_root(root, d.playback);
                size_t slash = rec.rfind('/');
                if (slash != std::string::npos && slash > 0)
                    if (int e = make_dirs(rec.substr(0, slash)))
                        return e;
                s += stream_block("playback", rec, d.channels ? d.channels : kPlaybackChannels, d.ppm);
            }
            s += "\t\t\t}\n";
        }
        s += "\t\t}\n";
    }
    s += "\t}\n}\n";
    s += "pcm.hw {\n" + pcm_args() + "\ttype tvo\n\tcard $CARD\n\tdevice $DEV\n}\n";
    s += "pcm.plughw {\n" + pcm_args() +
         "\ttype plug\n\tslave.pcm {\n\t\ttype tvo\n\t\tcard $CARD\n\t\tdevice $DEV\n\t}\n}\n";

    /* a new file in place of the old, so a program reading it never sees half of it */
    std::string conf = root + "/.board/asound.conf";
    std::string tmp = conf + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return -errno;
    bool ok = fwrite(s.data(), 1, s.size(), f) == s.size();
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), conf.c_str()) != 0) {
        int e = errno ? errno : EIO;
        unlink(tmp.c_str());
        return -e;
    }
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    return 0;
}

} // namespace tvo
