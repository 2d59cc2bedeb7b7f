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
 * and then registers /dev/video0 (tvo_vcap_dev.h), /dev/video2 (tvo_v4l2_out.h), sets the SDI
 * input, and creates the FPGA driver's files under $TVO_ROOT/proc/fpga. */
#ifndef TVO_BOARD_H
#define TVO_BOARD_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or a negative errno for a description that cannot be used (reported on stderr). Runs once
 * per process; later calls return the first result. */
int tvo_board_boot(void);

/* Creates the files of the board FPGA driver under the path seam ($TVO_ROOT/proc/fpga/...) with
 * their power-on contents, keeping files that exist. Does nothing without TVO_ROOT (the real
 * /proc is the driver's). 0 or -errno. */
int tvo_fpga_proc_create(void);

#ifdef __cplusplus
}
#endif

#endif
