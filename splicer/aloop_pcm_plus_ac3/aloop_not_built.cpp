#include "aloop_not_built.h"

#include "tvo_log.h"

#define ALOOP_CAT "com.telvo.rova.audio_classes"

void *not_built_trigger_detect_init(const trigger_detect_init_params *params)
{
    TVO_LOG(ALOOP_CAT, LOG4C_PRIORITY_WARN,
            "trigger_detect_init: trigger detection is not built yet; the audio loop runs without it (%s, %d ms, "
            "%d channels, ac3 %d)",
            params->config_file, params->delay_ms, params->num_channels, params->ac3_enabled);
    return nullptr;
}
