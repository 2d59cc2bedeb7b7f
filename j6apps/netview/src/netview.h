/* netview's entry: the command line, the quit flag shared by every thread, the signal handling,
 * the media cores' logger configuration, and the start-up and shut-down order. */
#ifndef NETVIEW_NETVIEW_H
#define NETVIEW_NETVIEW_H

#include "display_mode.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IL_ClientOptions {
    char input[256];
    char codec[16];
    int32_t width;
    int32_t height;
    int32_t framerate;
    int32_t gfx;
    int32_t display_id;
    int32_t display_mode_id; /* 2 1080p60, 3 720p60, 4 1080i60, 6 any other (by its timings) */
    const char *display_mode;
    int32_t display_width;
    int32_t display_height;
    int32_t aplay;
    int32_t artpport;
    CustomDcMode timings;
} IL_ClientOptions;

/* The three words the media cores' logger servers take. */
typedef struct UIAClient_config {
    uint32_t word[3];
} UIAClient_config;

int gbl_get_quit(void);
void gbl_set_quit(void);
/* Program start: the flag's mutex, and the thread that finishes a SIGTERM's work. */
void gbl_init(void);

void IL_ClientParseOptions(int argc, char **argv, IL_ClientOptions *opts);
void IL_ClientUsage(void) __attribute__((noreturn));
/* Core 1 (video) or 2 (VPSS). Waits for the core's server, pausing between tries, and gives up
 * when the quit flag is set. */
void UIAClient_sendConfig(int core, const UIAClient_config *cfg);
void signalHandler(int sig);

/* The decode flow and the network loaders' shutdown: not built yet (they say so and fail). */
int Netview_Example(IL_ClientOptions *opts);
int j6_demo_shutdown_loaders(void);

/* main's body; the exit status. */
int netview_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
