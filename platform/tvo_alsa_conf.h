/* The simulated board's ALSA configuration: the file that maps the card and device names the
 * system opens ("hw:APP32,N", "plughw:APP32,N") to the board's sound card, the PCM plugin
 * libasound_module_pcm_tvo.so (tvo_alsa_pcm.cpp says how the card behaves).
 *
 * The board boot writes it to $TVO_ROOT/.board/asound.conf from the board description
 * (tvo_board.h) and sets ALSA_CONFIG_PATH to it, so that ALSA programs of the process, and the
 * programs it starts (aplay, arecord), open the board's card. The file stands alone: it replaces
 * alsa-lib's own alsa.conf, defining "hw" and "plughw" (alsa-lib's plug converter in front of the
 * card) and nothing else. Another program is pointed at the board with
 *     ALSA_CONFIG_PATH=<root>/.board/asound.conf aplay -D plughw:APP32,2 ...
 *
 * Card APP32 has by default:
 *   device 1: capture, up to 8 channels, fed from the board's audio input (audio_in=)
 *   device 2: playback, up to 4 channels, recorded to <root>/out/air.wav
 *   device 3: playback, up to 4 channels, recorded to <root>/out/air2.wav
 * "hw:0,N" is card APP32 too. The plugin is found at its build path (TVO_ALSA_PLUGIN in the
 * environment names another). */
#ifndef TVO_ALSA_CONF_H
#define TVO_ALSA_CONF_H

#include <string>
#include <vector>

namespace tvo {

struct AlsaDevice {
    std::string card = "APP32";
    int device = 0;
    std::string capture;  /* input WAV of the capture stream ("" with has_capture: silence) */
    std::string playback; /* recording of the playback stream */
    bool has_capture = false, has_playback = false;
    unsigned channels = 0; /* most channels of a stream; 0: 8 for capture, 4 for playback */
    double ppm = 0;        /* clock error of the device, parts per million */
};

struct AlsaBoard {
    std::string audio_in;            /* input of the capture streams that name none */
    std::string audio_in_times;      /* their capture times ("": none) */
    std::string control;             /* control file; "": <root>/.board/alsa.ctl */
    std::vector<std::string> faults; /* fault commands in force from the start */
    std::vector<AlsaDevice> devices; /* the card's devices; empty: the defaults above */
};

/* The devices of the board without a description. */
std::vector<AlsaDevice> alsa_default_devices();

/* Applies one key of the board description to `b`: audio_in, audio_in_times, alsa_control,
 * alsa_fault, or
 * alsa.<card>,<device>.<capture|playback|channels|ppm>. 1 when the key is one of these,
 * 0 when it is not, -EINVAL for a bad value. */
int alsa_board_key(AlsaBoard *b, const std::string &key, const std::string &value);

/* Writes <root>/.board/asound.conf, makes the folders of the recordings and of the card's lock
 * files, and sets ALSA_CONFIG_PATH. Paths that are not absolute are taken under the root.
 * Without TVO_ROOT it does nothing (the machine's own ALSA stays). 0 or -errno. */
int alsa_board_write(const AlsaBoard &b);

/* The plugin's path. */
std::string alsa_plugin_path();

} // namespace tvo

#endif
