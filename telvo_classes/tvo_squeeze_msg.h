/* Squeeze requests to the video scaler of the media player engine, carried in order by a
 * MsgExcgQ<DynamicSqueezeMsgParams>. Their meaning belongs to the scaler. */
#ifndef TVO_SQUEEZE_MSG_H
#define TVO_SQUEEZE_MSG_H

#include <cstdint>
#include <string>

enum DynamicSqueezeMsgKind {
    SQUEEZE_MSG_START_OF_FILE = 0,
    SQUEEZE_MSG_DVE = 1,
    SQUEEZE_MSG_STOP = 2,
};

/* Target rectangle of a DVE: fifteen 32-bit values of which the first four are used; the
 * others are kept at 0. */
struct DynamicCropParams {
    int32_t target_height;
    int32_t target_width;
    int32_t x; /* position of the squeezed picture on the output */
    int32_t y;
    int32_t unused[11];
};

/* Eighteen 32-bit values, then three texts; copied member by member. */
struct DynamicSqueezeMsgParams {
    int32_t kind = 0;     /* DynamicSqueezeMsgKind */
    int32_t offset = 0;   /* DVE: first frame (counted from 1) of the squeeze */
    int32_t duration = 0; /* DVE: frames the picture stays squeezed */
    DynamicCropParams crop = {};
    std::string cookie;         /* start of file: the file's cookie; DVE: the DVE's own id */
    std::string primary_cookie; /* DVE: cookie of the file the DVE belongs to */
    std::string asset_id;       /* DVE: names the DVE's graphics */
};

#endif
