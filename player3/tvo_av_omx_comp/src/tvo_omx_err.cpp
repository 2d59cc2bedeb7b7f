#include "tvo_omx_err.h"

#include <cstdint>

extern "C" const char *tvo_omx_ErrorToStr(OMX_ERRORTYPE error)
{
    static const char *const kNames[] = {
        "OMX_ErrorInsufficientResources",
        "OMX_ErrorUndefined",
        "OMX_ErrorInvalidComponentName",
        "OMX_ErrorComponentNotFound",
        "OMX_ErrorInvalidComponent",
        "OMX_ErrorBadParameter",
        "OMX_ErrorNotImplemented",
        "OMX_ErrorUnderflow",
        "OMX_ErrorOverflow",
        "OMX_ErrorHardware",
        "OMX_ErrorInvalidState",
        "OMX_ErrorStreamCorrupt",
        "OMX_ErrorPortsNotCompatible",
        "OMX_ErrorResourcesLost",
        "OMX_ErrorNoMore",
        "OMX_ErrorVersionMismatch",
        "OMX_ErrorNotReady",
        "OMX_ErrorTimeout",
    };
    uint32_t code = (uint32_t)error;
    if (code == 0)
        return "OMX_ErrorNone";
    if (code >= 0x80001000u && code <= 0x80001011u)
        return kNames[code - 0x80001000u];
    return "<unknown>";
}
