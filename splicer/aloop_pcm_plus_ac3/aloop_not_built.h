/* The part of the audio loop's neighbours that is not built yet: trigger detection. The owner
 * calls it where the real one goes; it logs that it is not built and starts nothing, and the
 * loop runs on without it. */
#ifndef ALOOP_ALOOP_NOT_BUILT_H
#define ALOOP_ALOOP_NOT_BUILT_H

/* What trigger detection is started with. */
struct trigger_detect_init_params {
    char config_file[256];
    int reserved; /* 0 */
    int delay_ms;
    int num_channels; /* of the audio it receives: 2 in AC-3 mode */
    int ac3_enabled;
};

/* trigger_detect_init(params): null (nothing started). */
void *not_built_trigger_detect_init(const trigger_detect_init_params *params);

#endif
