/* Helpers shared by the OpenMAX IL clients of the loop player (capture, IP audio decoder). */
#ifndef TVO_OMX_CAP_COM_H
#define TVO_OMX_CAP_COM_H

#include "omx_il.h"

/* The IL name of an error code ("OMX_ErrorNone", ... "OMX_ErrorTimeout"); "<unknown>" else. */
const char *tvo_omx_cap_com_ErrorToStr(OMX_ERRORTYPE error);

#endif
