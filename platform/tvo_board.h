/* Start of a program on the simulated board: what the board's boot leaves in place before the
 * programs run. Programs of the simulated board link tvo_board_builtin, which calls
 * tvo_board_boot() before main.
 *
 * tvo_board_boot() reads the board description "$TVO_ROOT/.board/board.conf" (or the file named
 * by TVO_BOARD_CONF), key=value lines, '#' starts a comment:
 *   sdi_in=<standard>        signal on the HD-SDI input: 1080i50 (default), 1080i60, 720p60,
 *                            576i, 480i, none (tvo_sdi_input.h)
 *   sdi_control=<path>       control file of the input (default $TVO_ROOT/.board/sdi_input.ctl)
 *   capture_log=<path>       log of every captured frame ("<monotonic us> <number>")
 *   display_record=<path>    record what goes to air on /dev/video2 (raw YUYV, plus "<path>.times")
 *   display_rate=<num>/<den> frame clock of the output (default: the input's rate, which the
 *                            board locks the output to)
 *   capture_inputs=<a,b,..>  input names of /dev/video0 (default HD-SDI,HDMI)
 *   audio_in=<wav>           audio on the input: what the ALSA capture devices deliver (default
 *                            none: silence)
 *   audio_in_times=<path>    when the capture devices that take audio_in captured its frames:
 *                            a line a period, "<input frame> <monotonic ms>"
 *   alsa.<card>,<dev>.<item>=<value>
 *                            a device of the sound card: capture=<input wav>,
 *                            playback=<recording wav>, channels=<most>, ppm=<clock error>
 *                            (defaults in tvo_alsa_conf.h)
 *   alsa_control=<path>      control file of the sound card (default $TVO_ROOT/.board/alsa.ctl)
 *   alsa_fault=<command>     a fault of the sound card from the start (tvo_alsa_pcm.cpp)
 *   gv7600_fault=<kind> [n]  fail | drop_writes: a fault of /dev/gv7600 (tvo_gv7600.h)
 *   gv7600_log=<path>        log of the requests /dev/gv7600 answers
 *   auddec_fault=<kind> [n]  empty [n] | delay <ms> [n] | error [n]: a fault of the DSP audio
 *                            decoder for its next n frames, or lasting (tvo_auddec_fault.h)
 *   uia_vpss=<behaviour>     the media cores' trace configuration servers and faults of the
 *   uia_video=<behaviour>    host's message queue calls (syslink/tvo_uia.h)
 *   messageq_fault=<kind> [n]
 *   omx_deinit_result=<n>    what OMX_Deinit returns, an OMX_ERRORTYPE (default 0; tvo_omx_deinit.h)
 *   tppss_in=<ts file>       what the demultiplexer's TS input ports receive (tvo_tppss_dmx.h)
 * Paths of the ALSA keys that are not absolute are taken under $TVO_ROOT.
 * It then registers /dev/video0 (tvo_vcap_dev.h), /dev/video2 (tvo_v4l2_out.h) and /dev/gv7600
 * (tvo_gv7600.h), starts the media cores' trace configuration servers (tvo_uia.h), registers the
 * VPSS display sysfs files (tvo_vpss_sysfs.h), sets the SDI
 * input, creates the FPGA driver's files under $TVO_ROOT/proc/fpga,
 * and writes the board's ALSA configuration, $TVO_ROOT/.board/asound.conf, naming it in
 * ALSA_CONFIG_PATH (tvo_alsa_conf.h). */
#ifndef TVO_BOARD_H
#define TVO_BOARD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or a negative errno for a description that cannot be used (reported on stderr). Runs once
 * per process; later calls return the first result. */
int tvo_board_boot(void);

/* Writes the board's ALSA configuration again from the description (for a description changed
 * after the boot). 0 or -errno. */
int tvo_board_alsa_setup(void);

/* The TS file of the key tppss_in (not absolute: under $TVO_ROOT) into out: 1, or 0 when the
 * description names none. */
int tvo_board_tppss_in(char *out, size_t n);

/* Power-on state of the FPGA's SDI output clocks: fractional dividers of a 2376 MHz VCO down to
 * the audio clock of 196.608 MHz (4096 x 48 kHz) and the video clock of 297 MHz. Bits 31..28 of
 * a divider word are control bits; bits 27..0 the divider, with 24 fraction bits. */
#define TVO_FPGA_AUDIO_RATE 196608000u
#define TVO_FPGA_VIDEO_RATE 297000000u
#define TVO_FPGA_AUDIO_FRACFREQ_POWER_ON 0x1C15C000u
#define TVO_FPGA_VIDEO_FRACFREQ_POWER_ON 0x18000000u

/* Creates the files of the board FPGA driver under the path seam ($TVO_ROOT/proc/fpga/...) with
 * their power-on contents, keeping files that exist. Does nothing without TVO_ROOT (the real
 * /proc is the driver's). 0 or -errno. */
int tvo_fpga_proc_create(void);

#ifdef __cplusplus
}
#endif

#endif
