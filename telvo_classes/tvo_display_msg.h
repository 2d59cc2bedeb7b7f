/* Display messages: what the capture task and the A/V renderer send to the display controller
 * through VLoop_Display_Q and Player_Display_Q, in order with their frames. Plain records,
 * copied by value. */
#ifndef TVO_DISPLAY_MSG_H
#define TVO_DISPLAY_MSG_H

#include <cstdint>
#include <cstring>

#define TVO_MAX_COMPOSITING_AREAS 16

/* One rectangle copied from a port's frame into the output frame. */
struct CompositingArea {
    int32_t w, h;     /* source frame width (pixels) and height (lines) */
    int32_t mpd;      /* interlaced source: lines before the first field; the second field
                         starts at mpd + (h - mpd) / 2 */
    int32_t cw, ch;   /* area width (pixels) and height (lines) */
    int32_t ix, iy;   /* area position in the source */
    int32_t ox, oy;   /* area position in the output */
    int32_t area_tag; /* carried into the area's transfers; no effect on the copy */
    int32_t bf;       /* 1 = black filler: copied from the black frame */
};

/* Compositing parameters of one port (payload of DISPLAY_MSG_MODIFY_PORT). The compositor
 * appends port 0's left-over areas to the same record, so a port-0 message carries at most
 * 12 areas of its own. Readers must bound num_areas by TVO_MAX_COMPOSITING_AREAS. */
struct CompositingParamsType {
    int32_t line_length; /* source line length in bytes */
    int32_t num_areas;
    CompositingArea areas[TVO_MAX_COMPOSITING_AREAS];
};

enum DisplayEngineMsgKind {
    DISPLAY_MSG_TOGGLE_PORT = 0,
    DISPLAY_MSG_MODIFY_PORT = 1,
    DISPLAY_MSG_SKIP_FRAMES = 2,
    DISPLAY_MSG_REPEAT_FRAMES = 3,
    DISPLAY_MSG_BLACKOUT = 4,
    DISPLAY_MSG_RESET = 5,
};

struct DisplayTogglePortParams {
    uint64_t time_ms;       /* monotonic ms at which to switch; 0 = at once */
    int32_t enable;
    int32_t interlace_mode; /* 0 progressive, 1 woven, 2 two stacked fields */
};

/* A 32-bit kind followed by that kind's parameters; the union has room for the largest. */
struct DisplayEngineMsgInterface {
    int32_t kind; /* DisplayEngineMsgKind */
    union {
        DisplayTogglePortParams toggle;  /* DISPLAY_MSG_TOGGLE_PORT */
        CompositingParamsType compositing; /* DISPLAY_MSG_MODIFY_PORT */
        int32_t frame_count;             /* DISPLAY_MSG_SKIP_FRAMES, DISPLAY_MSG_REPEAT_FRAMES */
    } params;

    static DisplayEngineMsgInterface Make(int32_t kind)
    {
        DisplayEngineMsgInterface m;
        memset(&m, 0, sizeof m);
        m.kind = kind;
        return m;
    }
    static DisplayEngineMsgInterface TogglePort(uint64_t time_ms, int32_t enable, int32_t interlace_mode)
    {
        DisplayEngineMsgInterface m = Make(DISPLAY_MSG_TOGGLE_PORT);
        m.params.toggle.time_ms = time_ms;
        m.params.toggle.enable = enable;
        m.params.toggle.interlace_mode = interlace_mode;
        return m;
    }
    static DisplayEngineMsgInterface ModifyPort(const CompositingParamsType &p)
    {
        DisplayEngineMsgInterface m = Make(DISPLAY_MSG_MODIFY_PORT);
        m.params.compositing = p;
        return m;
    }
    static DisplayEngineMsgInterface SkipFrames(int32_t n)
    {
        DisplayEngineMsgInterface m = Make(DISPLAY_MSG_SKIP_FRAMES);
        m.params.frame_count = n;
        return m;
    }
    static DisplayEngineMsgInterface RepeatFrames(int32_t n)
    {
        DisplayEngineMsgInterface m = Make(DISPLAY_MSG_REPEAT_FRAMES);
        m.params.frame_count = n;
        return m;
    }
    static DisplayEngineMsgInterface Blackout() { return Make(DISPLAY_MSG_BLACKOUT); }
    static DisplayEngineMsgInterface Reset() { return Make(DISPLAY_MSG_RESET); }
};

#endif
