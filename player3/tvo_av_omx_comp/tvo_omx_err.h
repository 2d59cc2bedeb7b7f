/* Names of OpenMAX IL error codes, shared by every IL client of the programs (the engine's
 * components, the loop player's capture, the IP audio decoder). */
#ifndef TVO_OMX_ERR_H
#define TVO_OMX_ERR_H

#include "omx_il.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "OMX_ErrorNone" for 0, the enumerator's name for 0x80001000 ("OMX_ErrorInsufficientResources")
 * to 0x80001011 ("OMX_ErrorTimeout"), "<unknown>" for any other code. */
const char *tvo_omx_ErrorToStr(OMX_ERRORTYPE error);

#ifdef __cplusplus
}
#endif

#endif
