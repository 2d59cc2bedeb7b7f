/* Faults of the simulated board's DSP audio decoder ("OMX.TI.DSP.AUDDEC", omx/dsp_audio_decoder.h)
 * set for the whole board: from the board description (auddec_fault=<kind> [n], tvo_board.h) or
 * tvo_auddec_set_fault. The DSP is one for all decoder instances, so a board fault is taken frame
 * by frame by whichever instance decodes next. Kinds:
 *   empty          the next n frames come back with nFilledLen 0 (their input consumed)
 *   delay <ms>     each of the next n frames takes <ms> before its buffers come back
 *   error          the next n frames give an OMX_EventError (OMX_ErrorStreamCorrupt) and come
 *                  back empty, their input consumed
 *   none           no fault
 * Without n the fault lasts. Faults set on one instance (AudioDecoder::Inject*) come first. */
#ifndef TVO_AUDDEC_FAULT_H
#define TVO_AUDDEC_FAULT_H

#ifdef __cplusplus
extern "C" {
#endif

enum tvo_auddec_fault {
    TVO_AUDDEC_OK = 0,
    TVO_AUDDEC_EMPTY,
    TVO_AUDDEC_DELAY,
    TVO_AUDDEC_ERROR,
};

/* Sets the fault for the next `count` frames; count < 0: until changed. `delay_ms` for
 * TVO_AUDDEC_DELAY. */
void tvo_auddec_set_fault(enum tvo_auddec_fault fault, int count, int delay_ms);
/* Parses "<kind> [n]", "delay <ms> [n]" (the board description's value). 0, or -EINVAL. */
int tvo_auddec_set_fault_text(const char *text);
/* Takes one frame out of the fault: the kind that applies to it (TVO_AUDDEC_OK for none), and
 * for a delay its length in *delay_ms. */
enum tvo_auddec_fault tvo_auddec_take_fault(int *delay_ms);

#ifdef __cplusplus
}
#endif

#endif
