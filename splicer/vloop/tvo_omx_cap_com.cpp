#include "tvo_omx_cap_com.h"
#include "tvo_omx_cap_params.h"
#include "tvo_omx_err.h"

#include <cstdint>
#include <cstring>

/* one table for every IL client: the engine's */
const char *tvo_omx_cap_com_ErrorToStr(OMX_ERRORTYPE error)
{
    return tvo_omx_ErrorToStr(error);
}

int32_t tvo_omx_cap_iface_kind(const char *iface, const char *mode)
{
    if (!iface || strcmp(iface, "HD-SDI") != 0)
        return 1;
    if (mode && (strcmp(mode, "576i") == 0 || strcmp(mode, "480i") == 0))
        return 4;
    return 3;
}
