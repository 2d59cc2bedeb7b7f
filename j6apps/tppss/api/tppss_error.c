/* Texts of the library's results and of the driver results that pass through it. */
#include "tppss_api.h"

#include <stddef.h>

const char *tppss_error_string(int code)
{
    static const struct {
        int code;
        const char *text;
    } texts[] = {
        {0, "SUCCESS"},
        {1, "IOCTL TIMEOUT"},
        {2, "IOCTL INTERRUPT"},
        {3, "IOCTL NO BUFFERS"},
        {TPPSS_API_TIMEOUT, "TIMEOUT"},
        {TPPSS_API_INTERRUPT, "INTERRUPT"},
        {TPPSS_API_WARN_NO_BUF, "WARN NO BUFF"},
        {TPPSS_API_TEARDOWN_COMPLETE, "TEARDOWN COMPLETE"},
        {-1, "IOCTL GENERAL ERROR"},
        {-2, "IOCTL MEM ALLOC FAILURE"},
        {-9, "IOCTL NODE MISMATCH"},
        {TPPSS_API_ERR_INPUT_PARAM, "INPUT PARAM"},
        {TPPSS_API_ERR_NULL_INPUT, "NULL INPUT"},
        {TPPSS_API_ERR_MAP_FAILED, "MAP FAILED"},
        {TPPSS_API_ERR_NO_BUFS, "NO BUFS"},
        {TPPSS_API_ERR_BUF_INFO, "BUF INFO CHECK"},
        {TPPSS_API_ERR_BUF_STATE, "BUF INFO STATE CHECK"},
        {TPPSS_API_ERR_BAD_PID, "BAD PID"},
        {TPPSS_API_ERR_BAD_FID, "BAD FID"},
        {TPPSS_API_MEM_ALLOC_FAILED, "MEM Alloc Failed"},
        {TPPSS_API_TPP_STRUCT_ERROR, "Tpp Struct Error"},
        {TPPSS_API_ERR_RELEASE_RT, "Release Route Template Error"},
        {TPPSS_API_ERR_RELEASE_RI, "Release Route Instance Error"},
        {TPPSS_API_ERR_RELEASE_PT, "Release Pid Template Error"},
        {TPPSS_API_ERR_RELEASE_FT, "Release Filter Template Error"},
        {TPPSS_API_ERR_RELEASE_FI, "Release Filter Instance Error"},
        {TPPSS_API_ERR_RELEASE_FILTER, "Release Filter Error"},
        {TPPSS_API_ERR_EMPTY_BUF, "Empty Buffer Error, can't send zero length buffer"},
        {TPPSS_API_ERR_NON_EMPTY_BUF, "Non Empty Buffer Error"},
        {TPPSS_API_ERR_RELEASE_RS, "Release Record Set Error"},
        {TPPSS_API_ERR_WR_ST0CTL, "Write ST0CTL Error"},
        {TPPSS_API_ERR_BUF_NOT_FOUND, "Buffer Not Found"},
        {TPPSS_API_ERR_TOO_MANY_BUFS_REQUESTED, "Too many bufs requested"},
    };
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++)
        if (texts[i].code == code)
            return texts[i].text;
    return "UNKNOWN";
}
