/* What the simulated board's OpenMAX IL core answers to OMX_Deinit (omx/omx_core.cpp): set for
 * the whole board from the board description (omx_deinit_result=<n>, tvo_board.h) or by
 * tvo_omx_set_deinit_result. 0 (OMX_ErrorNone) unless set; a non-zero value is the OMX_ERRORTYPE
 * every later OMX_Deinit returns, as a core that cannot shut down its media cores would. */
#ifndef TVO_OMX_DEINIT_H
#define TVO_OMX_DEINIT_H

#ifdef __cplusplus
extern "C" {
#endif

void tvo_omx_set_deinit_result(unsigned result);
/* Parses the board description's value: a number, decimal or 0x-hexadecimal. 0, or -EINVAL. */
int tvo_omx_set_deinit_result_text(const char *text);
unsigned tvo_omx_deinit_result(void);

#ifdef __cplusplus
}
#endif

#endif
